// GM selections that read their samples at their places in the stream: the rows that
// take_stream_samples chooses against a generator moved to each sample's words and a
// selector asked one sample at a time, in batches and beyond, and where it stops at a
// NaN sample; the search for a u1 drawn again, on planted words; and the walk past
// rounds of samples against the plain rounds.
#include "velmora/core/stream_samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <utility>
#include <vector>

#include "check.hpp"
#include "velmora/core/gauss.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/selector.hpp"

namespace {

using velmora::core::Gauss;
using velmora::core::kNoNanSample;
using velmora::core::Ordering;
using velmora::core::Rng;
using velmora::core::RowSelector;

const double kInf = std::numeric_limits<double>::infinity();

// Line `line` of `lines` from word `base` on: its sample j sits at base + 4 (j lines + line).
struct Line {
  std::uint64_t base;
  std::uint64_t lines, line;
  std::uint64_t first() const { return base + 4 * line; }
  std::uint64_t stride() const { return 4 * lines; }
};

// Sample j of the line, drawn by a generator moved to its words.
double literal_sample(const Rng& rng, const Line& l, const Gauss& g, std::size_t j) {
  Rng at = rng;
  at.seek_word(l.first() + j * l.stride());
  return g.sample(at);
}

// A Nearest selector over `rows` rows holding small integers (long ties), every third
// row left out.
RowSelector selector(Rng& values, std::size_t rows) {
  std::vector<std::uint32_t> eligible;
  std::vector<double> v;
  for (std::size_t r = 0; r < rows; ++r)
    if (r % 3 != 1) {
      eligible.push_back(static_cast<std::uint32_t>(r));
      v.push_back(static_cast<double>(values.uniform_index(static_cast<std::uint32_t>(rows / 8 + 1))));
    }
  return RowSelector(Ordering::Nearest, rows, std::move(eligible), v);
}

}  // namespace

TEST("stream_samples: the rows chosen are those of the samples at their places, one at a time") {
  // Short lines; a line longer than a batch (2^14 samples); more samples than live rows.
  const struct {
    std::size_t rows, take, read;
    Line line;
  } cases[] = {
      {40, 20, 20, {0, 1, 0}},
      {40, 20, 26, {37, 5, 3}},
      {60000, 39000, 39500, {1000, 3, 2}},
      {12, 30, 30, {16, 2, 1}},
  };
  Rng values = Rng::from_seed(4);
  for (const auto& c : cases) {
    const Rng rng = Rng::from_seed(c.rows + c.take);
    const Gauss g{static_cast<double>(c.rows) / 16, static_cast<double>(c.rows) / 40};
    CHECK(!velmora::core::u1_redrawn(rng, c.line.base, c.read * c.line.lines));
    RowSelector fast = selector(values, c.rows), slow = fast;
    std::vector<std::uint32_t> got;
    const std::size_t nan_at = velmora::core::take_stream_samples(
        rng, c.line.first(), c.line.stride(), g, c.take, c.read, fast,
        [&](const std::uint32_t* rows, std::size_t n) { got.insert(got.end(), rows, rows + n); });
    CHECK_EQ(nan_at, kNoNanSample);
    std::vector<std::uint32_t> want;
    for (std::size_t j = 0; j < c.take; ++j) {
      const auto row = slow.select(literal_sample(rng, c.line, g, j));
      want.push_back(row ? static_cast<std::uint32_t>(*row) : RowSelector::kNone);
      if (row) slow.erase(*row);
    }
    CHECK(got == want);
    CHECK_EQ(fast.live_count(), slow.live_count());
  }
}

TEST("stream_samples: a NaN sample stops the line at its place, taken or only read") {
  // Mean and scale +inf: a sample whose cosine is negative is inf - inf, NaN.
  const Gauss g{kInf, kInf};
  const Rng rng = Rng::from_seed(21);
  const Line line{64, 4, 1};
  std::size_t want = 0;
  while (!std::isnan(literal_sample(rng, line, g, want))) ++want;
  for (const std::size_t take : {std::size_t{0}, want, want + 1, std::size_t{100}}) {
    Rng values = Rng::from_seed(9);
    RowSelector sel = selector(values, 50);
    std::size_t chosen = 0;
    const std::size_t got = velmora::core::take_stream_samples(rng, line.first(), line.stride(), g, take, 100, sel,
                                                              [&](const std::uint32_t*, std::size_t n) { chosen += n; });
    CHECK_EQ(got, want);
    CHECK_EQ(chosen, std::size_t{0});  // the NaN sits in the first batch: nothing of it is taken
  }
}

namespace {

// A stream of words for first_redraw_in: those of a generator, with some words set.
struct PlantedStream {
  Rng base = Rng::from_seed(77);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> planted;  // (word, value)

  std::uint32_t word(std::uint64_t q) const {
    for (const auto& [at, v] : planted)
      if (at == q) return v;
    Rng at = base;
    at.seek_word(q);
    return at.next_u32();
  }
  void blocks(std::uint64_t block, std::uint32_t* out) const {
    for (std::uint64_t i = 0; i < 128; ++i) out[i] = word(16 * block + i);
  }
  // The plain search: sample m's u1 is words first + 4 m (low) and + 1 (high).
  std::uint64_t literal_first_redraw(std::uint64_t first, std::uint64_t count) const {
    for (std::uint64_t m = 0; m < count; ++m)
      if (Gauss::redraws(std::uint64_t{word(first + 4 * m + 1)} << 32 | word(first + 4 * m))) return m;
    return count;
  }
};

}  // namespace

TEST("stream_samples: first_redraw finds the first u1 of 0 among words of 0 that are not one") {
  // A u1 is drawn again when its 64-bit value is below 2^11. Words of 0 elsewhere (u2,
  // a u1's low word, a u1 whose low word is 2^11 or more) are none; a u1 may straddle
  // runs of eight blocks (128 words).
  const std::uint32_t kLow = 2047, kNotLow = 2048;
  const struct {
    const char* name;
    std::uint64_t first, count;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> planted;
  } cases[] = {
      {"none", 3, 500, {}},
      {"one", 16, 400, {{16 + 4 * 57, kLow}, {16 + 4 * 57 + 1, 0}}},
      {"one, u1 of 0", 5, 400, {{5 + 4 * 9, 0}, {5 + 4 * 9 + 1, 0}}},
      {"high word 0, low word 2^11", 5, 400, {{5 + 4 * 9, kNotLow}, {5 + 4 * 9 + 1, 0}}},
      {"u2 of 0", 5, 400, {{5 + 4 * 9 + 2, 0}, {5 + 4 * 9 + 3, 0}}},
      {"low word 0 only", 5, 400, {{5 + 4 * 9, 0}}},
      {"the earlier of two", 7, 900, {{7 + 4 * 300, 1}, {7 + 4 * 300 + 1, 0}, {7 + 4 * 40, 9}, {7 + 4 * 40 + 1, 0}}},
      {"across runs of blocks", 3, 900, {{127, 12}, {128, 0}}},  // 127 = 3 + 4 * 31
      {"after the last sample", 3, 100, {{3 + 4 * 100, 0}, {3 + 4 * 100 + 1, 0}}},
      {"before the first", 9, 100, {{5, 0}, {6, 0}, {7, 0}, {8, 0}}},
      {"at the first", 200, 60, {{200, 3}, {201, 0}}},
      {"none asked", 200, 0, {{200, 3}, {201, 0}}},
  };
  for (const auto& c : cases) {
    PlantedStream s;
    s.planted = c.planted;
    const std::uint64_t want = s.literal_first_redraw(c.first, c.count);
    const std::uint64_t got = velmora::core::first_redraw_in(
        [&](std::uint64_t block, std::uint32_t* out) { s.blocks(block, out); }, c.first, c.count);
    if (got != want) std::cerr << "case: " << c.name << "\n";
    CHECK_EQ(got, want);
  }
  // The stream's own search: no u1 of 0 in a long stretch (one in 2^53), in chunks.
  const Rng rng = Rng::from_seed(8);
  CHECK_EQ(velmora::core::first_redraw(rng, 11, 300000), std::uint64_t{300000});
}

namespace {

// The plain rounds: each line's sample drawn in turn; the round of the first NaN among
// the watched lines ends them. Returns the rounds before it, or `rounds`.
std::uint64_t literal_rounds(Rng& rng, const std::vector<Gauss>& lines, std::size_t watched, std::uint64_t rounds) {
  for (std::uint64_t j = 0; j < rounds; ++j) {
    bool nan = false;
    for (std::size_t k = 0; k < lines.size(); ++k) nan |= std::isnan(lines[k].sample(rng)) && k < watched;
    if (nan) return j;
  }
  return rounds;
}

}  // namespace

TEST("stream_samples: skip_rounds leaves the generator where the plain rounds do, NaN rounds included") {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Gauss finite{3.0, 2.0}, inf_inf{kInf, kInf}, nan_mean{kNaN, 1.0}, inf_scale{1.0, kInf},
      inf_huge{-kInf, 0x1.0p1021};
  const struct {
    const char* name;
    std::vector<Gauss> lines;
    std::size_t watched;
    std::uint64_t rounds;
  } cases[] = {
      {"no lines", {}, 0, 1000},
      {"finite lines", {finite, finite, finite}, 3, 7000},
      {"one line, many rounds", {finite}, 1, 70000},
      {"NaN soon (inf - inf)", {finite, inf_inf, finite}, 3, 5000},
      {"a NaN line not watched", {finite, finite, inf_inf}, 2, 3000},
      {"NaN mean: the first round", {finite, nan_mean}, 2, 100},
      {"infinite scale, finite mean", {inf_scale, finite}, 2, 3000},
      {"huge scale, infinite mean", {finite, inf_huge}, 2, 3000},
      {"no rounds", {inf_inf}, 1, 0},
  };
  // A redraw reported where there is none makes its round be drawn as written, which
  // must change nothing.
  const struct {
    const char* name;
    std::uint64_t every;  // a redraw reported about every this many samples searched; 0: the stream's own search
  } ways[] = {{"the stream's search", 0}, {"a redraw in each search", 1}, {"redraws far apart", 4001}};
  for (const auto& c : cases)
    for (const auto& way : ways) {
      Rng want_rng = Rng::from_seed(31), got_rng = want_rng;
      (void)want_rng.next_u32();  // an odd place in the stream
      (void)got_rng.next_u32();
      const std::uint64_t want = literal_rounds(want_rng, c.lines, c.watched, c.rounds);
      std::uint64_t searched = 0;
      const auto report = [&](std::uint64_t first, std::uint64_t count) {
        if (way.every == 0) return velmora::core::first_redraw(got_rng, first, count);
        const std::uint64_t next = way.every - 1 - searched % way.every;  // the next reported sample
        searched += std::min(count, next + 1);
        return std::min(count, next);
      };
      const std::uint64_t got = velmora::core::skip_rounds(got_rng, c.lines, c.watched, c.rounds, report);
      if (got != want || got_rng.word_position() != want_rng.word_position())
        std::cerr << "case: " << c.name << ", " << way.name << "\n";
      CHECK_EQ(got, want);
      CHECK_EQ(got_rng.word_position(), want_rng.word_position());
      CHECK_EQ(got_rng.next_u64(), want_rng.next_u64());
    }
}
