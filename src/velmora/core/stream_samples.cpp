// The search for a sample that draws its u1 again (one in 2^53) in a stretch of
// samples of four words each, in parallel chunks of the stream, and the walk past
// rounds of samples on the stream's own blocks.
#include "velmora/core/stream_samples.hpp"

#include "velmora/core/chacha.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::core {

bool u1_redrawn(const Rng& rng, std::uint64_t first, std::uint64_t count) {
  return first_redraw(rng, first, count) < count;
}

std::uint64_t first_redraw(const Rng& rng, std::uint64_t first, std::uint64_t count) {
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 16;
  const auto chunks = static_cast<std::size_t>((count + kChunk - 1) / kChunk);
  std::vector<std::uint64_t> found(chunks);  // per chunk, its first redraw, or its length
  parallel_for(chunks, Work::saturating(count * 4), [&](std::size_t i) {
    found[i] = first_redraw_in([&](std::uint64_t block, std::uint32_t* out) { chacha12_blocks8(rng.key(), block, out); },
                               first + 4 * kChunk * i, std::min(kChunk, count - kChunk * i));
  });
  for (std::size_t i = 0; i < chunks; ++i)
    if (found[i] < std::min(kChunk, count - kChunk * i)) return kChunk * i + found[i];
  return count;
}

std::uint64_t skip_rounds(Rng& rng, const std::vector<Gauss>& lines, std::size_t watched, std::uint64_t rounds) {
  return skip_rounds(rng, lines, watched, rounds,
                     [&](std::uint64_t first, std::uint64_t count) { return first_redraw(rng, first, count); });
}

}  // namespace velmora::core
