// GM selections that read their samples at their places in the generator's stream,
// for callers that take one line (an MNAR column, a MAR pair) from start to end at a
// time and so hold one line's selector instead of every line's.
//
// A sample reads two 64-bit values unless its u1 is 0 and is drawn again (one time
// in 2^53). Where every sample of a stretch of the stream reads exactly four words,
// line k's sample of round j (a pass, an iteration) with `lines` samples a round
// sits at words first + 4 (j lines + k); u1_redrawn says whether that holds. The
// same places let a call that gives up walk past the rounds it would still have
// drawn (skip_rounds) without computing the samples whose values cannot matter.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmora/core/gauss.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/selector.hpp"

namespace velmora::core {

// Whether any of `count` samples from word `first` of rng's stream on, four words
// each, has a u1 of 0 that would be drawn again.
bool u1_redrawn(const Rng& rng, std::uint64_t first, std::uint64_t count);

// The first of `count` samples from word `first` of rng's stream on, four words each,
// whose u1 would be drawn again, or `count` when none would.
std::uint64_t first_redraw(const Rng& rng, std::uint64_t first, std::uint64_t count);

// first_redraw over the words that blocks(c, out) gives: the 128 words of the eight
// 16-word blocks from block c on (the stream's, or a test's). A u1 drawn again is a
// value below 2^11, so its high word is 0: each run of blocks is first searched for
// a word of 0 (one in 2^25 runs holds one), and only such a run for the u1 itself.
template <class Blocks>
std::uint64_t first_redraw_in(Blocks&& blocks, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t end = first + 4 * count;  // the samples' words are [first, end)
  std::uint32_t words[128];
  std::uint32_t before = 1;  // the word before the run (its last one), where a u1's low word may sit
  for (std::uint64_t at = first / 16 * 16; at < end; at += 128) {
    blocks(at / 16, words);
    bool zero = false;
    for (const std::uint32_t w : words) zero |= w == 0;
    for (std::size_t i = 0; zero && i < 128; ++i) {
      const std::uint64_t q = at + i;  // a u1's high word sits at first + 4 m + 1
      if (words[i] != 0 || q <= first || q >= end || (q - first) % 4 != 1) continue;
      if ((i > 0 ? words[i - 1] : before) < (1u << 11)) return (q - first) / 4;
    }
    before = words[127];
  }
  return count;
}

// Moves rng past `rounds` rounds of samples as drawing them one by one would: in each
// round, one sample of each lines[k] in turn, k = 0, 1, ...; stops after the first
// round in which a sample of one of the first `watched` lines is NaN and returns the
// number of rounds before it, else returns `rounds`. Only the samples that can be NaN
// are computed (a NaN depends on the distribution: Gauss::never_nan); the others are
// walked past at four words each, where first_redraw(first, count) (the stream's,
// or a test's) finds none drawn again, and a round that holds one is drawn as written.
std::uint64_t skip_rounds(Rng& rng, const std::vector<Gauss>& lines, std::size_t watched, std::uint64_t rounds);

template <class FirstRedraw>
std::uint64_t skip_rounds(Rng& rng, const std::vector<Gauss>& lines, std::size_t watched, std::uint64_t rounds,
                          FirstRedraw&& first_redraw) {
  const std::uint64_t n = lines.size();
  if (n == 0) return rounds;
  std::vector<std::size_t> risky;  // the watched lines whose samples may be NaN
  for (std::size_t k = 0; k < std::min<std::size_t>(watched, lines.size()); ++k)
    if (!lines[k].never_nan()) risky.push_back(k);
  // Samples searched at a time: few at first, since a NaN round may end the walk
  // early, then up to 2^24 (4 MiB of words, searched on the worker threads).
  std::uint64_t chunk = std::uint64_t{1} << 14;
  constexpr std::size_t kBatch = 1024;  // samples of a risky line read at a time
  std::vector<std::uint64_t> a(kBatch), b(kBatch);
  std::uint64_t at = rng.word_position(), done = 0;
  while (done < rounds) {
    const std::uint64_t r = std::min(std::max<std::uint64_t>(1, chunk / n), rounds - done);
    chunk = std::min(2 * chunk, std::uint64_t{1} << 24);
    const std::uint64_t plain = first_redraw(at, r * n) / n;  // rounds of four words a sample
    std::uint64_t nan_round = plain;
    for (const std::size_t k : risky)
      for (std::uint64_t j0 = 0; j0 < std::min(plain, nan_round); j0 += kBatch) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, std::min(plain, nan_round) - j0));
        pairs_at(rng.key(), at + 4 * (j0 * n + k), 4 * n, count, a.data(), b.data());
        for (std::size_t j = 0; j < count; ++j)
          if (std::isnan(lines[k].sample_from(a[j], b[j]))) {
            nan_round = j0 + j;
            break;
          }
      }
    if (nan_round < plain) {
      rng.seek_word(at + 4 * (nan_round + 1) * n);
      return done + nan_round;
    }
    at += 4 * plain * n;
    done += plain;
    if (plain < r) {  // the round that draws a u1 again, drawn as written
      rng.seek_word(at);
      bool nan = false;
      for (std::size_t k = 0; k < lines.size(); ++k) nan |= std::isnan(lines[k].sample(rng)) && k < watched;
      if (nan) return done;
      at = rng.word_position();
      ++done;
    }
  }
  rng.seek_word(at);
  return rounds;
}

inline constexpr std::size_t kNoNanSample = std::numeric_limits<std::size_t>::max();

// Line samples j = 0 .. read - 1 from g, sample j read from words first + j * stride
// of rng's stream on. The first `take` of them select and erase in `sel`, and the rows
// chosen go to chosen(rows, count) batch by batch. Stops at the first NaN sample and
// returns its j, or kNoNanSample.
template <class Chosen>
std::size_t take_stream_samples(const Rng& rng, std::uint64_t first, std::uint64_t stride, const Gauss& g,
                                std::size_t take, std::size_t read, RowSelector& sel, Chosen&& chosen) {
  // Sorted samples gallop from one to the next through the selector's keys: a batch
  // of a sixteenth of them keeps each step short (a few keys, mostly in cache).
  const std::size_t batch = std::min(read, std::max<std::size_t>(std::size_t{1} << 14, sel.live_count() / 16));
  std::vector<std::uint64_t> a(batch), b(batch);
  std::vector<double> samples(batch);
  std::vector<std::uint32_t> rows(batch);
  for (std::size_t j0 = 0; j0 < read; j0 += batch) {
    const std::size_t count = std::min(batch, read - j0);
    pairs_at(rng.key(), first + stride * j0, stride, count, a.data(), b.data());
    for (std::size_t j = 0; j < count; ++j) {
      samples[j] = g.sample_from(a[j], b[j]);
      if (samples[j] != samples[j]) return j0 + j;
    }
    const std::size_t n = std::min(count, take - std::min(take, j0));
    if (n == 0) continue;
    sel.run(n, samples.data(), 1, nullptr, rows.data());
    chosen(rows.data(), n);
  }
  return kNoNanSample;
}

}  // namespace velmora::core
