// The instance random generator: ChaCha with 12 rounds keyed by a PCG32 expansion of
// the seed, its primitive draws (words, floats, indices), seeding of unseeded
// instances, and the column permutation.
#include "velmora/core/rng.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "velmora/core/chacha.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {
namespace {

std::uint64_t entropy_seed() {
  std::random_device device;
  const std::uint64_t high = device();
  return (high << 32) | device();
}

// Seeds unseeded instances; one per thread, so instances built anywhere differ.
Rng& thread_entropy_rng() {
  thread_local Rng rng = Rng::from_seed(entropy_seed());
  return rng;
}

}  // namespace

Rng Rng::from_seed(std::uint64_t seed) {
  // PCG32 (XSH RR); each output supplies one little-endian key word.
  Rng rng;
  std::uint64_t state = seed;
  for (auto& word : rng.key_) {
    state = state * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<unsigned>(state >> 59);
    word = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
  return rng;
}

void Rng::refill() {
  static_assert(kBlocks == 8, "one batch of eight blocks per refill");
  chacha12_blocks8(key_, counter_, buffer_.data());
  counter_ += kBlocks;
  index_ = 0;
}

void Rng::next_words(std::uint32_t* out, std::size_t n) {
  while (n > 0) {
    if (index_ >= kWords) refill();
    const std::size_t take = std::min<std::size_t>(n, kWords - index_);
    std::memcpy(out, buffer_.data() + index_, take * sizeof *out);
    index_ += static_cast<unsigned>(take);
    out += take;
    n -= take;
  }
}

void Rng::seek_word(std::uint64_t word_index) {
  counter_ = word_index / 16;
  refill();
  index_ = static_cast<unsigned>(word_index % 16);
}

void pairs_at(const std::array<std::uint32_t, 8>& key, std::uint64_t first, std::uint64_t stride, std::size_t count,
              std::uint64_t* a, std::uint64_t* b) {
  std::uint32_t blocks[16 * 8];
  std::uint64_t counters[8];
  for (std::size_t j = 0; j < count;) {
    // The blocks of as many pairs as eight blocks hold, in stream order.
    std::size_t held = 0, end = j;
    for (; end < count; ++end) {
      const std::uint64_t word = first + end * stride, lo = word / 16, hi = (word + 3) / 16;
      const bool have_lo = held > 0 && counters[held - 1] == lo;
      if (held + !have_lo + (hi != lo) > 8) break;
      if (!have_lo) counters[held++] = lo;
      if (hi != lo) counters[held++] = hi;
    }
    for (std::size_t k = held; k < 8; ++k) counters[k] = counters[held - 1];
    chacha12_blocks8_at(key, counters, blocks);
    std::size_t slot = 0;
    for (; j < end; ++j) {
      const std::uint64_t word = first + j * stride;
      std::uint32_t w[4];
      for (std::uint64_t t = 0; t < 4; ++t) {
        while (counters[slot] != (word + t) / 16) ++slot;
        w[t] = blocks[slot * 16 + (word + t) % 16];
      }
      a[j] = (std::uint64_t{w[1]} << 32) | w[0];
      b[j] = (std::uint64_t{w[3]} << 32) | w[2];
    }
  }
}

// Multiply-and-carry (Canon's method): the high half of n * x, corrected by one more
// word when the low half is close enough to overflow that it could matter.
std::uint32_t Rng::uniform_index(std::uint32_t n) {
  if (n == 0) fault("cannot sample empty range");
  const std::uint64_t product = static_cast<std::uint64_t>(n) * next_u32();
  auto result = static_cast<std::uint32_t>(product >> 32);
  const auto low = static_cast<std::uint32_t>(product);
  if (low > 0u - n) {  // 0u - n == 2^32 - n
    const std::uint64_t second = (static_cast<std::uint64_t>(n) * next_u32()) >> 32;
    if (static_cast<std::uint64_t>(low) + second >= (std::uint64_t{1} << 32)) ++result;
  }
  return result;
}

std::uint32_t Rng::uniform_inclusive(std::uint32_t b) {
  if (b == std::numeric_limits<std::uint32_t>::max()) return next_u32();
  return uniform_index(b + 1);
}

Rng build_rng(std::optional<std::uint64_t> seed) {
  if (seed) return Rng::from_seed(*seed);
  return Rng::from_seed(thread_entropy_rng().next_u64());
}

void permute(std::vector<std::size_t>& items, Rng& rng) {
  const std::size_t len = items.size();
  if (len < 2) return;
  if (len > std::numeric_limits<std::uint32_t>::max()) fault("cannot permute more than 4294967295 items");
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t j = rng.uniform_index(static_cast<std::uint32_t>(i + 1));
    std::swap(items[i], items[j]);
  }
}

}  // namespace velmora::core
