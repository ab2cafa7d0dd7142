// The best live row of a line, found over its sort keys (ascending, one per position)
// and the LiveSet of its positions: the first live position for Max and Min, and for
// Nearest a search per class of positions.
//
// Nearest: the squared distance (v - s)^2, compared by totalOrder, is monotone within
// each class of positions: quiet and signalling NaN values of each sign, -inf, finite
// values below s, finite values at or above s, +inf. Each class gives its nearest live
// position by a neighbour search; equal distances within a class form a contiguous
// range whose lowest live row is taken from the live set's tree, so long ties
// (overflow to inf, rounding of v - s, duplicate values) resolve to the lowest row
// like the plain scan.
//
// The searches run for every sample of a selection, so they are inline here; placing
// the samples (locate, locate_all) is in nearest.cpp. Nothing throws except
// std::bad_alloc from locate_all.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/changed_rows.hpp"
#include "velmora/core/live_set.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/orderings.hpp"

namespace velmora::core {

// A row that a line offers for a sample.
struct Candidate {
  std::uint64_t rank;  // smaller is better
  std::uint32_t row;   // LiveSet::kNone when there is no candidate
  std::size_t pos;     // its position when known, else LiveSet::kNpos
};

// Class ends for Nearest, in position order: negative quiet NaN, negative signalling
// NaN, -inf, finite, +inf, positive signalling NaN; the rest holds positive quiet NaN.
// (v - s quiets a signalling NaN, so each NaN kind is its own monotone class.)
using NearestClasses = std::array<std::size_t, 6>;
NearestClasses nearest_classes(const std::uint64_t* keys, std::size_t n) noexcept;

// The place of a Nearest sample among n sorted keys: the lower bound of its key when
// it is finite, else 0 (the finite class alone needs it).
std::size_t locate(const std::uint64_t* keys, std::size_t n, double sample) noexcept;
// The lower bound of `key` among n sorted keys, found by galloping from `hint`.
std::size_t lower_bound_near(const std::uint64_t* keys, std::size_t n, std::uint64_t key,
                             std::size_t hint) noexcept;
// located[j] = locate(keys, n, samples[j * stride]) for j < steps.
void locate_all(const std::uint64_t* keys, std::size_t n, std::size_t steps, const double* samples,
                std::size_t stride, std::vector<std::size_t>& located);

// totalOrder key of the squared distance, exactly as NearestOrder computes it.
inline std::uint64_t distance_key(double value, double sample) noexcept {
  const double d = value - sample;
  return total_order_key(d * d);
}

namespace detail {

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

}  // namespace detail

// Positions [lo, hi) whose distance never decreases with the position: the first
// live position is nearest; its equal-distance run extends to the right.
inline Candidate nearest_rising(const std::uint64_t* keys, const LiveSet& live, std::size_t lo, std::size_t hi,
                                double sample) noexcept {
  const std::size_t p = live.next(lo);
  if (p >= hi) return {0, LiveSet::kNone, LiveSet::kNpos};
  const std::uint64_t f = distance_key(from_total_order_key(keys[p]), sample);
  auto same = [&](std::size_t q) { return distance_key(from_total_order_key(keys[q]), sample) == f; };
  if (p + 1 >= hi || !same(p + 1)) return {f, live.row(p), p};
  // Gallop, then bisect, for the last position of the run: runs are usually short.
  std::size_t good = p + 1, end = hi - 1;
  for (std::size_t step = 1; good + step < hi; step *= 2) {
    if (!same(good + step)) {
      end = good + step - 1;
      break;
    }
    good += step;
  }
  const std::size_t last = detail::last_true(good, end, same);
  // Within one value the rows ascend, so the first live position holds the lowest row.
  if (keys[p] == keys[last]) return {f, live.row(p), p};
  return {f, live.min_row(p, last), LiveSet::kNpos};
}

// Positions [lo, hi) whose distance never increases with the position: the last
// live position is nearest; its equal-distance run extends to the left.
inline Candidate nearest_falling(const std::uint64_t* keys, const LiveSet& live, std::size_t lo, std::size_t hi,
                                 double sample) noexcept {
  if (lo >= hi) return {0, LiveSet::kNone, LiveSet::kNpos};
  const std::size_t p = live.prev(hi - 1);
  if (p == LiveSet::kNpos || p < lo) return {0, LiveSet::kNone, LiveSet::kNpos};
  const std::uint64_t f = distance_key(from_total_order_key(keys[p]), sample);
  auto same = [&](std::size_t q) { return distance_key(from_total_order_key(keys[q]), sample) == f; };
  if (p == lo || !same(p - 1)) return {f, live.row(p), p};
  std::size_t good = p - 1, begin = lo;
  for (std::size_t step = 1; good - lo >= step; step *= 2) {
    if (!same(good - step)) {
      begin = good - step + 1;
      break;
    }
    good -= step;
  }
  const std::size_t first = detail::first_true(begin, good, same);
  if (keys[first] == keys[p]) {
    const std::size_t q = live.next(first);
    return {f, live.row(q), q};
  }
  return {f, live.min_row(first, p), LiveSet::kNpos};
}

// The nearest live position over all classes, ties to the lowest row; `located` is
// locate() of the sample.
inline Candidate nearest_in_main(const NearestClasses& classes, const std::uint64_t* keys, const LiveSet& live,
                                 double sample, std::size_t located) noexcept {
  Candidate best{0, LiveSet::kNone, LiveSet::kNpos};
  auto take = [&](Candidate c) {
    if (c.row == LiveSet::kNone) return;
    if (best.row == LiveSet::kNone || c.rank < best.rank || (c.rank == best.rank && c.row < best.row)) best = c;
  };
  // Every class but the finite one has a constant or rising distance.
  std::size_t begin = 0;
  for (std::size_t c = 0; c <= 6; ++c) {
    const std::size_t end = c < 6 ? classes[c] : live.size();
    if (end <= begin) continue;
    if (c == 3 && sample - sample == 0.0) {  // finite s: below it the distance falls
      const std::size_t split = std::clamp(located, begin, end);
      take(nearest_falling(keys, live, begin, split, sample));
      take(nearest_rising(keys, live, split, end, sample));
    } else {
      take(nearest_rising(keys, live, begin, end, sample));
    }
    begin = end;
  }
  return best;
}

// The row the literal selection picks among the live positions and the changed rows
// (which all hold kMissing), or a candidate with row kNone when there is none.
inline Candidate select_located(Ordering ordering, const NearestClasses& classes, const std::uint64_t* keys,
                                const LiveSet& live, const ChangedRows& changed, double sample,
                                std::size_t located) noexcept {
  Candidate best{0, LiveSet::kNone, LiveSet::kNpos};
  if (ordering == Ordering::Nearest) {
    best = nearest_in_main(classes, keys, live, sample, located);
  } else {
    const std::size_t p = live.next(0);
    if (p < live.size()) best = {keys[p], live.row(p), p};
  }
  if (!changed.empty()) {
    const double nan = kMissing;
    std::uint64_t rank = 0;
    switch (ordering) {
      case Ordering::Max: rank = ~total_order_key(nan); break;
      case Ordering::Min: rank = total_order_key(nan); break;
      case Ordering::Nearest: rank = distance_key(nan, sample); break;
    }
    const std::uint32_t row = changed.top();
    if (best.row == LiveSet::kNone || rank < best.rank || (rank == best.rank && row < best.row))
      best = {rank, row, LiveSet::kNpos};
  }
  return best;
}

}  // namespace velmora::core
