// The nearest free cell of a growing blob: a search over the square rings of growing
// radius around a drawn cell, in ring order, that skips the rings which cannot hold a
// free cell. A blob only grows, so the radius found from one cell, less the distance
// to it, bounds every later search from near it; per 8 x 8 tile an anchor keeps the
// search that found the largest radius, and a search starts at the best bound of the
// anchors around its own tile. The scans of a ring's rows and sides are the caller's
// (`Lines`), so that each kind of blob grid answers them its own way.
//
// The search is inlined into the blob builder's loop over its attempts, and so is the
// bound's SSE2 form, which is why both live in this header; the AVX2 form is a call
// either way (ring_search.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velmora/core/grids.hpp"
#include "velmora/core/simd.hpp"

namespace velmora::core {

// The cell a ring search found; `row` is kNone when it found none.
struct RingCell {
  std::size_t row, col;
};

// The anchors of one blob's ring searches on a table of `rows` x `cols` cells: per
// 8 x 8 tile, the search from it that reached the largest radius.
class Anchors {
 public:
  Anchors(std::size_t rows, std::size_t cols)
      : avx2_(simd() == Simd::Avx2), kept_(cols >= kFrom), stride_((cols + kTile - 1) / kTile + kLeft + kRight),
        anchors_(kept_ ? ((rows + kTile - 1) / kTile + kUp + kDown) * stride_ : 0, 0) {}

  // A radius below which no ring around (row, col) holds a clear cell: 0 on a table
  // too narrow to keep anchors.
  std::size_t bound(std::size_t row, std::size_t col) const noexcept {
    if (!kept_) return 0;
#if defined(VELMORA_HAS_AVX2_PATH)
    if (avx2_) return bound_avx2(row, col);
#endif
    return bound_baseline(row, col);
  }

  // The search from (row, col) reached radius d: its tile's anchor keeps the larger.
  void record(std::size_t row, std::size_t col, std::size_t d) {
    if (!kept_) return;
    const std::size_t tile = anchor_at(row / kTile, col / kTile);
    std::uint32_t& anchor = anchors_[tile];
    if (d >= (anchor >> 6)) {
      if (anchor == 0) touched_.push_back(tile);
      const auto radius = static_cast<std::uint32_t>(std::min<std::size_t>(d, kMaxRadius));
      anchor = radius << 6 | static_cast<std::uint32_t>((row % kTile) << 3 | col % kTile);
    }
  }

  // Back to no anchors, in time proportional to the tiles searched from since.
  void clear() noexcept {
    for (const std::size_t t : touched_) anchors_[t] = 0;
    touched_.clear();
  }

 private:
  static constexpr std::size_t kTile = 8;
  // An anchor packs its radius (saturated: a smaller radius is still a bound) with
  // the searched cell's place in its tile; 0 when the tile has no search yet.
  static constexpr std::uint32_t kMaxRadius = (std::uint32_t{1} << 26) - 1;
  // A search asks the anchors of the tiles kUp above to kDown below its own and kLeft
  // left to kRight right of it. The anchor grid has that margin of empty anchors
  // around the table, so the window is never cut.
  static constexpr std::size_t kUp = 1, kDown = 1, kLeft = 3, kRight = 4, kRows = kUp + 1 + kDown;
  // A search ends at radius cols - 1, so on a narrow table the bound saves a few
  // short rings at most, while the anchors (with their margin) would take more memory
  // than the blob's grids.
  static constexpr std::size_t kFrom = 16;

  // Index of the anchor of tile (tr, tc); the window around it starts kUp rows and
  // kLeft anchors before, at tr * stride_ + tc.
  std::size_t anchor_at(std::size_t tr, std::size_t tc) const noexcept { return (tr + kUp) * stride_ + tc + kLeft; }
  const std::uint32_t* window(std::size_t row, std::size_t col) const noexcept {
    return anchors_.data() + (row / kTile) * stride_ + col / kTile;
  }

  // The bound: a radius d found from a cell p bounds every later search from q by
  // d - |p - q| (Chebyshev distance); the best over the window's anchors. Only
  // differences within the window enter, so the arithmetic stays small.
  std::size_t bound_baseline(std::size_t row, std::size_t col) const noexcept {
    const std::uint32_t* const w = window(row, col);
    const int r_in = static_cast<int>(row % kTile), c_in = static_cast<int>(col % kTile);
#if defined(__SSE2__)
    static_assert(kLeft + 1 + kRight == 8, "two vectors of anchors per window row");
    const auto abs32 = [](__m128i x) {
      const __m128i sign = _mm_srai_epi32(x, 31);
      return _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
    };
    const __m128i seven = _mm_set1_epi32(7);
    const __m128i left_cols = _mm_setr_epi32(-24 - c_in, -16 - c_in, -8 - c_in, -c_in);
    const __m128i right_cols = _mm_add_epi32(left_cols, _mm_set1_epi32(32));
    __m128i best = _mm_setzero_si128();
    for (std::size_t k = 0; k < kRows; ++k) {
      const __m128i row_off = _mm_set1_epi32((static_cast<int>(k) - static_cast<int>(kUp)) * 8 - r_in);
      for (int half = 0; half < 2; ++half) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * stride_ + 4 * half));
        const __m128i dr = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(p, 3), seven), row_off);
        const __m128i dc = _mm_add_epi32(_mm_and_si128(p, seven), half ? right_cols : left_cols);
        // Both distances are below 2^15, so a 16-bit maximum is the 32-bit one.
        const __m128i bound = _mm_sub_epi32(_mm_srli_epi32(p, 6), _mm_max_epi16(abs32(dr), abs32(dc)));
        const __m128i more = _mm_cmpgt_epi32(bound, best);
        best = _mm_or_si128(_mm_and_si128(more, bound), _mm_andnot_si128(more, best));
      }
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
    return static_cast<std::size_t>(std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3])));
#else
    std::int64_t best = 0;
    for (std::size_t k = 0; k < kRows; ++k) {
      for (std::size_t j = 0; j < kLeft + 1 + kRight; ++j) {
        const std::uint32_t p = w[k * stride_ + j];
        const std::int64_t dr = (static_cast<std::int64_t>(k) - static_cast<std::int64_t>(kUp)) * 8 + ((p >> 3) & 7) - r_in;
        const std::int64_t dc = (static_cast<std::int64_t>(j) - static_cast<std::int64_t>(kLeft)) * 8 + (p & 7) - c_in;
        best = std::max(best, static_cast<std::int64_t>(p >> 6) - std::max(dr < 0 ? -dr : dr, dc < 0 ? -dc : dc));
      }
    }
    return static_cast<std::size_t>(best);
#endif
  }
#if defined(VELMORA_HAS_AVX2_PATH)
  // The same bound with AVX2: a window row of anchors is one vector.
  [[gnu::target("avx2")]] std::size_t bound_avx2(std::size_t row, std::size_t col) const noexcept;
#endif

  bool avx2_;
  bool kept_;           // else `anchors_` is empty and every search starts at radius 0
  std::size_t stride_;  // anchors from one tile row to the next, margins included
  std::vector<std::uint32_t> anchors_;
  std::vector<std::size_t> touched_;  // the anchors that are not 0
};

// The ring searches of one blob at a time on a table of `rows` x `cols` cells;
// clear() makes it ready for the next blob.
class RingSearch {
 public:
  static constexpr std::size_t kNone = BitGrid::kNone;

  RingSearch(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols), anchors_(rows, cols) {}

  // The first cell of the square rings of radius 0, 1, ..., cols - 1 around (row, col)
  // that `lines` reports clear, in ring order: rows top to bottom; the ring's top and
  // bottom rows left to right, the rows between them at its left and then its right
  // column. So: of the clear cells nearest by Chebyshev distance, the first in row
  // order. `lines` answers first_clear_in_row(r, lo, hi) (the first clear column of
  // row r in [lo, hi], or kNone) and first_clear_in_col(c, lo, hi) (the same for rows
  // of column c). What it reports clear may only shrink until clear() is called.
  template <class Lines>
  [[gnu::always_inline]] RingCell nearest(const Lines& lines, std::size_t row, std::size_t col) {
    std::size_t d = anchors_.bound(row, col);
    RingCell found{kNone, kNone};
    for (; d < cols_; ++d) {
      const std::size_t r_lo = row >= d ? row - d : 0, r_hi = std::min(row + d, rows_ - 1);
      const std::size_t c_lo = col >= d ? col - d : 0, c_hi = std::min(col + d, cols_ - 1);
      if (const std::size_t c = lines.first_clear_in_row(r_lo, c_lo, c_hi); c != kNone) {
        found = {r_lo, c};
        break;
      }
      if (r_hi == r_lo) continue;
      if (r_hi - r_lo >= 2) {
        const std::size_t a = lines.first_clear_in_col(c_lo, r_lo + 1, r_hi - 1);
        const std::size_t b = c_hi != c_lo ? lines.first_clear_in_col(c_hi, r_lo + 1, r_hi - 1) : kNone;
        if (a != kNone || b != kNone) {
          found = a <= b ? RingCell{a, c_lo} : RingCell{b, c_hi};
          break;
        }
      }
      if (const std::size_t c = lines.first_clear_in_row(r_hi, c_lo, c_hi); c != kNone) {
        found = {r_hi, c};
        break;
      }
    }
    // d is the radius of the cell found, or cols when there was none.
    anchors_.record(row, col, d);
    return found;
  }

  // A radius below which no ring around (row, col) holds a clear cell.
  std::size_t bound(std::size_t row, std::size_t col) const noexcept { return anchors_.bound(row, col); }

  // Back to holding nothing about the last blob.
  void clear() noexcept { anchors_.clear(); }

 private:
  std::size_t rows_, cols_;
  Anchors anchors_;
};

}  // namespace velmora::core
