// The key of a given rank in each of several columns, found without holding the
// columns: a histogram of the top 16 key bits places the rank in one bucket, the next
// pass counts the next 16 bits of that bucket's keys only, and so on, until the bucket
// is small enough to hold and select in. Each pass reads the rows once for all the
// columns, so columns that sit side by side in a row-major table share the reading.
// Memory: one histogram per column (256 KiB) and at most `collect_at` keys per column.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::core {

struct RankedKey {
  std::uint64_t key;  // the key of the asked rank
  std::size_t below;  // how many keys are smaller
};

// For each column j < ranks.size(): the key of rank ranks[j] (0-based; below the
// number of its keys) among the keys that key(r, j, k) gives for rows r < rows (it
// returns false for a row without a key). `held[j]` is that number of keys: a column
// with at most `collect_at` of them is held whole from the start.
template <class Key>
std::vector<RankedKey> select_ranks(std::size_t rows, const std::vector<std::size_t>& ranks,
                                    const std::vector<std::size_t>& held, std::size_t collect_at, Key&& key) {
  constexpr int kDigit = 16;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
  struct Column {
    std::uint64_t prefix = 0;  // the known top `bits` bits of the answer
    int bits = 0;
    std::size_t rank = 0;      // the rank among the keys that start with `prefix`
    std::size_t below = 0;     // keys below `prefix`
    bool collecting = false, done = false;
    std::vector<std::uint64_t> keys;
    std::unique_ptr<std::array<std::uint32_t, kBuckets>> counts;
  };
  const std::size_t n = ranks.size();
  std::vector<Column> columns(n);
  std::vector<RankedKey> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    columns[j].rank = ranks[j];
    columns[j].collecting = held[j] <= collect_at;
    if (columns[j].collecting) columns[j].keys.reserve(held[j]);
  }
  for (;;) {
    std::vector<std::size_t> open;
    for (std::size_t j = 0; j < n; ++j) {
      Column& col = columns[j];
      if (col.done) continue;
      open.push_back(j);
      if (!col.collecting) {
        if (!col.counts) col.counts = std::make_unique<std::array<std::uint32_t, kBuckets>>();
        col.counts->fill(0);
      }
    }
    if (open.empty()) return out;
    for (std::size_t r = 0; r < rows; ++r) {
      for (const std::size_t j : open) {
        std::uint64_t k;
        if (!key(r, j, k)) continue;
        Column& col = columns[j];
        if (col.bits != 0 && (k >> (64 - col.bits)) != col.prefix) continue;
        if (col.collecting) col.keys.push_back(k);
        else ++(*col.counts)[(k >> (64 - kDigit - col.bits)) & (kBuckets - 1)];
      }
    }
    for (const std::size_t j : open) {
      Column& col = columns[j];
      if (col.collecting) {
        const auto at = col.keys.begin() + static_cast<std::ptrdiff_t>(col.rank);
        std::nth_element(col.keys.begin(), at, col.keys.end());
        const std::uint64_t k = *at;
        out[j] = {k, col.below + static_cast<std::size_t>(std::count_if(col.keys.begin(), at, [&](std::uint64_t x) {
                                                                           return x < k;
                                                                         }))};
        col.done = true;
        std::vector<std::uint64_t>().swap(col.keys);
        continue;
      }
      const auto& counts = *col.counts;
      std::size_t d = 0;
      while (col.rank >= counts[d]) col.rank -= counts[d], col.below += counts[d], ++d;
      col.prefix = col.prefix << kDigit | d;
      col.bits += kDigit;
      if (col.bits == 64) {
        out[j] = {col.prefix, col.below};
        col.done = true;
      } else if (counts[d] <= collect_at) {
        col.collecting = true;
        col.keys.reserve(counts[d]);
      }
      if (col.done || col.collecting) col.counts.reset();
    }
  }
}

}  // namespace velmora::core
