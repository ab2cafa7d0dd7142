// BLOCK. Each pass draws candidate rectangles until one fits the remaining count and
// holds neither the protected column nor a missing cell. A call near the end of its
// cells draws billions of candidates, so a candidate is made cheap: its words come
// from memory (block_draws.hpp), and the cells no block may take (the input's NaN,
// the blocks accepted so far and the protected column) are one bit grid in row
// order, read as a 64-bit window from any cell, so that a candidate's first row is
// one test, made without a branch on whether the candidate fits (which goes either
// way at random); only a candidate that fits and whose first row is open reads its
// other rows. Once both caps are far above the table's size (they wrap from 0 to no
// cap at all) the candidates no longer depend on the pass's state, and stretches of
// them are screened at once for the few that can matter. The matrix is written once,
// after the last pass.
#include "velmora/core/blocks.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/block_draws.hpp"
#include "velmora/core/grids.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::core {
namespace {

// The cells no block may cover, a bit a cell at r * cols + c, with a spare word past
// the end so that the 64 cells from any cell on are one window of two words.
class BlockedCells {
 public:
  BlockedCells(const DataMatrix& matrix, std::size_t protected_col) : cols_(matrix.cols) {
    const BitGrid missing = missing_cells(matrix);
    words_.assign(missing.word_count() + 1, 0);
    for (std::size_t j = 0; j < missing.word_count(); ++j) words_[j] = missing.word_at(j);
    for (std::size_t r = 0; r < matrix.rows; ++r) set(r * cols_ + protected_col, 1);
  }

  std::size_t count() const noexcept {
    std::size_t total = 0;
    for (const std::uint64_t w : words_) total += static_cast<std::size_t>(std::popcount(w));
    return total;
  }

  // Whether any of the w >= 1 cells of row r from column c on is blocked.
  bool any_in_row(std::size_t r, std::size_t c, std::size_t w) const noexcept {
    const std::size_t at = r * cols_ + c;
    if (w <= 64) [[likely]]
      return (window(at) & low_bits(w)) != 0;
    for (std::size_t o = 0; o < w; o += 64)
      if (window(at + o) & low_bits(std::min<std::size_t>(64, w - o))) return true;
    return false;
  }
  // Whether any row of b but its first holds a blocked cell.
  bool any_below_first(const Block& b) const noexcept {
    for (std::size_t r = b.y0 + 1; r < b.y0 + b.h; ++r)
      if (any_in_row(r, b.x0, b.w)) return true;
    return false;
  }

  void take(const Block& b) noexcept {
    for (std::size_t r = b.y0; r < b.y0 + b.h; ++r) set(r * cols_ + b.x0, b.w);
  }

 private:
  static std::uint64_t low_bits(std::size_t w) noexcept {
    return w >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << w) - 1;
  }
  // Cells at .. at + 63 as the bits of one value, the first lowest.
  std::uint64_t window(std::size_t at) const noexcept {
    const std::size_t j = at / 64, s = at % 64;
    return (words_[j] >> s) | ((words_[j + 1] << 1) << (63 - s));  // two shifts: s == 0 takes nothing from j + 1
  }
  // Blocks the w cells from cell `at` on.
  void set(std::size_t at, std::size_t w) noexcept {
    for (const std::size_t end = at + w; at < end;) {
      const std::size_t s = at % 64, take = std::min<std::size_t>(64 - s, end - at);
      words_[at / 64] |= low_bits(take) << s;
      at += take;
    }
  }

  std::size_t cols_;
  std::vector<std::uint64_t> words_;
};

// One pass: candidates drawn until one is placed, or the valve.
class BlockPass {
 public:
  BlockPass(const BlockMode& mode, std::uint32_t rows, std::uint32_t cols, std::uint32_t rem,
            const BlockedCells& blocked)
      : rows_(rows), cols_(cols), rem_(rem), blocked_(blocked),
        caps_{saturate_u32(static_cast<double>(cols) * mode.max_width),
              saturate_u32(static_cast<double>(rows) * mode.max_height) - 1} {}  // the first attempt lowers it too

  // The block placed, or false after `draw_limit` draws.
  bool run(CandidateWords& words, std::uint64_t draw_limit, Block& b) {
    for (std::uint64_t draws = 0; draws < draw_limit;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kScreen, draw_limit - draws));
      const std::uint32_t* w = words.ensure(4 * count + kCandidateWords);
      const Stretch s = uncapped() ? screened(w, count, b) : capped(w, count, b);
      words.took(s.took);
      draws += s.drawn;
      if (s.placed) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kScreen = 256;  // candidates screened at a time

  // Whether no cap can bind in the next kScreen attempts.
  bool uncapped() const noexcept {
    return std::uint64_t{caps_.width} >= std::uint64_t{cols_} + kScreen &&
           std::uint64_t{caps_.height} >= std::uint64_t{rows_} + kScreen;
  }

  // What a stretch of candidates came to: how many were drawn, the words they took,
  // and whether the last was placed. A stretch ends early at a placed candidate and
  // at one that took a second word (the later candidates' words then move).
  struct Stretch {
    std::size_t drawn, took;
    bool placed;
  };

  // Candidates i < count from words w + 4 i, with the caps as they go.
  Stretch capped(const std::uint32_t* w, std::size_t count, Block& b) noexcept {
    for (std::size_t i = 0; i < count; ++i)
      if (const std::optional<Stretch> s = attempt(w, i, b)) return *s;
    return {count, 4 * count, false};
  }

  // The same without caps: the screen passes over the candidates that fit nothing,
  // and only the others are drawn one by one.
  Stretch screened(const std::uint32_t* w, std::size_t count, Block& b) noexcept {
    std::uint64_t bits[kScreen / 64];
    screen_uncapped(w, count, cols_, rows_, rem_, bits);
    for (std::size_t j = 0; j < kScreen / 64; ++j)
      for (std::uint64_t m = bits[j]; m != 0; m &= m - 1)
        if (const std::optional<Stretch> s = attempt(w, 64 * j + static_cast<std::size_t>(std::countr_zero(m)), b))
          return *s;
    return {count, 4 * count, false};
  }

  // Candidate i of a stretch from words w + 4 i, tried: where the stretch ends if it
  // ends there. The candidate is drawn at fixed places, and again word by word in the
  // rare case that one of its indices takes a second word.
  [[gnu::always_inline]] std::optional<Stretch> attempt(const std::uint32_t* w, std::size_t i, Block& b) noexcept {
    if (!draw_fixed(w + 4 * i, cols_, rows_, caps_, b)) [[unlikely]] {
      const std::size_t used = draw_candidate(w + 4 * i, cols_, rows_, caps_, b);
      return Stretch{i + 1, 4 * i + used, tried(b)};
    }
    if (tried(b)) return Stretch{i + 1, 4 * i + 4, true};
    return std::nullopt;
  }

  // The candidate as an attempt, if it fits: true when it is placed; a rejected
  // attempt lowers both caps (the width cap after it, the height cap as the next
  // attempt starts).
  bool tried(const Block& b) noexcept {
    const bool fits = b.w * b.h <= rem_;
    const bool first_row_open = !blocked_.any_in_row(b.y0, b.x0, b.w);
    if (fits & first_row_open && (b.h == 1 || !blocked_.any_below_first(b))) return true;
    caps_.width -= fits;
    caps_.height -= fits;
    return false;
  }

  std::uint32_t rows_, cols_, rem_;
  const BlockedCells& blocked_;
  BlockCaps caps_;
};

}  // namespace

Status block_passes(const BlockMode& mode, DataMatrix& matrix, std::size_t protected_col, std::uint32_t n,
                    Rng& rng, std::uint64_t draw_limit) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const std::uint32_t rows32 = draw_range(rows), cols32 = draw_range(cols);
  BlockedCells blocked(matrix, protected_col);
  const std::size_t available = rows * cols - blocked.count();
  if (n > available) return cannot_drop(n, available);

  CandidateWords words(rng);
  std::vector<Block> accepted;
  std::uint32_t dropped = 0;
  while (dropped < n) {
    const std::uint32_t rem = n - dropped;
    Block b{};
    if (!BlockPass(mode, rows32, cols32, rem, blocked).run(words, draw_limit, b)) {
      words.finish();
      return Status::runtime_error("BLOCK pattern: no block could be placed after " + std::to_string(draw_limit) +
                                   " candidate draws in one pass (" + std::to_string(rem) + " cells still to drop)");
    }
    blocked.take(b);
    accepted.push_back(b);
    dropped += static_cast<std::uint32_t>(b.w * b.h);
  }
  words.finish();

  double* cells = matrix.data();
  const auto fill = [&](std::size_t i) {
    const Block& b = accepted[i];
    for (std::size_t r = b.y0; r < b.y0 + b.h; ++r) std::fill_n(cells + r * cols + b.x0, b.w, kMissing);
  };
  parallel_for_dynamic(accepted.size(), Work{n}, fill);
  return {};
}

}  // namespace velmora::core
