// Bit grids of table cells for the block and blob passes: one bit per cell, so that a
// test covers 64 cells of a line at a time. BitGrid is the plain grid (the missing
// cells of a table, the cells blocks have taken); OccupancyGrid adds an index of the
// full words, which lets the search for a free cell deep inside a blob skip what it
// holds; LineRuns follows, per line of such a grid, the run of set positions through
// one position, which answers a search that starts inside it without reading the grid.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmora/core/matrix.hpp"

namespace velmora::core {

// One bit per cell of a grid. A line of 64 positions or more starts at a word
// boundary; shorter lines are packed end to end, so that a narrow table's rows share
// words instead of spending one each. Positions are given per line either way.
class BitGrid {
 public:
  // What the searches return when there is no such position.
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  BitGrid() = default;
  BitGrid(std::size_t lines, std::size_t length)
      : line_bits_(length < 64 ? length : (length + 63) / 64 * 64), words_((lines * line_bits_ + 63) / 64, 0) {}

  bool test(std::size_t line, std::size_t i) const noexcept {
    const std::size_t p = at(line, i);
    return (words_[p / 64] >> (p % 64)) & 1u;
  }
  // Where position i of `line` lies among all the grid's positions, and the word that
  // holds it.
  std::size_t at(std::size_t line, std::size_t i) const noexcept { return line * line_bits_ + i; }
  const std::uint64_t* word(std::size_t line, std::size_t i) const noexcept { return &words_[at(line, i) / 64]; }
  // Word j of the grid, counting every line's words.
  std::uint64_t word_at(std::size_t j) const noexcept { return words_[j]; }
  // Sets position i of `line`; returns the word that holds it, as it is now.
  std::uint64_t set(std::size_t line, std::size_t i) noexcept {
    const std::size_t p = at(line, i);
    return words_[p / 64] |= std::uint64_t{1} << (p % 64);
  }
  // Word j of the grid (positions 64 j ... of a grid of one line), as one value.
  void set_word(std::size_t j, std::uint64_t bits) noexcept { words_[j] = bits; }
  void reset(std::size_t line, std::size_t i) noexcept {
    const std::size_t p = at(line, i);
    words_[p / 64] &= ~(std::uint64_t{1} << (p % 64));
  }
  void reset_all() noexcept { std::fill(words_.begin(), words_.end(), 0); }
  // Holds what `g`, a grid of the same shape, holds.
  void copy_from(const BitGrid& g) noexcept { std::copy(g.words_.begin(), g.words_.end(), words_.begin()); }

  // First clear position of `line` in [lo, hi], or kNone. Scans whole words up to the
  // one holding hi and checks the bound once, at the end.
  std::size_t first_clear(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const std::size_t base = at(line, 0), end = base + hi;
    std::size_t j = base + lo;
    std::uint64_t open = ~words_[j / 64] & bits_from(j);
    while (open == 0 && (j | 63) < end) {
      j = (j | 63) + 1;
      open = ~words_[j / 64];
    }
    const std::size_t k = (j & ~std::size_t{63}) + static_cast<std::size_t>(std::countr_zero(open));
    return open == 0 || k > end ? kNone : k - base;
  }

  // Last clear position of `line` in [lo, hi], or kNone; the mirror of first_clear.
  std::size_t last_clear(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const std::size_t base = at(line, 0), begin = base + lo;
    std::size_t j = base + hi;
    std::uint64_t open = ~words_[j / 64] & bits_upto(j);
    while (open == 0 && j / 64 > begin / 64) {
      j = (j & ~std::size_t{63}) - 1;
      open = ~words_[j / 64];
    }
    if (open == 0) return kNone;
    const std::size_t k = (j & ~std::size_t{63}) + 63 - static_cast<std::size_t>(std::countl_zero(open));
    return k < begin ? kNone : k - base;
  }

  // Whether `line` has a set position in [lo, hi].
  bool any_set(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const std::size_t a = at(line, lo), b = at(line, hi), first = a / 64, last = b / 64;
    if (first == last) return (words_[first] & bits_from(a) & bits_upto(b)) != 0;
    if (words_[first] & bits_from(a)) return true;
    for (std::size_t i = first + 1; i < last; ++i)
      if (words_[i]) return true;
    return (words_[last] & bits_upto(b)) != 0;
  }

  void set_span(std::size_t line, std::size_t lo, std::size_t hi) noexcept {
    const std::size_t a = at(line, lo), b = at(line, hi), first = a / 64, last = b / 64;
    if (first == last) {
      words_[first] |= bits_from(a) & bits_upto(b);
      return;
    }
    words_[first] |= bits_from(a);
    for (std::size_t i = first + 1; i < last; ++i) words_[i] = ~std::uint64_t{0};
    words_[last] |= bits_upto(b);
  }

  std::size_t count() const noexcept {
    std::size_t total = 0;
    for (const std::uint64_t w : words_) total += static_cast<std::size_t>(std::popcount(w));
    return total;
  }
  std::size_t word_count() const noexcept { return words_.size(); }

  // Calls f(line, i) for every set position, line by line, but those set in `except`
  // (a grid of the same shape) when given. A packed grid hands out its positions word
  // by word, carrying the line along rather than dividing.
  template <class F>
  void for_each_set(F&& f, const BitGrid* except = nullptr) const {
    if (line_bits_ == 0) return;
    std::size_t line = 0, base = 0;  // the line holding the position found, and where it starts
    for (std::size_t j = 0; j < words_.size(); ++j)
      for (std::uint64_t w = words_[j] & (except ? ~except->words_[j] : ~std::uint64_t{0}); w != 0; w &= w - 1) {
        const std::size_t p = j * 64 + static_cast<std::size_t>(std::countr_zero(w));
        while (p >= base + line_bits_) ++line, base += line_bits_;
        f(line, p - base);
      }
  }

  // The bits of a word from position b on, and up to position b included.
  static constexpr std::uint64_t bits_from(std::size_t b) noexcept { return ~std::uint64_t{0} << (b % 64); }
  static constexpr std::uint64_t bits_upto(std::size_t b) noexcept {
    return (b % 64 == 63) ? ~std::uint64_t{0} : (std::uint64_t{1} << (b % 64 + 1)) - 1;
  }

 private:
  std::size_t line_bits_ = 0;  // positions from one line's start to the next's
  std::vector<std::uint64_t> words_;
};

// A BitGrid of the cells a blob holds, plus a second one with a bit per word of the
// first that is set while the word is full. Deep inside a blob most words are full,
// so a search for a free cell reads the small index, 64 words to a bit, instead of
// the grid.
class OccupancyGrid {
 public:
  static constexpr std::size_t kNone = BitGrid::kNone;

  OccupancyGrid(std::size_t lines, std::size_t length)
      : lines_(lines), cells_(lines, length), full_(1, cells_.word_count()) {}

  bool test(std::size_t line, std::size_t i) const noexcept { return cells_.test(line, i); }
  const std::uint64_t* word(std::size_t line, std::size_t i) const noexcept { return cells_.word(line, i); }
  std::size_t word_count() const noexcept { return cells_.word_count(); }
  std::size_t lines() const noexcept { return lines_; }
  template <class F>
  void for_each_set(F&& f, const BitGrid* except = nullptr) const {
    cells_.for_each_set(f, except);
  }
  // Holds what `g` (a grid of the same shape) holds, and nothing else.
  void assign(const BitGrid& g) noexcept {
    cells_.copy_from(g);
    full_.reset_all();
    for (std::size_t j = 0; j < cells_.word_count(); ++j)
      if (cells_.word_at(j) == ~std::uint64_t{0}) full_.set(0, j);
  }

  void set(std::size_t line, std::size_t i) noexcept {
    if (cells_.set(line, i) == ~std::uint64_t{0}) full_.set(0, cells_.at(line, i) / 64);
  }
  void reset(std::size_t line, std::size_t i) noexcept {
    cells_.reset(line, i);
    full_.reset(0, cells_.at(line, i) / 64);
  }
  void reset_all() noexcept {
    cells_.reset_all();
    full_.reset_all();
  }

  std::size_t last_clear(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    return cells_.last_clear(line, lo, hi);
  }

  // First clear position of `line` in [lo, hi], or kNone. Reads the first word, then
  // finds the first word after it that is not full in the index and reads that one.
  std::size_t first_clear(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const std::size_t base = cells_.at(line, 0), a = base + lo, b = base + hi;
    const std::size_t first = a / 64, last = b / 64;
    std::uint64_t x = ~cells_.word_at(first) & BitGrid::bits_from(a);
    if (first == last) x &= BitGrid::bits_upto(b);
    if (x != 0) return first * 64 + static_cast<std::size_t>(std::countr_zero(x)) - base;
    if (first == last) return kNone;
    const std::size_t k = full_.first_clear(0, first + 1, last);
    if (k == kNone) return kNone;
    // Before `last` a word that is not full holds the answer: every such word lies
    // wholly inside the range (only a line's last word has bits past its length).
    x = ~cells_.word_at(k);
    if (k == last) x &= BitGrid::bits_upto(b);
    return x != 0 ? k * 64 + static_cast<std::size_t>(std::countr_zero(x)) - base : kNone;
  }

 private:
  std::size_t lines_;
  BitGrid cells_, full_;  // full_: one line, a position per word of cells_
};

// Per line of an OccupancyGrid, the run of set positions that holds one chosen
// position (for a blob: its centre), or none while that position is clear. Positions
// are only ever set while a blob grows, so a run only grows; the position just past
// its end stays clear until it is set, and then the run takes it in. So a search that
// starts inside the run is answered by two comparisons instead of a scan. Inside a
// dense blob most of the searches of a ring start in such a run.
class LineRuns {
 public:
  // Runs for `lines` lines of `length` positions, every one empty, following nothing.
  LineRuns(std::size_t lines, std::size_t length) : length_(length), runs_(lines, kEmpty) {}

  // Follows the runs through position `at` of every line of `g` from now on.
  void follow(const OccupancyGrid& g, std::size_t at) {
    at_ = at;
    for (std::size_t line = 0; line < runs_.size(); ++line)
      if (g.test(line, at)) runs_[line] = {first_of(g, line, at), last_of(g, line, at)};
  }
  bool following() const noexcept { return at_ != kNone; }
  // Back to empty runs that follow nothing.
  void clear() noexcept {
    if (at_ == kNone) return;
    std::fill(runs_.begin(), runs_.end(), kEmpty);
    at_ = kNone;
  }

  // First clear position of `line` of `g` in [lo, hi], or kNone. When lo lies in the
  // run, that is the position just past the run (clear, since the run takes in every
  // set position that touches it), with no look at the grid.
  std::size_t first_clear(const OccupancyGrid& g, std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const Run r = runs_[line];
    if (r.lo <= lo && lo <= r.hi) return r.hi < hi ? std::size_t{r.hi} + 1 : kNone;
    return g.first_clear(line, lo, hi);
  }

  // Position i of `line` has just been set in `g`: the run takes it in, with the set
  // positions beyond it, when it touches the run (or is the followed position).
  void grew(const OccupancyGrid& g, std::size_t line, std::size_t i) noexcept {
    Run& r = runs_[line];
    if (r.lo == kEmpty.lo) {
      if (i == at_) r = {first_of(g, line, i), last_of(g, line, i)};
    } else if (i == r.hi + std::size_t{1}) {
      r.hi = last_of(g, line, i);
    } else if (i + 1 == r.lo) {
      r.lo = first_of(g, line, i);
    }
  }

 private:
  struct Run {
    std::uint32_t lo, hi;
  };
  static constexpr std::size_t kNone = OccupancyGrid::kNone;
  // No position lies in it: lo is past every position.
  static constexpr Run kEmpty{std::numeric_limits<std::uint32_t>::max(), 0};

  // The first and the last position of the run of set positions of `line` that holds
  // position i (which is set).
  [[gnu::noinline]] static std::uint32_t first_of(const OccupancyGrid& g, std::size_t line, std::size_t i) noexcept {
    const std::size_t before = g.last_clear(line, 0, i);
    return static_cast<std::uint32_t>(before == kNone ? 0 : before + 1);
  }
  [[gnu::noinline]] std::uint32_t last_of(const OccupancyGrid& g, std::size_t line, std::size_t i) const noexcept {
    const std::size_t after = g.first_clear(line, i, length_ - 1);
    return static_cast<std::uint32_t>(after == kNone ? length_ - 1 : after - 1);
  }

  std::size_t length_;
  std::size_t at_ = kNone;
  std::vector<Run> runs_;
};

// The cells that are NaN in `matrix`, as one line of rows x cols positions, cell (r, c)
// at r * cols + c: a narrow table's rows share words (a line per row would spend a
// word on each), filled on the workers.
BitGrid missing_cells(const DataMatrix& matrix);

}  // namespace velmora::core
