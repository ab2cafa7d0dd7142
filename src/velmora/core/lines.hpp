// What both generators do with the lines they take cells from (an MNAR column, a MAR
// pair of target and predictor): the ordering of a value mode, the rounds in which
// every line loses a cell, bands of lines read together, the lines' selectors (and
// the GM columns' distributions beside them), the holes of a line kept as bits, the
// switch to taking GM lines one at a time, and the fault of a NaN sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "velmora/core/distributions.hpp"
#include "velmora/core/gauss.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/radix.hpp"
#include "velmora/core/selector.hpp"

namespace velmora::core {

// The ordering by which a value mode (GM, MAX, MIN) picks its cells; faults for the
// patterns, which pick none by value.
Ordering ordering_of(const Mode& mode);

// The fault of a GM call that draws a NaN sample (from a distribution whose mean or
// scale is NaN), raised where the plain loop raises it.
[[noreturn]] void nan_sample();

// The rounds (MNAR's passes, MAR's iterations) in which every line takes part, while
// at least one cell per line is still owed: each round takes one cell from every line
// that has one left, so the lines' eligible counts alone decide them.
struct FullRounds {
  std::uint64_t rounds = 0;  // rounds made
  std::uint64_t owed = 0;    // cells still owed after them
  bool stalled = false;      // a round found no line with a cell left, and stopped there
};

// The full rounds of lines with `counts` eligible cells that owe `total` cells.
FullRounds full_rounds(const std::vector<std::size_t>& counts, std::uint64_t total);

// Lines go in bands of up to `widest`, so that the table is read row by row once per
// band; narrower when that keeps every thread busy.
inline std::size_t band_width(std::size_t lines, std::size_t widest) noexcept {
  return std::clamp<std::size_t>(lines / static_cast<std::size_t>(max_threads()), 1, widest);
}

// body(first, count) for each band [first, first + count) of `lines` lines, bands of
// band_width(lines, widest), on the workers.
template <class Body>
void for_bands(std::size_t lines, std::size_t widest, Work work, Body&& body) {
  const std::size_t width = band_width(lines, widest), bands = (lines + width - 1) / width;
  parallel_for_dynamic(bands, work, [&](std::size_t band) {
    const std::size_t first = band * width;
    body(first, std::min(width, lines - first));
  });
}

// The eligible rows and their keys of `count` lines, read row by row once for all:
// key(r, j, k) says whether line j has row r and writes the row's key to k, as the
// keys of take_best do (ranked.hpp); other(j, k) sees each row a line has not, with
// whatever key(r, j, k) wrote to k (0 when nothing).
struct LineKeys {
  std::vector<BulkVector<std::uint32_t>> rows;
  std::vector<BulkVector<std::uint64_t>> keys;

  template <class Key, class Other>
  LineKeys(std::size_t row_count, std::size_t count, Key&& key, Other&& other) : rows(count), keys(count) {
    for (std::size_t j = 0; j < count; ++j) {
      rows[j].reserve(row_count);
      keys[j].reserve(row_count);
    }
    for (std::size_t r = 0; r < row_count; ++r) {
      for (std::size_t j = 0; j < count; ++j) {
        std::uint64_t k = 0;
        if (key(r, j, k)) {
          rows[j].push_back(static_cast<std::uint32_t>(r));
          keys[j].push_back(k);
        } else {
          other(j, k);
        }
      }
    }
  }

  // Line j's selector; its rows and keys are handed over. `in_place` sorts them
  // without a second copy of the keys.
  RowSelector selector(Ordering ordering, std::size_t row_count, std::size_t j, bool in_place) {
    return RowSelector::from_keys(ordering, row_count, std::move(rows[j]), std::move(keys[j]), in_place);
  }
};

// The selectors of `count` lines into out[0, count), as LineKeys gathers them; the keys
// are RowSelector::sort_key of the rows' values in `ordering`.
template <class Key>
void build_line_selectors(Ordering ordering, std::size_t row_count, std::size_t count, Key&& key, RowSelector* out,
                          bool in_place) {
  LineKeys lines(row_count, count, key, [](std::size_t, std::uint64_t) {});
  for (std::size_t j = 0; j < count; ++j) out[j] = lines.selector(ordering, row_count, j, in_place);
}

// GM columns: the selectors (out[0, count)) and distributions (dists[0, count)) of
// `count` columns whose key(r, j, k) writes the totalOrder key of every row's value,
// eligible or not. A distribution's order statistics come from the selector's sorted
// keys and the few other rows' keys (the centre at rank k, scale from `var`, as
// get_distribution makes it): each column is sorted once.
template <class Key>
void build_nearest_columns(std::size_t row_count, std::size_t count, Key&& key, std::size_t k, double var,
                           RowSelector* out, Gauss* dists, bool in_place) {
  std::vector<BulkVector<std::uint64_t>> others(count);
  LineKeys lines(row_count, count, key, [&](std::size_t j, std::uint64_t other) { others[j].push_back(other); });
  for (std::size_t j = 0; j < count; ++j) {
    out[j] = lines.selector(Ordering::Nearest, row_count, j, in_place);
    sort_keys(others[j]);
    const BulkVector<std::uint64_t>& sorted = out[j].sorted_keys();
    dists[j] = gauss_of_sorted(sorted.data(), sorted.size(), others[j].data(), others[j].size(), k, var);
  }
}

// A line's holes while the table is still to be made: a bit per row.
using HoleBits = std::vector<std::uint64_t>;

inline HoleBits hole_bits(std::size_t rows) { return HoleBits((rows + 63) / 64, 0); }

inline void set_hole(HoleBits& bits, std::size_t row) noexcept { bits[row >> 6] |= std::uint64_t{1} << (row & 63); }

// Whether GM takes its lines one at a time (holding one line's selector per worker
// instead of every line's) on a table of `cells` cells: from 2^18 cells on.
bool gm_by_line(std::size_t cells) noexcept;

// Moves that bound to `cells` (tests lower it); returns the bound it replaces.
std::size_t gm_by_line_from(std::size_t cells) noexcept;

}  // namespace velmora::core
