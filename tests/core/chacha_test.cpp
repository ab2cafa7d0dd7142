// The ChaCha12 block function of the vector code, eight blocks a call (consecutive or
// at counters of their own), and the generator's word stream over many refills,
// against the block function written out word by word (literal_chacha.hpp).
#include "velmora/core/chacha.hpp"

#include <array>
#include <cstdint>

#include "check.hpp"
#include "literal_chacha.hpp"
#include "velmora/core/rng.hpp"

namespace {

using velmora::core::Rng;
using velmora::testing::literal_block;

// Every word of the eight blocks in `out`, block j against the literal block counters[j].
void check_blocks(const std::array<std::uint32_t, 8>& key, const std::uint64_t (&counters)[8], const std::uint32_t* out) {
  for (std::size_t j = 0; j < 8; ++j) {
    const auto want = literal_block(key, counters[j]);
    for (std::size_t w = 0; w < 16; ++w) CHECK_EQ(out[16 * j + w], want[w]);
  }
}

const std::uint64_t kSeeds[] = {0, 3, 0x0123456789ABCDEFULL, 18446744073709551615ULL};

}  // namespace

TEST("chacha: eight consecutive blocks, the counter carrying into its high word and past 2^64") {
  const std::uint64_t firsts[] = {0, 1, 5, 1000, (std::uint64_t{1} << 32) - 3, ~std::uint64_t{0} - 2};
  for (const std::uint64_t seed : kSeeds) {
    const auto key = Rng::from_seed(seed).key();
    for (const std::uint64_t first : firsts) {
      std::uint32_t out[128];
      velmora::core::chacha12_blocks8(key, first, out);
      std::uint64_t counters[8];
      for (std::size_t j = 0; j < 8; ++j) counters[j] = first + j;
      check_blocks(key, counters, out);
    }
  }
}

TEST("chacha: eight blocks anywhere in the stream, each in its own place of the output") {
  // Repeated, descending and far-apart counters, and ones that differ in the high word only.
  const std::uint64_t sets[][8] = {
      {7, 7, 7, 7, 7, 7, 7, 7},
      {9, 8, 7, 6, 5, 4, 3, 2},
      {0, 1ULL << 32, 1, (1ULL << 32) + 1, ~0ULL, 1ULL << 63, 12345, 0xFFFFFFFFULL},
      {100, 3, 2000000000000ULL, 64, 65, 17, 4096, 1ULL << 40},
  };
  for (const std::uint64_t seed : kSeeds) {
    const auto key = Rng::from_seed(seed).key();
    for (const auto& counters : sets) {
      std::uint32_t out[128];
      velmora::core::chacha12_blocks8_at(key, counters, out);
      check_blocks(key, counters, out);
    }
  }
}

TEST("chacha: the generator's word stream equals the literal block function over many blocks") {
  for (const std::uint64_t s : kSeeds) {
    Rng rng = Rng::from_seed(s);
    for (std::uint64_t counter = 0; counter < 1000; ++counter)
      for (const std::uint32_t w : literal_block(rng.key(), counter)) CHECK_EQ(rng.next_u32(), w);
  }
}
