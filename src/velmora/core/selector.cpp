// RowSelector: sorted eligible rows with deletions, answering the literal row
// selection of MaxOrder, MinOrder and NearestOrder (see selector.hpp for the layout).
#include "velmora/core/selector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <utility>
#include <limits>

#include "velmora/core/matrix.hpp"
#include "velmora/core/radix.hpp"

namespace velmora::core {
namespace {

constexpr std::size_t kNpos = std::numeric_limits<std::size_t>::max();

// totalOrder key of the squared distance, exactly as NearestOrder computes it.
inline std::uint64_t distance_key(double value, double sample) noexcept {
  const double d = value - sample;
  return total_order_key(d * d);
}

BulkVector<std::uint64_t> sort_keys_of(Ordering ordering, const std::vector<double>& values) {
  BulkVector<std::uint64_t> keys(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint64_t k = total_order_key(values[i]);
    keys[i] = ordering == Ordering::Max ? ~k : k;
  }
  return keys;
}

}  // namespace

RowSelector::RowSelector(Ordering ordering, std::size_t row_count, std::vector<std::uint32_t> rows,
                         const std::vector<double>& values)
    : RowSelector(ordering, row_count, BulkVector<std::uint32_t>(rows.begin(), rows.end()),
                  sort_keys_of(ordering, values)) {}

RowSelector::RowSelector(Ordering ordering, std::size_t row_count, BulkVector<std::uint32_t> rows,
                         BulkVector<std::uint64_t> keys, bool in_place)
    : ordering_(ordering), size_(rows.size()), live_(rows.size()), keys_(std::move(keys)), rows_(std::move(rows)),
      row_count_(row_count) {
  if (in_place) sort_by_key_in_place(keys_, rows_);
  else sort_by_key(keys_, rows_);

  const std::size_t blocks = (size_ + 63) / 64;
  live_bits_.assign(blocks, ~std::uint64_t{0});
  if (size_ % 64 != 0) live_bits_.back() = (std::uint64_t{1} << (size_ % 64)) - 1;
  leaves_ = std::bit_ceil(std::max<std::size_t>(blocks, 1));
  tree_.assign(2 * leaves_, kNone);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint32_t m = kNone;
    for (std::size_t p = b * 64, e = std::min(size_, p + 64); p < e; ++p) m = std::min(m, rows_[p]);
    tree_[leaves_ + b] = m;
  }
  for (std::size_t i = leaves_ - 1; i >= 1; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);

  if (ordering_ == Ordering::Nearest) {
    const std::uint64_t neg_inf = total_order_key(-std::numeric_limits<double>::infinity());
    const std::uint64_t pos_inf = total_order_key(std::numeric_limits<double>::infinity());
    class_end_[0] = lower_bound(total_order_key(std::bit_cast<double>(0xFFF7FFFFFFFFFFFFULL)));
    class_end_[1] = lower_bound(neg_inf);
    class_end_[2] = upper_bound(neg_inf);
    class_end_[3] = lower_bound(pos_inf);
    class_end_[4] = upper_bound(pos_inf);
    class_end_[5] = lower_bound(total_order_key(kMissing));
  }
}

namespace {

// First index in a[0, n) whose key is not below `key` (or, with `upper`, above it);
// branch-free, since samples land anywhere and branches would mispredict.
std::size_t bound(const std::uint64_t* a, std::size_t n, std::uint64_t key, bool upper) noexcept {
  if (n == 0) return 0;
  const std::uint64_t* base = a;
  if (upper) {
    while (n > 1) {
      const std::size_t half = n / 2;
      base = base[half] <= key ? base + half : base;
      n -= half;
    }
    return static_cast<std::size_t>(base - a) + (*base <= key);
  }
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half] < key ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - a) + (*base < key);
}

}  // namespace

// By bisection: only single samples and the class ends come here; a batch of samples
// is placed by locate_all.
std::size_t RowSelector::search(std::uint64_t key, bool upper) const noexcept {
  return bound(keys_.data(), size_, key, upper);
}

std::size_t RowSelector::lower_bound(std::uint64_t key) const noexcept { return search(key, false); }
std::size_t RowSelector::upper_bound(std::uint64_t key) const noexcept { return search(key, true); }

std::size_t RowSelector::next_live(std::size_t pos) const noexcept {
  if (pos >= size_) return size_;
  std::size_t w = pos >> 6;
  const std::uint64_t bits = live_bits_[w] & (~std::uint64_t{0} << (pos & 63));
  if (bits) return (w << 6) + static_cast<std::size_t>(std::countr_zero(bits));
  // First non-empty block after w: climb while every block to the right in the
  // subtree is empty, then descend to the leftmost non-empty leaf.
  std::size_t i = leaves_ + w;
  for (;;) {
    if (i == 1) return size_;
    if ((i & 1) == 0 && tree_[i + 1] != kNone) {
      ++i;
      break;
    }
    i >>= 1;
  }
  while (i < leaves_) {
    i <<= 1;
    if (tree_[i] == kNone) ++i;
  }
  w = i - leaves_;
  return (w << 6) + static_cast<std::size_t>(std::countr_zero(live_bits_[w]));
}

std::size_t RowSelector::prev_live(std::size_t pos) const noexcept {
  if (pos == kNpos || size_ == 0) return kNpos;
  if (pos >= size_) pos = size_ - 1;
  std::size_t w = pos >> 6;
  const std::uint64_t bits = live_bits_[w] & (~std::uint64_t{0} >> (63 - (pos & 63)));
  if (bits) return (w << 6) + 63 - static_cast<std::size_t>(std::countl_zero(bits));
  std::size_t i = leaves_ + w;
  for (;;) {
    if (i == 1) return kNpos;
    if ((i & 1) == 1 && tree_[i - 1] != kNone) {
      --i;
      break;
    }
    i >>= 1;
  }
  while (i < leaves_) {
    i = 2 * i + 1;
    if (tree_[i] == kNone) --i;
  }
  w = i - leaves_;
  return (w << 6) + 63 - static_cast<std::size_t>(std::countl_zero(live_bits_[w]));
}

std::uint32_t RowSelector::min_row(std::size_t first, std::size_t last) const noexcept {
  auto scan = [&](std::size_t w, std::uint64_t bits, std::uint32_t m) {
    while (bits) {
      m = std::min(m, rows_[(w << 6) + static_cast<std::size_t>(std::countr_zero(bits))]);
      bits &= bits - 1;
    }
    return m;
  };
  const std::size_t wf = first >> 6, wl = last >> 6;
  const std::uint64_t from_first = ~std::uint64_t{0} << (first & 63);
  const std::uint64_t to_last = ~std::uint64_t{0} >> (63 - (last & 63));
  if (wf == wl) return scan(wf, live_bits_[wf] & from_first & to_last, kNone);
  std::uint32_t m = scan(wf, live_bits_[wf] & from_first, kNone);
  m = scan(wl, live_bits_[wl] & to_last, m);
  // Whole blocks strictly between, from the tree (half-open leaf range).
  for (std::size_t l = leaves_ + wf + 1, r = leaves_ + wl; l < r; l >>= 1, r >>= 1) {
    if (l & 1) m = std::min(m, tree_[l++]);
    if (r & 1) m = std::min(m, tree_[--r]);
  }
  return m;
}

// Called after positions of `block` died; `gone` is the lowest row among them (or
// kNone). The block's minimum changes only when it was that row.
void RowSelector::refresh_block(std::size_t block, std::uint32_t gone) noexcept {
  std::size_t i = leaves_ + block;
  if (gone != tree_[i]) return;
  std::uint32_t m = kNone;
  for (std::uint64_t bits = live_bits_[block]; bits; bits &= bits - 1)
    m = std::min(m, rows_[(block << 6) + static_cast<std::size_t>(std::countr_zero(bits))]);
  tree_[i] = m;
  for (i >>= 1; i >= 1; i >>= 1) {
    const std::uint32_t v = std::min(tree_[2 * i], tree_[2 * i + 1]);
    if (tree_[i] == v) break;
    tree_[i] = v;
  }
}

const std::vector<std::uint32_t>& RowSelector::positions() {
  if (position_.empty() && row_count_ != 0) {
    position_.assign(row_count_, kNone);
    for (std::size_t p = 0; p < size_; ++p) position_[rows_[p]] = static_cast<std::uint32_t>(p);
  }
  return position_;
}

void RowSelector::erase(std::size_t row) {
  if (row >= row_count_) return;
  if (!nan_live_.empty() && nan_live_[row]) {
    nan_live_[row] = 0;
    --live_;
    auto greater = std::greater<std::uint32_t>();
    while (!nan_heap_.empty() && !nan_live_[nan_heap_.front()]) {
      std::pop_heap(nan_heap_.begin(), nan_heap_.end(), greater);
      nan_heap_.pop_back();
    }
    return;
  }
  const std::uint32_t p = positions()[row];
  if (p == kNone || !((live_bits_[p >> 6] >> (p & 63)) & 1)) return;
  erase_live_position(p);
}

void RowSelector::erase_live_position(std::size_t pos) noexcept {
  live_bits_[pos >> 6] &= ~(std::uint64_t{1} << (pos & 63));
  --live_;
  refresh_block(pos >> 6, rows_[pos]);
}

void RowSelector::prepare_value_changes() {
  positions();
  if (nan_live_.empty()) nan_live_.assign(row_count_, 0);
  nan_heap_.reserve(size_);
}

void RowSelector::set_value_nan(std::size_t row) {
  if (row >= row_count_) return;
  const std::uint32_t p = positions()[row];
  if (p == kNone) return;
  const std::uint64_t bit = std::uint64_t{1} << (p & 63);
  if (!(live_bits_[p >> 6] & bit)) return;  // dead, or already NaN-valued
  prepare_value_changes();
  live_bits_[p >> 6] &= ~bit;
  refresh_block(p >> 6, static_cast<std::uint32_t>(row));
  nan_live_[row] = 1;
  nan_heap_.push_back(static_cast<std::uint32_t>(row));
  std::push_heap(nan_heap_.begin(), nan_heap_.end(), std::greater<std::uint32_t>());
}

bool RowSelector::contains(std::size_t row) {
  if (row >= row_count_) return false;
  if (!nan_live_.empty() && nan_live_[row]) return true;
  const std::uint32_t p = positions()[row];
  return p != kNone && (live_bits_[p >> 6] >> (p & 63)) & 1;
}

namespace {

// Monotone searches over a position range for the edges of an equal-distance run.
// last_true: pred(a) holds; the largest x in [a, b] with pred(x).
template <class Pred>
std::size_t last_true(std::size_t a, std::size_t b, Pred&& pred) {
  while (a < b) {
    const std::size_t mid = a + (b - a + 1) / 2;
    if (pred(mid)) a = mid; else b = mid - 1;
  }
  return a;
}
// first_true: pred(b) holds; the smallest x in [a, b] with pred(x).
template <class Pred>
std::size_t first_true(std::size_t a, std::size_t b, Pred&& pred) {
  while (a < b) {
    const std::size_t mid = a + (b - a) / 2;
    if (pred(mid)) b = mid; else a = mid + 1;
  }
  return b;
}

}  // namespace

// Positions [lo, hi) whose distance never decreases with the position: the first
// live position is nearest; its equal-distance run extends to the right.
RowSelector::Candidate RowSelector::nearest_rising(std::size_t lo, std::size_t hi,
                                                   double sample) const noexcept {
  const std::size_t p = next_live(lo);
  if (p >= hi) return {0, kNone, kNpos};
  const std::uint64_t f = distance_key(from_total_order_key(keys_[p]), sample);
  auto same = [&](std::size_t q) { return distance_key(from_total_order_key(keys_[q]), sample) == f; };
  if (p + 1 >= hi || !same(p + 1)) return {f, rows_[p], p};
  // Gallop, then bisect, for the last position of the run: runs are usually short.
  std::size_t good = p + 1, end = hi - 1;
  for (std::size_t step = 1; good + step < hi; step *= 2) {
    if (!same(good + step)) {
      end = good + step - 1;
      break;
    }
    good += step;
  }
  const std::size_t last = last_true(good, end, same);
  // Within one value the rows ascend, so the first live position holds the lowest row.
  if (keys_[p] == keys_[last]) return {f, rows_[p], p};
  return {f, min_row(p, last), kNpos};
}

// Positions [lo, hi) whose distance never increases with the position: the last
// live position is nearest; its equal-distance run extends to the left.
RowSelector::Candidate RowSelector::nearest_falling(std::size_t lo, std::size_t hi,
                                                    double sample) const noexcept {
  if (lo >= hi) return {0, kNone, kNpos};
  const std::size_t p = prev_live(hi - 1);
  if (p == kNpos || p < lo) return {0, kNone, kNpos};
  const std::uint64_t f = distance_key(from_total_order_key(keys_[p]), sample);
  auto same = [&](std::size_t q) { return distance_key(from_total_order_key(keys_[q]), sample) == f; };
  if (p == lo || !same(p - 1)) return {f, rows_[p], p};
  std::size_t good = p - 1, begin = lo;
  for (std::size_t step = 1; good - lo >= step; step *= 2) {
    if (!same(good - step)) {
      begin = good - step + 1;
      break;
    }
    good -= step;
  }
  const std::size_t first = first_true(begin, good, same);
  if (keys_[first] == keys_[p]) {
    const std::size_t q = next_live(first);
    return {f, rows_[q], q};
  }
  return {f, min_row(first, p), kNpos};
}

RowSelector::Candidate RowSelector::nearest_in_main(double sample, std::size_t located) const noexcept {
  Candidate best{0, kNone, kNpos};
  auto take = [&](Candidate c) {
    if (c.row == kNone) return;
    if (best.row == kNone || c.rank < best.rank || (c.rank == best.rank && c.row < best.row)) best = c;
  };
  // Every class but the finite one has a constant or rising distance.
  std::size_t begin = 0;
  for (std::size_t c = 0; c <= 6; ++c) {
    const std::size_t end = c < 6 ? class_end_[c] : size_;
    if (end <= begin) continue;
    if (c == 3 && sample - sample == 0.0) {  // finite s: below it the distance falls
      const std::size_t split = std::clamp(located, begin, end);
      take(nearest_falling(begin, split, sample));
      take(nearest_rising(split, end, sample));
    } else {
      take(nearest_rising(begin, end, sample));
    }
    begin = end;
  }
  return best;
}

RowSelector::Candidate RowSelector::select_located(double sample, std::size_t located) const noexcept {
  Candidate best{0, kNone, kNpos};
  if (ordering_ == Ordering::Nearest) {
    best = nearest_in_main(sample, located);
  } else {
    const std::size_t p = next_live(0);
    if (p < size_) best = {keys_[p], rows_[p], p};
  }
  if (!nan_heap_.empty()) {
    const double nan = kMissing;
    std::uint64_t rank = 0;
    switch (ordering_) {
      case Ordering::Max: rank = ~total_order_key(nan); break;
      case Ordering::Min: rank = total_order_key(nan); break;
      case Ordering::Nearest: rank = distance_key(nan, sample); break;
    }
    const std::uint32_t row = nan_heap_.front();
    if (best.row == kNone || rank < best.rank || (rank == best.rank && row < best.row)) best = {rank, row, kNpos};
  }
  return best;
}

std::size_t RowSelector::locate(double sample) const noexcept {
  if (ordering_ != Ordering::Nearest || !(sample - sample == 0.0)) return 0;
  return lower_bound(total_order_key(sample));
}

std::optional<std::size_t> RowSelector::select(double sample) const noexcept {
  const std::uint32_t row = select_located(sample, locate(sample)).row;
  if (row == kNone) return std::nullopt;
  return row;
}

namespace {

// Indices of `keys` ordered by their top 33 bits (three counting passes of 11 bits):
// close enough to key order for neighbouring look-ups to share cache lines.
std::vector<std::uint32_t> order_by_high_bits(const std::vector<std::uint64_t>& keys) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> order(n), scratch(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = static_cast<std::uint32_t>(i);
  if (n < kBuckets) {  // fewer keys than buckets: a plain sort costs less than two passes
    std::sort(scratch.begin(), scratch.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    return scratch;
  }
  for (const int shift : {64 - 3 * kBits, 64 - 2 * kBits, 64 - kBits}) {
    std::array<std::size_t, kBuckets> start{};
    for (const std::uint64_t k : keys) ++start[(k >> shift) & (kBuckets - 1)];
    std::size_t sum = 0;
    for (auto& x : start) sum += std::exchange(x, sum);
    for (const std::uint32_t i : scratch) order[start[(keys[i] >> shift) & (kBuckets - 1)]++] = i;
    order.swap(scratch);
  }
  return scratch;
}

}  // namespace

// lower_bound(key), found from a nearby position `hint` by galloping towards it.
std::size_t RowSelector::lower_bound_near(std::uint64_t key, std::size_t hint) const noexcept {
  std::size_t lo = 0, hi = size_;  // the answer lies in [lo, hi]
  if (hint < size_ && keys_[hint] < key) {
    lo = hint + 1;
    for (std::size_t step = 1; lo + step <= size_; step *= 2) {
      if (keys_[lo + step - 1] >= key) {
        hi = lo + step - 1;
        break;
      }
      lo += step;
    }
  } else {
    hi = std::min(hint, size_);
    for (std::size_t step = 1; hi >= step; step *= 2) {
      if (keys_[hi - step] < key) {
        lo = hi - step + 1;
        break;
      }
      hi -= step;
    }
  }
  return lo + bound(keys_.data() + lo, hi - lo, key, false);
}

void RowSelector::locate_all(std::size_t steps, const double* samples, std::size_t stride,
                             std::vector<std::size_t>& located) const {
  // A sample's place in the keys does not depend on deletions, so all places are
  // found first, in (nearly) key order: each search then starts next to the last.
  located.assign(steps, 0);
  std::vector<std::uint64_t> keys(steps);
  for (std::size_t j = 0; j < steps; ++j) keys[j] = total_order_key(samples[j * stride]);
  std::size_t at = 0;
  for (const std::uint32_t j : order_by_high_bits(keys)) {
    const double s = samples[j * stride];
    if (!(s - s == 0.0)) continue;  // not finite: located() is 0, as locate() gives
    at = lower_bound_near(keys[j], at);
    located[j] = at;
  }
}

void RowSelector::run(std::size_t steps, const double* samples, std::size_t stride,
                      const std::uint32_t* nan_rows, std::uint32_t* chosen) {
  std::vector<std::size_t> located;
  const bool nearest = samples && ordering_ == Ordering::Nearest;
  if (nearest) locate_all(steps, samples, stride, located);
  // Each step reads the keys and rows at its sample's place, anywhere in the column;
  // the places are known, so those lines are fetched a few steps ahead.
  constexpr std::size_t kAhead = 12;
  for (std::size_t step = 0; step < steps; ++step) {
    if (nearest && step + kAhead < steps) {
      const std::size_t q = located[step + kAhead];
      __builtin_prefetch(keys_.data() + (q ? q - 1 : 0));
      __builtin_prefetch(keys_.data() + q);
      __builtin_prefetch(rows_.data() + (q ? q - 1 : 0));
    }
    const Candidate c = select_located(samples ? samples[step * stride] : 0.0, nearest ? located[step] : 0);
    chosen[step] = c.row;
    if (c.pos != kNpos) {
      erase_live_position(c.pos);
    } else if (c.row != kNone) {
      erase(c.row);
    }
    if (nan_rows && nan_rows[step] != kNone) set_value_nan(nan_rows[step]);
  }
}

}  // namespace velmora::core
