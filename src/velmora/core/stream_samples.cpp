// The check that a stretch of samples reads exactly four words each, in parallel chunks
// of the stream (a u1 of 0, drawn again, is one in 2^53).
#include "velmora/core/stream_samples.hpp"

#include "velmora/core/parallel.hpp"

namespace velmora::core {

bool u1_redrawn(const Rng& rng, std::uint64_t first, std::uint64_t count) {
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 16;
  const auto chunks = static_cast<std::size_t>((count + kChunk - 1) / kChunk);
  std::vector<std::uint8_t> found(chunks, 0);
  parallel_for(chunks, Work::saturating(count * 4), [&](std::size_t i) {
    Rng stream = rng;
    stream.seek_word(first + 4 * kChunk * i);
    const std::uint64_t m = std::min(kChunk, count - kChunk * i);
    bool zero = false;
    for (std::uint64_t q = 0; q < m; ++q) {
      zero |= Gauss::redraws(stream.next_u64());
      stream.next_u64();
    }
    found[i] = zero;
  });
  return std::find(found.begin(), found.end(), 1) != found.end();
}

}  // namespace velmora::core
