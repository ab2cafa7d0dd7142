// The best cells of several lines of a table (MNAR's columns, MAR's pairs) by a key,
// without sorting the lines or holding the long ones: a line loses its `taken` best
// cells and hands out the `keep` best after them, in order. Smaller keys are better,
// ties go to the lower row.
// - A short line is held as (key, row) pairs: one partial selection finds its best,
//   and the next few are sorted.
// - A long one is not held: the key of its last taken cell, found by counting
//   (select_ranks), marks every cell below it and, of the cells at it, the lowest
//   rows; one more read of the rows drops them and keeps the best of the rest in a
//   bounded heap.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/parallel.hpp"
#include "velmora/core/rank_select.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// A cell of one line in the order of its ordering: smaller is better, ties by row.
struct Ranked {
  std::uint64_t key;
  std::uint32_t row;
  bool operator<(const Ranked& o) const noexcept { return key != o.key ? key < o.key : row < o.row; }
};

// The longest line held whole as (key, row) pairs, and the most keys a longer line's
// rank search holds (64 KiB).
inline constexpr std::size_t kRankCollect = std::size_t{1} << 13;

// For each of n lines, how many rows have(r, i) says it has a key in: one sweep of
// the rows, split across the workers.
template <class Has>
std::vector<std::size_t> count_keys(std::size_t rows, std::size_t n, Has&& has) {
  std::vector<std::atomic<std::size_t>> counts(n);
  for (auto& count : counts) count.store(0, std::memory_order_relaxed);
  parallel_chunks(rows, Work{rows * n}, [&](std::size_t begin, std::size_t end) {
    std::vector<std::size_t> local(n, 0);
    for (std::size_t r = begin; r < end; ++r)
      for (std::size_t i = 0; i < n; ++i) local[i] += has(r, i);
    for (std::size_t i = 0; i < n; ++i) counts[i].fetch_add(local[i], std::memory_order_relaxed);
  });
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = counts[i].load(std::memory_order_relaxed);
  return out;
}

// What one line gives up: it has `count` keys, loses its `taken` best (taken <=
// count) and hands out the `keep` best after them.
struct LineTake {
  std::size_t count, taken, keep;
};

// For each line i < lines.size(): key(r, i, k) gives the key of row r, or false for a
// row the line does not have. Calls drop(r, i) for the line's taken best rows and
// leaves the keep best after them, best first, in next[i]. The rows are read a few
// times for all the lines together, so lines that sit side by side in a row-major
// table share the reading.
template <class Key, class Drop>
void take_best(std::size_t rows, const std::vector<LineTake>& lines, Key&& key, Drop&& drop,
               std::vector<std::vector<Ranked>>& next) {
  const std::size_t n = lines.size();
  next.assign(n, {});
  std::vector<std::size_t> held, counted;
  held.reserve(n);
  counted.reserve(n);
  for (std::size_t i = 0; i < n; ++i) (lines[i].count <= kRankCollect ? held : counted).push_back(i);

  if (!held.empty()) {
    // Every held line's cells in one buffer, a line's from its offset on.
    std::vector<std::size_t> end(held.size() + 1, 0);
    for (std::size_t h = 0; h < held.size(); ++h) end[h + 1] = end[h] + lines[held[h]].count;
    std::vector<Ranked> cells(end.back());
    std::vector<std::size_t> fill(end.begin(), end.end() - 1);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t h = 0; h < held.size(); ++h)
        if (std::uint64_t k; key(r, held[h], k)) {
          if (fill[h] == end[h + 1]) fault("a line has more keys than it was counted with");
          cells[fill[h]++] = {k, static_cast<std::uint32_t>(r)};
        }
    for (std::size_t h = 0; h < held.size(); ++h) {
      if (fill[h] != end[h + 1]) fault("a line has fewer keys than it was counted with");
      const LineTake& line = lines[held[h]];
      const auto first = cells.begin() + static_cast<std::ptrdiff_t>(end[h]);
      const auto last = cells.begin() + static_cast<std::ptrdiff_t>(end[h + 1]);
      const auto cut = first + static_cast<std::ptrdiff_t>(line.taken);
      const auto kept = first + static_cast<std::ptrdiff_t>(std::min(line.count, line.taken + line.keep));
      std::nth_element(first, cut, last);
      std::partial_sort(cut, kept, last);
      for (auto it = first; it != cut; ++it) drop(it->row, held[h]);
      next[held[h]].assign(cut, kept);
    }
  }
  if (counted.empty()) return;

  // The key of each counted line's last taken cell; lines that take none ask nothing.
  std::vector<std::size_t> asking, ranks, asked_count;
  for (const std::size_t i : counted) {
    if (lines[i].taken == 0) continue;
    asking.push_back(i);
    ranks.push_back(lines[i].taken - 1);
    asked_count.push_back(lines[i].count);
  }
  const std::vector<RankedKey> found =
      select_ranks(rows, ranks, asked_count, kRankCollect,
                   [&](std::size_t r, std::size_t a, std::uint64_t& k) { return key(r, asking[a], k); });
  // Per line: every cell below the cut's key goes, and this many (the lowest rows) of
  // the cells at it.
  std::vector<RankedKey> cuts(n, RankedKey{0, 0});
  std::vector<std::size_t> ties(n, 0);
  for (std::size_t a = 0; a < asking.size(); ++a) {
    cuts[asking[a]] = found[a];
    ties[asking[a]] = lines[asking[a]].taken - found[a].below;
  }
  std::vector<std::vector<Ranked>> heaps(n);  // max-heaps of the best cells left
  for (std::size_t r = 0; r < rows; ++r) {
    for (const std::size_t i : counted) {
      std::uint64_t k;
      if (!key(r, i, k)) continue;
      if (lines[i].taken > 0 && (k < cuts[i].key || (k == cuts[i].key && ties[i] > 0))) {
        if (k == cuts[i].key) --ties[i];
        drop(r, i);
        continue;
      }
      if (lines[i].keep == 0) continue;
      std::vector<Ranked>& heap = heaps[i];
      const Ranked cell{k, static_cast<std::uint32_t>(r)};
      if (heap.size() < lines[i].keep) {
        heap.push_back(cell);
        std::push_heap(heap.begin(), heap.end());
      } else if (cell < heap.front()) {
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = cell;
        std::push_heap(heap.begin(), heap.end());
      }
    }
  }
  for (const std::size_t i : counted) {
    std::sort_heap(heaps[i].begin(), heaps[i].end());
    next[i] = std::move(heaps[i]);
  }
}

}  // namespace velmora::core
