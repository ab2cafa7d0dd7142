// The places of Nearest samples among a line's sorted keys: bisection for single
// samples and the class ends, galloping from one place to the next for a batch.
#include "velmora/core/nearest.hpp"

#include <bit>
#include <limits>

#include "velmora/core/radix.hpp"

namespace velmora::core {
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

NearestClasses nearest_classes(const std::uint64_t* keys, std::size_t n) noexcept {
  const std::uint64_t neg_inf = total_order_key(-std::numeric_limits<double>::infinity());
  const std::uint64_t pos_inf = total_order_key(std::numeric_limits<double>::infinity());
  return {
      bound(keys, n, total_order_key(std::bit_cast<double>(0xFFF7FFFFFFFFFFFFULL)), false),
      bound(keys, n, neg_inf, false),
      bound(keys, n, neg_inf, true),
      bound(keys, n, pos_inf, false),
      bound(keys, n, pos_inf, true),
      bound(keys, n, total_order_key(kMissing), false),
  };
}

// By bisection: only single samples come here; a batch is placed by locate_all.
std::size_t locate(const std::uint64_t* keys, std::size_t n, double sample) noexcept {
  if (!(sample - sample == 0.0)) return 0;
  return bound(keys, n, total_order_key(sample), false);
}

std::size_t lower_bound_near(const std::uint64_t* keys, std::size_t n, std::uint64_t key,
                             std::size_t hint) noexcept {
  std::size_t lo = 0, hi = n;  // the answer lies in [lo, hi]
  if (hint < n && keys[hint] < key) {
    lo = hint + 1;
    for (std::size_t step = 1; lo + step <= n; step *= 2) {
      if (keys[lo + step - 1] >= key) {
        hi = lo + step - 1;
        break;
      }
      lo += step;
    }
  } else {
    hi = std::min(hint, n);
    for (std::size_t step = 1; hi >= step; step *= 2) {
      if (keys[hi - step] < key) {
        lo = hi - step + 1;
        break;
      }
      hi -= step;
    }
  }
  return lo + bound(keys + lo, hi - lo, key, false);
}

void locate_all(const std::uint64_t* keys, std::size_t n, std::size_t steps, const double* samples,
                std::size_t stride, std::vector<std::size_t>& located) {
  // A sample's place in the keys does not depend on deletions, so all places are
  // found first, in (nearly) key order: each search then starts next to the last.
  located.assign(steps, 0);
  std::vector<std::uint64_t> sample_keys(steps);
  for (std::size_t j = 0; j < steps; ++j) sample_keys[j] = total_order_key(samples[j * stride]);
  std::size_t at = 0;
  for (const std::uint32_t j : order_by_high_bits(sample_keys)) {
    const double s = samples[j * stride];
    if (!(s - s == 0.0)) continue;  // not finite: located is 0, as locate gives
    at = lower_bound_near(keys, n, sample_keys[j], at);
    located[j] = at;
  }
}

}  // namespace velmora::core
