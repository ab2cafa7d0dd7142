// RowSelector: sorted eligible rows with deletions, answering the literal row
// selection of MaxOrder, MinOrder and NearestOrder (see selector.hpp for the layout).
#include "velmora/core/selector.hpp"

#include <utility>

#include "velmora/core/radix.hpp"

namespace velmora::core {
namespace {

BulkVector<std::uint64_t> sort_keys_of(Ordering ordering, const std::vector<double>& values) {
  BulkVector<std::uint64_t> keys(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) keys[i] = RowSelector::sort_key(ordering, values[i]);
  return keys;
}

// Sorts keys and rows together by (key, row); returns the rows.
BulkVector<std::uint32_t> sort_together(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t> rows,
                                        bool in_place) {
  // Either way the keys are reordered through the reference, so the caller's array ends up sorted
  // in step with the returned rows.
  if (in_place) sort_by_key_in_place(keys, rows);
  else sort_by_key(keys, rows);
  return rows;
}

}  // namespace

RowSelector::RowSelector(Ordering ordering, std::size_t row_count, std::vector<std::uint32_t> rows,
                         const std::vector<double>& values)
    : RowSelector(ordering, row_count, BulkVector<std::uint32_t>(rows.begin(), rows.end()),
                  sort_keys_of(ordering, values)) {}

// The initializers depend on member declaration order: live_count_ reads rows.size() before rows
// is moved away, and keys_ must already hold the keys when sort_together sorts them in place to
// build live_.
RowSelector::RowSelector(Ordering ordering, std::size_t row_count, BulkVector<std::uint32_t> rows,
                         BulkVector<std::uint64_t> keys, bool in_place)
    : ordering_(ordering), live_count_(rows.size()), keys_(std::move(keys)),
      live_(sort_together(keys_, std::move(rows), in_place)), row_count_(row_count) {
  // Runs in the body because the classes are taken from keys_ in its sorted order.
  if (ordering_ == Ordering::Nearest) classes_ = nearest_classes(keys_.data(), keys_.size());
}

const std::vector<std::uint32_t>& RowSelector::positions() {
  // An empty position_ means the index is not made yet; with row_count_ == 0 it stays empty, which
  // is right because callers reject each row >= row_count_ before indexing.
  if (position_.empty() && row_count_ != 0) {
    position_.assign(row_count_, kNone);
    for (std::size_t p = 0; p < live_.size(); ++p) position_[live_.row(p)] = static_cast<std::uint32_t>(p);
  }
  return position_;
}

void RowSelector::erase(std::size_t row) {
  if (row >= row_count_) return;
  // Changed rows are tried first: their position was already erased from live_ by set_value_nan,
  // so the look-up below would take them for dead and leave the count too high.
  if (changed_.erase(row)) {
    --live_count_;
    return;
  }
  const std::uint32_t p = positions()[row];
  if (p == kNone || !live_.live(p)) return;
  live_.erase(p);
  --live_count_;
}

void RowSelector::prepare_value_changes() {
  positions();
  changed_.prepare(row_count_, live_.size());
}

void RowSelector::set_value_nan(std::size_t row) {
  if (row >= row_count_) return;
  const std::uint32_t p = positions()[row];
  if (p == kNone) return;
  if (!live_.live(p)) return;  // dead, or already NaN-valued
  prepare_value_changes();
  // The row moves from live_ to changed_ and stays eligible, so live_count_ is left alone.
  live_.erase(p);
  changed_.add(static_cast<std::uint32_t>(row));
}

bool RowSelector::contains(std::size_t row) {
  if (row >= row_count_) return false;
  if (changed_.contains(row)) return true;
  const std::uint32_t p = positions()[row];
  return p != kNone && live_.live(p);
}

std::optional<std::size_t> RowSelector::select(double sample) const noexcept {
  const std::size_t located = ordering_ == Ordering::Nearest ? locate(keys_.data(), keys_.size(), sample) : 0;
  const std::uint32_t row = select_located(ordering_, classes_, keys_.data(), live_, changed_, sample, located).row;
  if (row == kNone) return std::nullopt;
  return row;
}

void RowSelector::run(std::size_t steps, const double* samples, std::size_t stride,
                      const std::uint32_t* nan_rows, std::uint32_t* chosen) {
  std::vector<std::size_t> located;
  const bool nearest = samples && ordering_ == Ordering::Nearest;
  if (nearest) locate_all(keys_.data(), keys_.size(), steps, samples, stride, located);
  // Each step reads the keys and rows at its sample's place, anywhere in the column;
  // the places are known, so those lines are fetched a few steps ahead.
  constexpr std::size_t kAhead = 12;
  for (std::size_t step = 0; step < steps; ++step) {
    if (nearest && step + kAhead < steps) {
      const std::size_t q = located[step + kAhead];
      // Entries q - 1 and q are the neighbours on either side of the sample's place; q == 0 has no
      // left one, so the index is held at 0 instead of wrapping.
      __builtin_prefetch(keys_.data() + (q ? q - 1 : 0));
      __builtin_prefetch(keys_.data() + q);
      __builtin_prefetch(live_.rows() + (q ? q - 1 : 0));
    }
    const Candidate c = select_located(ordering_, classes_, keys_.data(), live_, changed_,
                                       samples ? samples[step * stride] : 0.0, nearest ? located[step] : 0);
    chosen[step] = c.row;
    // A candidate with a position is erased directly, which avoids building the row index. One
    // without a position but with a row is a changed row, and erase() takes it out of changed_ and
    // adjusts the count itself.
    if (c.pos != LiveSet::kNpos) {
      live_.erase(c.pos);
      --live_count_;
    } else if (c.row != kNone) {
      erase(c.row);
    }
    // Applied after the erase, so the NaN is first seen by step + 1; if nan_rows names the row
    // just chosen, its position is already dead and nothing happens.
    if (nan_rows && nan_rows[step] != kNone) set_value_nan(nan_rows[step]);
  }
}

}  // namespace velmora::core
