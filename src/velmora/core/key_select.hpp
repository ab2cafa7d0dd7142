// The exact selection of MCAR: in each group of items (cells or rows, the set bits of
// rows of bits), the k items of lowest key, equal keys by lowest position, without a
// key stored per item. One pass makes every item's key and keeps the items whose key
// lies below a window around the expected k-th key, counts them, and collects the few
// keys inside the window; the choice among those is then exact. A window that misses
// (practically never: it spans many standard deviations of that key) is followed by
// passes that narrow down, by a histogram of keys, to a bracket holding the k-th key,
// and by a window over that bracket: the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "velmora/core/cell_keys.hpp"
#include "velmora/core/hole_bits.hpp"

namespace velmora::core {

// The production limits of the selection; tests lower them (testing/select_limits.hpp).
// Half-width of the first window, in standard deviations of the k-th key.
inline constexpr double kWindowSigmas = 10.0;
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

// Writes again the items of the bit rows of every group g with groups[g] set, which a
// pass has overwritten.
using RestoreItems = std::function<void(const std::vector<char>& groups)>;

// Leaves set in `items` exactly the counts[g] items of lowest (key, position) of each
// group g, whose items number sizes[g] (counts[g] <= sizes[g], checked by the caller).
void select_lowest(const KeyedItems& items, const StreamKey& key, const std::vector<std::uint64_t>& sizes,
                   const std::vector<std::uint64_t>& counts, const RestoreItems& restore, const SelectLimits& limits);

}  // namespace velmora::core
