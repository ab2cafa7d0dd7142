// The instance random generator and the draws built on it: ChaCha with 12 rounds
// (64-bit block counter, nonce 0) keyed by the PCG32 expansion of a 64-bit seed,
// uniform floats and indices, and the column permutation. Every draw of an instance
// generator happens on the calling thread; a blob's own generator may be copied and
// moved ahead to draw parts of its stream on other threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::core {

class Rng {
 public:
  // Key from the PCG32 expansion of `seed` (eight outputs, little-endian).
  static Rng from_seed(std::uint64_t seed);

  std::uint32_t next_u32() {
    if (index_ >= kWords) refill();
    return buffer_[index_++];
  }
  std::uint64_t next_u64() {  // two words, the first is the low half
    if (index_ + 2 <= kWords) {
      const std::uint64_t low = buffer_[index_], high = buffer_[index_ + 1];
      index_ += 2;
      return (high << 32) | low;
    }
    const std::uint64_t low = next_u32();
    return (std::uint64_t{next_u32()} << 32) | low;
  }
  // The next n words, as n calls of next_u32() would give them.
  void next_words(std::uint32_t* out, std::size_t n);
  double next_f64() {  // (next_u64 >> 11) * 2^-53, in [0, 1)
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
  }
  // Uniform in [0, n) from one or two words; n == 0 is the fault
  // "cannot sample empty range".
  std::uint32_t uniform_index(std::uint32_t n);
  // Uniform in [0, b], b included; for b == 4294967295 just the next word.
  std::uint32_t uniform_inclusive(std::uint32_t b);

  // Position in the word stream (words drawn since the key was set, modulo 2^64), and
  // a jump to any position: the stream is a function of the block counter, so a copy
  // can start drawing far ahead and see exactly the words the original would.
  std::uint64_t word_position() const noexcept { return counter_ * 16 + index_ - kWords; }
  void seek_word(std::uint64_t word_index);

  const std::array<std::uint32_t, 8>& key() const noexcept { return key_; }

 private:
  // Blocks are made eight at a time, side by side in vector lanes.
  static constexpr unsigned kBlocks = 8, kWords = 16 * kBlocks;

  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;  // block counter of the next refill
  unsigned index_ = kWords;    // next word of buffer_
  std::array<std::uint32_t, kWords> buffer_{};
};

// Pairs of draws read at places of a stream: a[j] and b[j] are the two 64-bit values
// that next_u64() gives twice from word first + j * stride on, under `key`.
void pairs_at(const std::array<std::uint32_t, 8>& key, std::uint64_t first, std::uint64_t stride, std::size_t count,
              std::uint64_t* a, std::uint64_t* b);

// A generator from `seed`, or from the calling thread's entropy-seeded generator.
Rng build_rng(std::optional<std::uint64_t> seed);

// In-place uniform permutation: for i = 0..len-1 swap i with uniform_index(i + 1);
// nothing is drawn for fewer than two elements.
void permute(std::vector<std::size_t>& items, Rng& rng);

}  // namespace velmora::core
