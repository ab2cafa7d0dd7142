// The exact selection of MCAR: in each group of items (cells or rows, the set bits of
// rows of bits), the k items of lowest key, equal keys by lowest position, without a
// key stored per item. One pass reads the items from the caller's columns, counts
// them, makes every item's key and keeps the items whose key lies below a window
// around the expected k-th key (placed from a sample of the items), counts those, and
// collects the few keys inside the window; the choice among those is then exact. A
// window that misses (practically never: it spans many standard deviations of that
// key and of the estimate) is followed by passes over the bits that narrow down, by a
// histogram of keys, to a bracket holding the k-th key, and by a window over that
// bracket: the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "velmora/core/cell_keys.hpp"
#include "velmora/core/hole_bits.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// The production limits of the selection; tests lower them (testing/select_limits.hpp).
// Half-width of the first window, in standard deviations of the k-th key.
inline constexpr double kWindowSigmas = 8.0;
// A bracket of at most max(kMinCandidates, n >> kCandidateShift) of a group's n items
// is collected outright, a larger one narrowed by a histogram first.
inline constexpr std::uint64_t kMinCandidates = 4096;
inline constexpr unsigned kCandidateShift = 6;
inline constexpr unsigned kHistogramBits = 10;

struct SelectLimits;

// The items of a selection: the set bits of `items`, bit row r being the column
// columns[r] of a table `width` wide (rows: one bit row, column 0, width 1), keyed in
// `region` at position row * width + column, and belonging to group group[r].
struct KeyedItems {
  BitRows items;
  std::vector<std::uint64_t> columns;
  std::uint64_t width = 1;
  unsigned region = kCellRegion;
  std::vector<std::uint32_t> group;
  std::size_t groups = 0;
};

// An estimate of a group's items, and its standard deviation (0: counted exactly).
struct ItemEstimate {
  double count = 0, deviation = 0;
};

// Words of rows that an estimate reads at most; tables of no more are counted.
inline constexpr std::size_t kSampleWords = 1024;

// Estimates of the items of each of `groups` groups over `words` words of rows, from
// kSampleWords words spread evenly over them (all words when there are no more):
// add_items(w, counts) adds the items of word w of each group to counts[0 .. groups),
// on any thread.
std::vector<ItemEstimate> estimate_items(std::size_t words, std::size_t groups,
                                         const std::function<void(std::size_t, std::uint64_t*)>& add_items);

// How a selection reaches its items.
struct ItemAccess {
  // Word w of bit row r for the first pass, from the caller's columns: the bits hold
  // nothing yet. Called on any thread.
  std::function<std::uint64_t(std::size_t r, std::size_t w)> first;
  // Writes again the items of the bit rows of every group g with stale[g] set, which a
  // pass has overwritten.
  std::function<void(const std::vector<char>& stale)> restore;
  // Sees the items of each group as the first pass counted them (0 for a group asked
  // for none); an error it returns ends the selection.
  std::function<Status(const std::vector<std::uint64_t>& sizes)> check;
};

// Leaves set in `items` exactly the counts[g] items of lowest (key, position) of each
// group g; `estimates` place the first windows. Fails with what `check` returns (the
// bits are then unspecified).
Status select_lowest(const KeyedItems& items, const StreamKey& key, const std::vector<std::uint64_t>& counts,
                     const std::vector<ItemEstimate>& estimates, const ItemAccess& access, const SelectLimits& limits);

}  // namespace velmora::core
