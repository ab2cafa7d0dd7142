// The per-column normal distributions of the GM modes and the samples drawn from
// them: a column's centre is an order statistic of its values sorted by totalOrder,
// its scale a multiple of its range.
#include "velmora/core/distributions.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "velmora/core/lines.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {
namespace {

// floor(len * mean) saturated to an unsigned 32-bit index (NaN and negatives give 0).
std::size_t centre_index(std::size_t len, double mean) noexcept {
  const double p = std::floor(static_cast<double>(len) * mean);
  if (!(p > 0.0)) return 0;
  if (p > 4294967295.0) return 4294967295u;
  return static_cast<std::size_t>(p);
}

// The first index into the sorted column that the centre rule reads out of range, if
// any. The same for every column: all have len values.
std::optional<std::size_t> first_bad_index(std::size_t len, std::size_t k) noexcept {
  if (len % 2 == 1 || k == 0) {
    if (k >= len) return k;
  } else if (k - 1 >= len) {
    return k - 1;
  }
  return std::nullopt;
}

// The Gauss of a column of len values from its order statistics: at(i) is the i-th
// smallest value under totalOrder. Asks for i = 0 and len - 1, then at most k and,
// after it, k - 1 (which may be 0 or len - 1 again). k must already be checked
// against len.
template <class At>
Gauss gauss_from_ranks(std::size_t len, std::size_t k, double var, At&& at) {
  const bool pair = len % 2 == 0 && k >= 1;
  const double lowest = at(0), highest = at(len - 1);
  double centre;
  if (k == 0) {
    centre = lowest;
  } else if (k == len) {  // only valid with an even len: both halves are the maximum
    centre = (highest + highest) * 0.5;
  } else if (!pair && k == len - 1) {
    centre = highest;
  } else {
    const double at_k = at(k);
    centre = pair ? (at(k - 1) + at_k) * 0.5 : at_k;
  }
  return Gauss{centre, var * (highest - lowest)};
}

// The Gauss of one column from its totalOrder keys (reordered in place). Values equal
// under totalOrder are bit-identical, so selecting the order statistics on the keys
// gives exactly what a full sort would.
Gauss column_gauss(std::uint64_t* keys, std::size_t len, std::size_t k, double var) {
  const auto [lo_it, hi_it] = std::minmax_element(keys, keys + len);
  const std::uint64_t lo = *lo_it, hi = *hi_it;
  std::uint64_t* const kth = keys + k;
  bool partitioned = false;
  return gauss_from_ranks(len, k, var, [&](std::size_t i) {
    if (i == k || (i != 0 && i != len - 1)) {  // k, or k - 1 (asked after k)
      if (!partitioned) std::nth_element(keys, kth, keys + len);
      partitioned = true;
      return from_total_order_key(i == k ? *kth : *std::max_element(keys, kth));
    }
    return from_total_order_key(i == 0 ? lo : hi);
  });
}

// The i-th smallest of the union of the ascending arrays a and b (i < na + nb).
std::uint64_t kth_of_two(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb,
                         std::size_t i) noexcept {
  // Find how many of the i smallest come from a: the least t with a[t] >= b[i - t - 1].
  std::size_t lo = i > nb ? i - nb : 0, hi = std::min(i, na);
  while (lo < hi) {
    const std::size_t t = lo + (hi - lo) / 2;
    if (a[t] < b[i - t - 1]) lo = t + 1;
    else hi = t;
  }
  const std::size_t j = i - lo;
  if (lo == na) return b[j];
  if (j == nb) return a[lo];
  return std::min(a[lo], b[j]);
}

}  // namespace

std::size_t centre_rank(std::size_t len, double mean) {
  const std::size_t k = centre_index(len, mean);
  if (const auto bad = first_bad_index(len, k)) index_fault(len, *bad);
  return k;
}

Gauss gauss_of_sorted(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb,
                      std::size_t k, double var) {
  return gauss_from_ranks(na + nb, k, var,
                          [&](std::size_t i) { return from_total_order_key(kth_of_two(a, na, b, nb, i)); });
}

std::vector<Gauss> get_distribution(double mean, double var, TableView matrix,
                                    const std::vector<std::size_t>* columns) {
  const std::size_t len = matrix.rows, cols = matrix.cols;
  std::vector<Gauss> out(cols);
  if (cols == 0) return out;
  // Every column has len values, so one check covers them all, before any thread starts.
  const std::size_t k = centre_rank(len, mean);
  std::vector<std::size_t> all;
  if (!columns) {
    all.resize(cols);
    for (std::size_t c = 0; c < cols; ++c) all[c] = c;
    columns = &all;
  }
  const std::size_t n = columns->size();

  // Columns go in bands of up to eight (one cache line of doubles per row), which
  // hold at most a sixteenth of the table's cells at a time.
  const std::size_t width = band_width(n, std::clamp<std::size_t>(cols / 16, 1, 8));
  const std::size_t bands = (n + width - 1) / width;
  const double* cells = matrix.data();
  // Keys are cheap to make and select, so a value counts as a sixteenth of a visit:
  // waking sleeping workers costs about what a few hundred thousand values take.
  parallel_for(bands, Work{len * n / 16}, [&](std::size_t band) {
    const std::size_t first = band * width, count = std::min(width, n - first);
    BulkVector<std::uint64_t> keys(len * count);  // every key is written below
    for (std::size_t i = 0; i < len; ++i) {
      const double* row = cells + i * cols;
      for (std::size_t c = 0; c < count; ++c) keys[c * len + i] = total_order_key(row[(*columns)[first + c]]);
    }
    for (std::size_t c = 0; c < count; ++c)
      out[(*columns)[first + c]] = column_gauss(keys.data() + c * len, len, k, var);
  });
  return out;
}

std::vector<double> get_samples(const std::vector<std::size_t>& columns,
                                const std::vector<Gauss>& distributions, Rng& rng) {
  std::vector<double> samples;
  samples.reserve(columns.size());
  for (const std::size_t c : columns) {
    if (c >= distributions.size()) index_fault(distributions.size(), c);
    samples.push_back(distributions[c].sample(rng));
  }
  return samples;
}

}  // namespace velmora::core
