// The sample placing of the nearest search against std::lower_bound: galloping from
// any hint, a batch placed out of order, and the class ends, on sorted keys with long
// runs of equal keys, NaN of both signs and infinities.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "check.hpp"
#include "velmora/core/nearest.hpp"
#include "velmora/core/orderings.hpp"

namespace {

using velmora::core::total_order_key;

const double kInf = std::numeric_limits<double>::infinity();
const double kValues[] = {-kInf, -2.5, -1.0, -0.0, 0.0, 1.0, 1.5, 7.0, kInf,
                          std::bit_cast<double>(0x7FF8000000000000ULL), std::bit_cast<double>(0xFFF8000000000000ULL),
                          std::bit_cast<double>(0x7FF0000000000001ULL), std::bit_cast<double>(0xFFF0000000000001ULL)};

// Sorted keys of n values drawn from kValues (ties) or anywhere.
std::vector<std::uint64_t> sorted_keys(std::mt19937_64& g, std::size_t n, bool ties) {
  std::vector<std::uint64_t> keys(n);
  std::normal_distribution<double> normal;
  for (auto& k : keys) k = total_order_key(ties ? kValues[g() % std::size(kValues)] : normal(g));
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::size_t lower(const std::vector<std::uint64_t>& keys, std::uint64_t key) {
  return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
}

TEST("lower_bound_near from any hint, locate and locate_all give the lower bound") {
  std::mt19937_64 g(3);
  for (const std::size_t n : {0, 1, 2, 5, 64, 1000, 3000}) {
    for (const bool ties : {true, false}) {
      const std::vector<std::uint64_t> keys = sorted_keys(g, n, ties);
      // Samples from the keys' own values, between them and beyond them.
      std::vector<double> samples(2500);
      for (auto& s : samples) {
        s = g() % 2 ? kValues[g() % std::size(kValues)] : 3 * std::normal_distribution<double>()(g);
        if (std::isnan(s)) s = 0.25;
      }
      bool ok = true;
      for (const double s : samples) {
        const std::uint64_t key = total_order_key(s);
        const std::size_t want = lower(keys, key);
        for (const std::size_t hint : {std::size_t{0}, want, n, n + 3, static_cast<std::size_t>(g() % (n + 1))})
          ok = ok && velmora::core::lower_bound_near(keys.data(), n, key, hint) == want;
        ok = ok && velmora::core::locate(keys.data(), n, s) == (std::isfinite(s) ? want : 0);
      }
      std::vector<std::size_t> located;
      velmora::core::locate_all(keys.data(), n, samples.size(), samples.data(), 1, located);
      for (std::size_t j = 0; j < samples.size(); ++j)
        ok = ok && located[j] == velmora::core::locate(keys.data(), n, samples[j]);
      // Every other sample, as a caller with a stride reads them.
      velmora::core::locate_all(keys.data(), n, samples.size() / 2, samples.data(), 2, located);
      for (std::size_t j = 0; j < samples.size() / 2; ++j)
        ok = ok && located[j] == velmora::core::locate(keys.data(), n, samples[2 * j]);
      CHECK(ok);
    }
  }
}

TEST("nearest classes end where each kind of value ends") {
  std::mt19937_64 g(4);
  for (const std::size_t n : {0, 1, 40, 500}) {
    const std::vector<std::uint64_t> keys = sorted_keys(g, n, true);
    const auto ends = velmora::core::nearest_classes(keys.data(), n);
    // The class of a value, in position order (see NearestClasses).
    const auto class_of = [](std::uint64_t key) {
      const double v = velmora::core::from_total_order_key(key);
      const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
      const bool quiet = (b >> 51) & 1;
      if (std::isnan(v)) return std::signbit(v) ? (quiet ? 0 : 1) : (quiet ? 6 : 5);
      if (std::isinf(v)) return v < 0 ? 2 : 4;
      return 3;
    };
    bool ok = true;
    for (std::size_t p = 0; p < n; ++p) {
      const int c = class_of(keys[p]);
      ok = ok && (c == 0 || ends[c - 1] <= p) && (c == 6 || p < ends[c]);
    }
    CHECK(ok);
  }
}

}  // namespace
