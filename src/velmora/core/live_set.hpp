// LiveSet: positions 0 .. size - 1, each holding a row, of which some are live. A bit
// per position says which; a segment tree over 64-position blocks keeps the lowest
// live row of each block, so that the next or previous live position and the lowest
// live row of a position range take logarithmic time, as does erasing a position.
//
// The queries run for every sample of a selection, so they are inline here. Nothing
// throws except std::bad_alloc while building.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmora/core/matrix.hpp"

namespace velmora::core {

class LiveSet {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no row
  static constexpr std::size_t kNpos = std::numeric_limits<std::size_t>::max();  // no position

  LiveSet() = default;
  // Every position live, position p holding rows[p] (any rows below kNone).
  explicit LiveSet(BulkVector<std::uint32_t> rows);

  std::size_t size() const noexcept { return size_; }
  std::uint32_t row(std::size_t pos) const noexcept { return rows_[pos]; }
  const std::uint32_t* rows() const noexcept { return rows_.data(); }
  bool live(std::size_t pos) const noexcept { return (bits_[pos >> 6] >> (pos & 63)) & 1; }

  // First live position >= pos, or size().
  std::size_t next(std::size_t pos) const noexcept {
    if (pos >= size_) return size_;
    std::size_t w = pos >> 6;
    const std::uint64_t bits = bits_[w] & (~std::uint64_t{0} << (pos & 63));
    if (bits) return (w << 6) + static_cast<std::size_t>(std::countr_zero(bits));
    // First non-empty block after w: climb while every block to the right in the
    // subtree is empty, then descend to the leftmost non-empty leaf.
    std::size_t i = leaves_ + w;
    for (;;) {
      if (i == 1) return size_;
      if ((i & 1) == 0 && tree_[i + 1] != kNone) {
        ++i;
        break;
      }
      i >>= 1;
    }
    while (i < leaves_) {
      i <<= 1;
      if (tree_[i] == kNone) ++i;
    }
    w = i - leaves_;
    return (w << 6) + static_cast<std::size_t>(std::countr_zero(bits_[w]));
  }

  // Last live position <= pos (any pos >= size() means the last one), or kNpos.
  std::size_t prev(std::size_t pos) const noexcept {
    if (pos == kNpos || size_ == 0) return kNpos;
    if (pos >= size_) pos = size_ - 1;
    std::size_t w = pos >> 6;
    const std::uint64_t bits = bits_[w] & (~std::uint64_t{0} >> (63 - (pos & 63)));
    if (bits) return (w << 6) + 63 - static_cast<std::size_t>(std::countl_zero(bits));
    std::size_t i = leaves_ + w;
    for (;;) {
      if (i == 1) return kNpos;
      if ((i & 1) == 1 && tree_[i - 1] != kNone) {
        --i;
        break;
      }
      i >>= 1;
    }
    while (i < leaves_) {
      i = 2 * i + 1;
      if (tree_[i] == kNone) --i;
    }
    w = i - leaves_;
    return (w << 6) + 63 - static_cast<std::size_t>(std::countl_zero(bits_[w]));
  }

  // The lowest row at a live position of [first, last] (first <= last < size()), or kNone.
  std::uint32_t min_row(std::size_t first, std::size_t last) const noexcept {
    const std::size_t wf = first >> 6, wl = last >> 6;
    const std::uint64_t from_first = ~std::uint64_t{0} << (first & 63);
    const std::uint64_t to_last = ~std::uint64_t{0} >> (63 - (last & 63));
    if (wf == wl) return min_row_of(wf, bits_[wf] & from_first & to_last, kNone);
    std::uint32_t m = min_row_of(wf, bits_[wf] & from_first, kNone);
    m = min_row_of(wl, bits_[wl] & to_last, m);
    // Whole blocks strictly between, from the tree (half-open leaf range).
    for (std::size_t l = leaves_ + wf + 1, r = leaves_ + wl; l < r; l >>= 1, r >>= 1) {
      if (l & 1) m = std::min(m, tree_[l++]);
      if (r & 1) m = std::min(m, tree_[--r]);
    }
    return m;
  }

  // The live position `pos` dies.
  void erase(std::size_t pos) noexcept {
    bits_[pos >> 6] &= ~(std::uint64_t{1} << (pos & 63));
    refresh_block(pos >> 6, rows_[pos]);
  }

 private:
  // min(m, the rows at the positions of block w whose bits are set in `bits`).
  std::uint32_t min_row_of(std::size_t w, std::uint64_t bits, std::uint32_t m) const noexcept {
    while (bits) {
      m = std::min(m, rows_[(w << 6) + static_cast<std::size_t>(std::countr_zero(bits))]);
      bits &= bits - 1;
    }
    return m;
  }

  // Called after a position of `block` died; `gone` is its row. The block's minimum
  // changes only when it was that row.
  void refresh_block(std::size_t block, std::uint32_t gone) noexcept {
    std::size_t i = leaves_ + block;
    if (gone != tree_[i]) return;
    tree_[i] = min_row_of(block, bits_[block], kNone);
    for (i >>= 1; i >= 1; i >>= 1) {
      const std::uint32_t v = std::min(tree_[2 * i], tree_[2 * i + 1]);
      if (tree_[i] == v) break;
      tree_[i] = v;
    }
  }

  std::size_t size_ = 0;
  BulkVector<std::uint32_t> rows_;    // row per position
  std::vector<std::uint64_t> bits_;   // one bit per position, set while live
  std::size_t leaves_ = 1;            // power of two >= number of blocks
  std::vector<std::uint32_t> tree_;   // min live row; leaves at [leaves_, 2 * leaves_)
};

}  // namespace velmora::core
