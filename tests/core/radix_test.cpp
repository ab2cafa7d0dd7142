// The radix sorts against std::stable_sort and std::sort, and the order by top bits
// against its promise, on sizes around each sort's thresholds and key spreads from
// all equal to anything.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "check.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/radix.hpp"

namespace {

using velmora::core::BulkVector;

// Key spreads: all equal, a few values (long ties), a shared high part, anything.
const std::uint64_t kMasks[] = {0, 3, 0xFFFF, ~std::uint64_t{0}};

std::vector<std::uint64_t> draw_keys(std::mt19937_64& g, std::size_t n, std::uint64_t mask) {
  std::vector<std::uint64_t> keys(n);
  for (auto& k : keys) k = (mask == 0xFFFF ? 0xABCD000000000000ULL : 0) | (g() & mask);
  return keys;
}

// Both sorts with rows carry the rows as a stable sort would, and the keys-only sort
// gives the keys in order.
bool sorts_agree(const std::vector<std::uint64_t>& keys, const std::vector<std::uint32_t>& rows) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> want(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) want[i] = {keys[i], rows[i]};
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  BulkVector<std::uint64_t> k1(keys.begin(), keys.end()), k2 = k1, k3 = k1;
  BulkVector<std::uint32_t> r1(rows.begin(), rows.end()), r2 = r1;
  velmora::core::sort_by_key(k1, r1);
  velmora::core::sort_by_key_in_place(k2, r2);
  velmora::core::sort_keys(k3);
  for (std::size_t i = 0; i < want.size(); ++i)
    if (k1[i] != want[i].first || r1[i] != want[i].second) return false;
  return k1 == k2 && r1 == r2 && k1 == k3;
}

TEST("radix sorts give the stable sort's order, long runs of equal keys included") {
  std::mt19937_64 g(8);
  for (const std::size_t n : {0, 1, 32, 33, 47, 48, 49, 300, 1023, 1024, 5000, 70000}) {
    for (const std::uint64_t mask : kMasks) {
      const std::vector<std::uint64_t> keys = draw_keys(g, n, mask);
      // Rows in increasing order, as the selectors give them: the in-place sort orders
      // equal keys by row, the stable ones keep them.
      std::vector<std::uint32_t> rows(n);
      for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<std::uint32_t>(3 * i + 1);
      CHECK(sorts_agree(keys, rows));
    }
  }
  // The keys of a column of normal values, rounded to a few digits so that values
  // repeat: a handful of buckets at the top digits, many small ones further down.
  std::normal_distribution<double> normal;
  for (const std::size_t n : {100, 3000, 200000}) {
    for (const double unit : {1e-3, 1e-9}) {
      std::vector<std::uint64_t> keys(n);
      std::vector<std::uint32_t> rows(n);
      for (std::size_t i = 0; i < n; ++i) {
        keys[i] = velmora::core::total_order_key(std::round(normal(g) / unit) * unit);
        rows[i] = static_cast<std::uint32_t>(2 * i);
      }
      CHECK(sorts_agree(keys, rows));
    }
  }
}

TEST("order by high bits is a permutation in order of the top 33 bits, of whole keys when short") {
  std::mt19937_64 g(9);
  // Around the switch from a plain sort to three counting passes at 2048 keys.
  for (const std::size_t n : {0, 1, 2, 2047, 2048, 2049, 70000}) {
    for (const std::uint64_t mask : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{0xFFFF} << 40,
                                     std::uint64_t{0x3FFFF} << 22, ~std::uint64_t{0}}) {
      const std::vector<std::uint64_t> keys = draw_keys(g, n, mask);
      const std::vector<std::uint32_t> order = velmora::core::order_by_high_bits(keys);
      CHECK_EQ(order.size(), n);
      std::vector<bool> seen(n);
      bool permutation = order.size() == n, ordered = true;
      for (std::size_t i = 0; permutation && i < n; ++i) {
        permutation = order[i] < n && !seen[order[i]];
        if (permutation) seen[order[i]] = true;
        if (i > 0 && permutation) {
          const std::uint64_t a = keys[order[i - 1]], b = keys[order[i]];
          ordered = ordered && (n < 2048 ? a <= b : a >> 31 <= b >> 31);
        }
      }
      CHECK(permutation);
      CHECK(ordered);
    }
  }
}

}  // namespace
