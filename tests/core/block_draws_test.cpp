// The BLOCK candidates' draws against the generator's own: a candidate drawn from
// words in memory equals the four uniform_index draws of the literal loop (second
// words and caps that wrap included), the screen of a stretch without caps marks
// exactly the candidates that take a second word or fit, and the words made ahead
// are the stream's, with the generator left where the words taken end.
#include "velmora/core/block_draws.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "velmora/core/rng.hpp"

namespace {

using velmora::core::Block;
using velmora::core::BlockCaps;
using velmora::core::CandidateWords;
using velmora::core::Rng;

// The literal loop's draws of one candidate, and the words they took.
Block literal_candidate(Rng& rng, std::uint32_t cols, std::uint32_t rows, BlockCaps caps) {
  Block b{};
  b.x0 = rng.uniform_index(cols);
  b.y0 = rng.uniform_index(rows);
  const std::size_t bw = std::max<std::size_t>(1, std::min<std::size_t>(cols - b.x0, caps.width));
  b.w = 1 + rng.uniform_index(static_cast<std::uint32_t>(bw));
  const std::size_t bh = std::max<std::size_t>(1, std::min<std::size_t>(rows - b.y0, caps.height));
  b.h = 1 + rng.uniform_index(static_cast<std::uint32_t>(bh));
  return b;
}

bool same(const Block& a, const Block& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.w == b.w && a.h == b.h; }

// Bounds of every size, those near 2^32 taking a second word about every other draw.
const std::uint32_t kBounds[] = {1, 2, 3, 10, 1000, 70000, 0x80000001u, 0xFFFFFFF0u, 0xFFFFFFFFu};
// Caps: none at all, 0 (one cell), below and above the table's size.
const std::uint32_t kCaps[] = {0, 1, 2, 500, 0xFFFFFFFFu};

}  // namespace

TEST("block_draws: a candidate from words in memory is the literal loop's, second words and caps included") {
  Rng pick = Rng::from_seed(3);
  int second_words = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t cols = kBounds[pick.uniform_index(9)], rows = kBounds[pick.uniform_index(9)];
    const BlockCaps caps{kCaps[pick.uniform_index(5)], kCaps[pick.uniform_index(5)]};
    Rng rng = Rng::from_seed(pick.next_u64());
    std::uint32_t words[velmora::core::kCandidateWords];
    Rng copy = rng;
    copy.next_words(words, velmora::core::kCandidateWords);
    const std::uint64_t before = rng.word_position();
    const Block want = literal_candidate(rng, cols, rows, caps);
    Block got{};
    const std::size_t took = velmora::core::draw_candidate(words, cols, rows, caps, got);
    CHECK(same(got, want));
    CHECK_EQ(took, static_cast<std::size_t>(rng.word_position() - before));
    second_words += took > 4;
  }
  CHECK(second_words > 1000);
}

TEST("block_draws: the screen marks the candidates that take a second word or fit, on every stretch") {
  // The literal predicate: candidate i drawn without caps from words 4 i .. 4 i + 3
  // (a second word is then a mark, whatever it would have drawn).
  const auto marked = [](const std::uint32_t* w, std::uint32_t cols, std::uint32_t rows, std::uint32_t rem) {
    std::uint32_t words[8] = {w[0], w[1], w[2], w[3], 0, 0, 0, 0};
    Block b{};
    const BlockCaps none{0xFFFFFFFFu, 0xFFFFFFFFu};
    if (velmora::core::draw_candidate(words, cols, rows, none, b) > 4) return true;
    return std::uint64_t{b.w} * b.h <= rem;
  };
  Rng pick = Rng::from_seed(12);
  std::vector<std::uint32_t> words(4 * 256);
  const std::uint32_t rems[] = {0, 1, 5, 300, 70000, 0xFFFFFFFFu};
  const std::size_t counts[] = {256, 255, 8, 7, 1, 0, 100};
  for (int t = 0; t < 600; ++t) {
    const std::uint32_t cols = kBounds[pick.uniform_index(9)], rows = kBounds[pick.uniform_index(9)];
    const std::uint32_t rem = rems[pick.uniform_index(6)];
    const std::size_t count = counts[pick.uniform_index(7)];
    pick.next_words(words.data(), words.size());
    std::uint64_t bits[4];
    velmora::core::screen_uncapped(words.data(), count, cols, rows, rem, bits);
    for (std::size_t i = 0; i < 256; ++i) {
      const bool want = i < count && marked(words.data() + 4 * i, cols, rows, rem);
      if (((bits[i / 64] >> (i % 64)) & 1) != want) {
        CHECK_EQ("candidate " + std::to_string(i) + " of " + std::to_string(count) + ", " + std::to_string(cols) +
                     " x " + std::to_string(rows) + ", rem " + std::to_string(rem),
                 std::string(want ? "marked" : "not marked"));
      }
    }
  }
}

TEST("block_draws: the words made ahead are the stream's, and the generator ends past the last taken") {
  Rng rng = Rng::from_seed(44);
  (void)rng.next_u32();  // an odd place: not at a block's start
  Rng literal = rng;
  CandidateWords words(rng);
  Rng steps = Rng::from_seed(45);
  for (int i = 0; i < 3000; ++i) {
    const std::size_t need = 1 + steps.uniform_index(CandidateWords::kMost);
    const std::uint32_t* w = words.ensure(need);
    bool equal = true;
    Rng at = literal;
    for (std::size_t k = 0; k < need; ++k) equal &= w[k] == at.next_u32();
    CHECK(equal);
    const std::size_t take = steps.uniform_index(static_cast<std::uint32_t>(need + 1));
    for (std::size_t k = 0; k < take; ++k) (void)literal.next_u32();
    words.took(take);
  }
  words.finish();
  CHECK_EQ(rng.word_position(), literal.word_position());
  CHECK_EQ(rng.next_u64(), literal.next_u64());
}
