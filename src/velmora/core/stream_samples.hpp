// GM selections that read their samples at their places in the generator's stream,
// for callers that take one line (an MNAR column, a MAR pair) from start to end at a
// time and so hold one line's selector instead of every line's.
//
// A sample reads two 64-bit values unless its u1 is 0 and is drawn again (one time
// in 2^53). Where every sample of a stretch of the stream reads exactly four words,
// line k's sample of round j (a pass, an iteration) with `lines` samples a round
// sits at words first + 4 (j lines + k); u1_redrawn says whether that holds.
#pragma once

#include <algorithm>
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
