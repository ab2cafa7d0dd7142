// Radix sorts of 64-bit keys, with or without rows carried along: LSD with a second
// buffer, or MSD in place where that buffer would be the larger part of the memory;
// and an LSD order of indices by the keys' top bits.
#include "velmora/core/radix.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace velmora::core {
namespace {

// One counting pass per digit; a pass whose digit is the same in every key is skipped.
template <int kBits, bool kWithRows>
void radix_by_key(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t>* rows) {
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::size_t n = keys.size();
  std::vector<std::array<std::size_t, kBuckets>> counts(kPasses);
  for (auto& c : counts) c.fill(0);
  for (const std::uint64_t k : keys)
    for (int p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * kBits)) & (kBuckets - 1)];
  BulkVector<std::uint64_t> k2(n);
  BulkVector<std::uint32_t> r2(kWithRows ? n : 0);
  for (int p = 0; p < kPasses; ++p) {
    auto& c = counts[p];
    if (std::find(c.begin(), c.end(), n) != c.end()) continue;  // one digit value: no change
    std::size_t sum = 0;
    for (auto& x : c) {
      const std::size_t t = x;
      x = sum;
      sum += t;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t d = c[(keys[i] >> (p * kBits)) & (kBuckets - 1)]++;
      k2[d] = keys[i];
      if constexpr (kWithRows) r2[d] = (*rows)[i];
    }
    keys.swap(k2);
    if constexpr (kWithRows) rows->swap(r2);
  }
}

// Insertion sort, stable: for a few keys, where the counters of a radix pass cost more
// than the whole sort.
template <bool kWithRows>
void insertion_by_key(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t>* rows) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const std::uint64_t k = keys[i];
    const std::uint32_t r = kWithRows ? (*rows)[i] : 0;
    std::size_t j = i;
    for (; j > 0 && keys[j - 1] > k; --j) {
      keys[j] = keys[j - 1];
      if constexpr (kWithRows) (*rows)[j] = (*rows)[j - 1];
    }
    keys[j] = k;
    if constexpr (kWithRows) (*rows)[j] = r;
  }
}

template <bool kWithRows>
void sort_any(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t>* rows) {
  if (keys.size() < 2) return;
  if (keys.size() <= 32) return insertion_by_key<kWithRows>(keys, rows);
  // Wide digits mean fewer passes, but their counters outweigh a short column
  // (a call on a small table sorts several such columns).
  if (keys.size() < 1024) radix_by_key<8, kWithRows>(keys, rows);
  else radix_by_key<11, kWithRows>(keys, rows);
}

// Keys k[0, n) and their rows in (key, row) order, where every key agrees with the
// others above bit shift + 8: MSD on 8-bit digits, each element swapped into its
// bucket (American flag sort); short buckets by insertion. Equal keys need their rows
// in order, which the swaps do not keep, so the last digit's buckets, whose keys are
// all equal, sort their rows.
//
// The swaps go in rounds: each round walks what is left of every unfinished bucket
// and sends each element there to the next free place of its own bucket, four at a
// time. A swap only touches the walked place and a place of another bucket (or one
// already walked in this one), so the four are independent, and their loads, which
// miss the cache at the top digits, overlap (as a chain of swaps, each would wait for
// the one before).
void flag_sort(std::uint64_t* k, std::uint32_t* r, std::size_t n, int shift) {
  if (n < 2) return;
  if (shift < 0) return std::sort(r, r + n);
  if (n <= 48) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t key = k[i];
      const std::uint32_t row = r[i];
      std::size_t j = i;
      for (; j > 0 && (k[j - 1] > key || (k[j - 1] == key && r[j - 1] > row)); --j) {
        k[j] = k[j - 1];
        r[j] = r[j - 1];
      }
      k[j] = key;
      r[j] = row;
    }
    return;
  }
  const auto digit = [shift](std::uint64_t key) { return static_cast<std::size_t>((key >> shift) & 0xFF); };
  std::array<std::size_t, 257> start{};
  for (std::size_t i = 0; i < n; ++i) ++start[digit(k[i]) + 1];
  for (std::size_t b = 0; b < 256; ++b) start[b + 1] += start[b];
  // next[b]: the first place of bucket b that does not yet hold one of its elements.
  std::array<std::size_t, 256> next;
  std::copy(start.begin(), start.end() - 1, next.begin());
  std::array<std::uint8_t, 256> open;  // the unfinished buckets
  std::size_t open_count = 0;
  for (std::size_t b = 0; b < 256; ++b)
    if (start[b] < start[b + 1]) open[open_count++] = static_cast<std::uint8_t>(b);
  const auto send = [&](std::size_t i, std::size_t d) {
    const std::size_t to = next[d]++;
    std::swap(k[i], k[to]);
    std::swap(r[i], r[to]);
  };
  // With one bucket left, every element in it is its own.
  while (open_count > 1) {
    std::size_t still = 0;
    for (std::size_t j = 0; j < open_count; ++j) {
      const std::size_t b = open[j], end = start[b + 1];
      std::size_t i = next[b];
      for (; i + 4 <= end; i += 4) {
        const std::size_t d0 = digit(k[i]), d1 = digit(k[i + 1]), d2 = digit(k[i + 2]), d3 = digit(k[i + 3]);
        send(i, d0);
        send(i + 1, d1);
        send(i + 2, d2);
        send(i + 3, d3);
      }
      for (; i < end; ++i) send(i, digit(k[i]));
      if (next[b] < end) open[still++] = static_cast<std::uint8_t>(b);
    }
    open_count = still;
  }
  // Only buckets with two keys or more: most nodes deep down have few, and a call
  // for each of 256 would cost more than their sort.
  for (std::size_t b = 0; b < 256; ++b)
    if (start[b + 1] - start[b] > 1) flag_sort(k + start[b], r + start[b], start[b + 1] - start[b], shift - 8);
}

}  // namespace

void sort_by_key_in_place(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t>& rows) {
  flag_sort(keys.data(), rows.data(), keys.size(), 56);
}

void sort_by_key(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t>& rows) { sort_any<true>(keys, &rows); }

void sort_keys(BulkVector<std::uint64_t>& keys) { sort_any<false>(keys, nullptr); }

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

}  // namespace velmora::core
