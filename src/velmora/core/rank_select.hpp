// The key of a given rank in each of several columns, found without holding the
// columns: a histogram of the top key bits places the rank in one bucket, the next
// pass counts the next bits of that bucket's keys only, and so on, until the bucket is
// small enough to hold and select in. Each pass reads the rows once for all the
// columns, so columns that sit side by side in a row-major table share the reading.
// Memory: one histogram per column (a counter per 16 keys, 8 to 16 bits a digit) and
// at most `collect_at` keys per column.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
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
  struct Column {
    std::uint64_t prefix = 0;  // the known top `bits` bits of the answer
    int bits = 0;
    int digit = 16;            // bits counted per pass
    std::size_t rank = 0;      // the rank among the keys that start with `prefix`
    std::size_t below = 0;     // keys below `prefix`
    bool collecting = false, done = false;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> counts;
  };
  const std::size_t n = ranks.size();
  std::vector<Column> columns(n);
  std::vector<RankedKey> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    columns[j].rank = ranks[j];
    columns[j].digit = std::clamp(static_cast<int>(std::bit_width(held[j])) - 4, 8, 16);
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
        col.digit = std::min(col.digit, 64 - col.bits);  // the last digit may be narrower
        col.counts.assign(std::size_t{1} << col.digit, 0);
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
        else ++col.counts[(k >> (64 - col.digit - col.bits)) & (col.counts.size() - 1)];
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
      const std::vector<std::uint32_t>& counts = col.counts;
      std::size_t d = 0;
      while (col.rank >= counts[d]) col.rank -= counts[d], col.below += counts[d], ++d;
      col.prefix = col.prefix << col.digit | d;
      col.bits += col.digit;
      if (col.bits == 64) {
        out[j] = {col.prefix, col.below};
        col.done = true;
      } else if (counts[d] <= collect_at) {
        col.collecting = true;
        col.keys.reserve(counts[d]);
      }
      if (col.done || col.collecting) std::vector<std::uint32_t>().swap(col.counts);
    }
  }
}

}  // namespace velmora::core
