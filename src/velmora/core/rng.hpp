// The instance random generator and the draws built on it: ChaCha with 12 rounds
// (64-bit block counter, nonce 0) keyed by the PCG32 expansion of a 64-bit seed,
// uniform floats and indices, the column permutation, and per-column normal
// distributions (Box-Muller). Every draw of an instance generator happens on the
// calling thread; a blob's own generator may be copied and moved ahead to draw
// parts of its stream on other threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/core/matrix.hpp"

namespace velmora::core {

// Code built for AVX2 beside the baseline code, chosen at run time (x86, GCC).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELMORA_HAS_AVX2_PATH 1
#endif

// The vector instructions that refills and batched near samples use: the widest the
// CPU has, unless limited (tests limit it to compare the paths, which agree bit for bit).
enum class Simd : char { Baseline, Avx2 };
Simd simd() noexcept;
void limit_simd(Simd level) noexcept;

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

// A generator from `seed`, or from the calling thread's entropy-seeded generator.
Rng build_rng(std::optional<std::uint64_t> seed);

// In-place uniform permutation: for i = 0..len-1 swap i with uniform_index(i + 1);
// nothing is drawn for fewer than two elements.
void permute(std::vector<std::size_t>& items, Rng& rng);

struct Gauss {
  double mean = 0.0;
  double scale = 0.0;
  double sample(Rng& rng) const;  // Box-Muller, one value per call
  // The sample drawn from the 64-bit values a (for u1) and b (for u2), which is what
  // sample() returns after drawing them when a >> 11 != 0 (u1 needs no redraw).
  double sample_from(std::uint64_t a, std::uint64_t b) const;
  // The same sample with a logarithm and cosine of our own instead of the C
  // library's: cheaper, and within near_tolerance() of sample_from(a, b), a margin
  // far above the error of either. Callers that only need to know on which side of
  // some threshold the sample falls can decide from it when the margin does not
  // reach across. near_tolerance() is infinite for a non-finite mean or scale.
  double sample_near(std::uint64_t a, std::uint64_t b) const;
  double near_tolerance() const;
  // out[i] = sample_near(a[i], b[i]) for i < n.
  void sample_near(const std::uint64_t* a, const std::uint64_t* b, double* out, std::size_t n) const;
};

// One Gauss per column (centre at position floor(len * mean) of the column sorted by
// totalOrder, scale var * range). Faults when that position is outside the column.
std::vector<Gauss> get_distribution(double mean, double var, const DataMatrix& matrix);

// One sample per listed column, in list order, from that column's Gauss.
std::vector<double> get_samples(const std::vector<std::size_t>& columns,
                                const std::vector<Gauss>& distributions, Rng& rng);

}  // namespace velmora::core
