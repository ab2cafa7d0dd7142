// ChaCha with 12 rounds (64-bit block counter, zero nonce): the block function that
// the instance random generator's refills call, eight blocks at a time, and eight
// scattered blocks for callers that read the stream at places of their own.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::core {

// Blocks counter .. counter + 7 under `key`, written one after the other into
// out[0 .. 128), each in word order; on AVX2 where the CPU has it (same bits).
void chacha12_blocks8(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) noexcept;

// The same for eight blocks anywhere in the stream: block j is the one at counters[j].
void chacha12_blocks8_at(const std::array<std::uint32_t, 8>& key, const std::uint64_t (&counters)[8],
                         std::uint32_t* out) noexcept;

}  // namespace velmora::core
