// The candidate draws of the BLOCK passes. A call near the end of its cells draws
// billions of candidates, four indices each from the instance generator, so their
// words are made ahead in runs of blocks (CandidateWords) and a candidate is drawn
// from memory. An index takes a second word one time in 2^32 / n; as long as none
// does, candidate i of a stretch reads words 4 i .. 4 i + 3 of it, and a stretch
// drawn without caps can be screened candidate by candidate without a branch for
// the few that can matter (screen_uncapped).
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/core/rng.hpp"

namespace velmora::core {

struct Block {
  std::size_t y0, x0, h, w;
};

// The caps of a pass's candidates: the width cap falls after each rejected attempt,
// the height cap as each attempt starts; either wraps from 0 to no cap at all.
struct BlockCaps {
  std::uint32_t width, height;
};

// The instance generator's words from its place on, made ahead in runs of eight
// blocks; finish() moves the generator to just past the last word taken, where
// drawing the words one by one would have left it.
class CandidateWords {
 public:
  explicit CandidateWords(Rng& rng);

  // The next words, at least `need` (at most kMost) of them.
  const std::uint32_t* ensure(std::size_t need) noexcept {
    if (next_ + need > end_) [[unlikely]]
      refill();
    return buffer_ + (next_ - start_);
  }
  void took(std::uint64_t words) noexcept { next_ += words; }
  void finish() { rng_.seek_word(next_); }

  static constexpr std::size_t kMost = 1040;

 private:
  static constexpr std::size_t kWords = 4096;  // a multiple of 128 above 2 kMost

  void refill() noexcept;

  Rng& rng_;
  std::uint64_t next_, start_, end_;  // stream positions of the next word, of buffer_[0], and past the last made
  alignas(64) std::uint32_t buffer_[kWords + 128];
};

// The words a candidate takes at most: four indices of up to two words each.
inline constexpr std::size_t kCandidateWords = 8;

// Draws one candidate from the words at w as the literal loop does (x0 over the
// columns, y0 over the rows, then the width and the height within the caps and the
// table's edge); returns the number of words it took.
std::size_t draw_candidate(const std::uint32_t* w, std::uint32_t cols, std::uint32_t rows, const BlockCaps& caps,
                           Block& b) noexcept;

// The candidate at words v drawn at fixed places, one word an index, into b: true
// when that is the candidate draw_candidate draws (no index takes a second word),
// else b is not it. Without a branch on the words, so that candidates overlap.
[[gnu::always_inline]] inline bool draw_fixed(const std::uint32_t* v, std::uint32_t cols, std::uint32_t rows,
                                              const BlockCaps& caps, Block& b) noexcept {
  const auto second_word = [](std::uint64_t product, std::uint32_t n) {
    return static_cast<std::uint32_t>(product) > 0u - n;  // Canon's method would read one more word
  };
  const std::uint64_t px = std::uint64_t{cols} * v[0], py = std::uint64_t{rows} * v[1];
  const auto x0 = static_cast<std::uint32_t>(px >> 32), y0 = static_cast<std::uint32_t>(py >> 32);
  const std::uint32_t mw = cols - x0 < caps.width ? cols - x0 : caps.width;
  const std::uint32_t mh = rows - y0 < caps.height ? rows - y0 : caps.height;
  const std::uint32_t bw = mw | (mw == 0), bh = mh | (mh == 0);  // at least 1
  const std::uint64_t pw = std::uint64_t{bw} * v[2], ph = std::uint64_t{bh} * v[3];
  b = {y0, x0, 1 + static_cast<std::size_t>(ph >> 32), 1 + static_cast<std::size_t>(pw >> 32)};
  return !(second_word(px, cols) | second_word(py, rows) | second_word(pw, bw) | second_word(ph, bh));
}

// Candidates screened without caps (widths up to the table's right edge, heights to
// its bottom), candidate i from words 4 i .. 4 i + 3 of w, for i < count (<= 256):
// bit i of out[i / 64] is set when one of its indices would take a second word (and
// so the words of the later ones move) or when it fits `rem` cells; the others are
// draws that change nothing but the count. Bits past count are clear.
void screen_uncapped(const std::uint32_t* w, std::size_t count, std::uint32_t cols, std::uint32_t rows,
                     std::uint32_t rem, std::uint64_t* out) noexcept;

}  // namespace velmora::core
