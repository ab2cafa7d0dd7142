// RowSelector: the eligible rows of one column, indexed so that the row the literal
// row selection would return (first eligible row as best, a later row replaces it
// only when `replaces` says so) is found in logarithmic time, while rows leave the
// eligible set and values turn into the NaN that `remove` writes.
//
// Layout: the eligible rows sorted once by (sort key, row), where the sort key is the
// totalOrder key of the value (its complement for Max, so that the first position is
// always the best); their positions form a LiveSet (live_set.hpp), from which deleted
// positions leave. The best live position is found over the keys and that set
// (nearest.hpp: the first live position for Max and Min, a search per class of
// positions for Nearest). The samples of a run are placed in key order first, each
// search galloping on from the last. Rows whose value became NaN during a call leave
// the positions for ChangedRows (changed_rows.hpp), a min-heap by row: they all hold
// the same value and compete with the positions under the same tie rule.
// `scan` in tests/core/selector_test.cpp is the plain row scan compared with this.
//
// Thread safety: `select` only reads and may run concurrently on distinct or the same
// selector; `run`, `erase`, `set_value_nan` and `contains` need exclusive access.
// Nothing here throws except std::bad_alloc while building, growing or making the row
// index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/core/changed_rows.hpp"
#include "velmora/core/live_set.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/nearest.hpp"
#include "velmora/core/orderings.hpp"

namespace velmora::core {

// A selection (select and erase) costs about as much as visiting this many cells: the
// work a parallel loop of selections reports.
inline constexpr std::size_t kSelectionWork = 32;

class RowSelector {
 public:
  static constexpr std::uint32_t kNone = LiveSet::kNone;

  RowSelector() = default;

  // Index over the rows r in [0, row_count) with eligible(r), valued value(r).
  // row_count must stay below 4294967295 (callers check; the fault belongs there).
  template <class Eligible, class Value>
  static RowSelector build(Ordering ordering, std::size_t row_count, Eligible&& eligible,
                           Value&& value) {
    BulkVector<std::uint32_t> rows;
    BulkVector<std::uint64_t> keys;
    rows.reserve(row_count);
    keys.reserve(row_count);
    for (std::size_t r = 0; r < row_count; ++r) {
      if (eligible(r)) {
        rows.push_back(static_cast<std::uint32_t>(r));
        keys.push_back(sort_key(ordering, value(r)));
      }
    }
    return RowSelector(ordering, row_count, std::move(rows), std::move(keys));
  }

  // `rows` strictly increasing, `values[i]` the value of rows[i].
  RowSelector(Ordering ordering, std::size_t row_count, std::vector<std::uint32_t> rows,
              const std::vector<double>& values);

  // `rows` strictly increasing, `keys[i]` = sort_key(ordering, value of rows[i]).
  // `in_place` sorts them without a second copy, a little slower.
  static RowSelector from_keys(Ordering ordering, std::size_t row_count, BulkVector<std::uint32_t> rows,
                               BulkVector<std::uint64_t> keys, bool in_place = false) {
    return RowSelector(ordering, row_count, std::move(rows), std::move(keys), in_place);
  }

  // The row the literal selection picks among the live rows, or nothing when none is
  // live. `sample` is read by Nearest only and must not be NaN there (callers fault
  // on a NaN sample before selecting).
  std::optional<std::size_t> select(double sample) const noexcept;

  // Runs `steps` selections in a row: step j selects with samples[j * stride] (samples
  // may be null for Max and Min), writes the row or kNone to chosen[j] and erases it;
  // then, when nan_rows is given and nan_rows[j] != kNone, that row's value turns NaN.
  // The same as the loop of select / erase / set_value_nan, with the sample look-ups
  // made first, in sorted order. Needs prepare_value_changes first when nan_rows is given inside a
  // parallel region.
  void run(std::size_t steps, const double* samples, std::size_t stride, const std::uint32_t* nan_rows,
           std::uint32_t* chosen);

  // The row is no longer eligible (no-op when it is not live). The first look-up by
  // row allocates the row index.
  void erase(std::size_t row);

  // The live row's value becomes kMissing (no-op when the row is not live).
  // Allocates only when prepare_value_changes has not run.
  void set_value_nan(std::size_t row);
  // Allocates everything set_value_nan will ever need, so that it can then run inside
  // a parallel region (where nothing may throw).
  void prepare_value_changes();

  bool contains(std::size_t row);
  std::size_t live_count() const noexcept { return live_count_; }
  Ordering ordering() const noexcept { return ordering_; }

  // The sort keys of the indexed rows, ascending (set once, by construction).
  const BulkVector<std::uint64_t>& sorted_keys() const noexcept { return keys_; }

  // The position order: totalOrder of the value, reversed for Max.
  static std::uint64_t sort_key(Ordering ordering, double value) noexcept {
    const std::uint64_t k = total_order_key(value);
    return ordering == Ordering::Max ? ~k : k;
  }

 private:
  RowSelector(Ordering ordering, std::size_t row_count, BulkVector<std::uint32_t> rows,
              BulkVector<std::uint64_t> keys, bool in_place = false);
  // The position of each indexed row (kNone for the others), made on first use: only
  // look-ups by row need it, and most callers select and erase by position.
  const std::vector<std::uint32_t>& positions();

  Ordering ordering_ = Ordering::Max;
  std::size_t live_count_ = 0;            // live rows, positions and changed rows together
  BulkVector<std::uint64_t> keys_;        // sort key per position, ascending
  LiveSet live_;                          // row per position, and which are live
  std::size_t row_count_ = 0;             // rows of the column, indexed or not
  std::vector<std::uint32_t> position_;   // position per row once made (see positions())
  NearestClasses classes_{};              // Nearest only
  ChangedRows changed_;
};

}  // namespace velmora::core
