// The instance random generator (ChaCha, 12 rounds, keyed by a PCG32 expansion of
// the seed), its primitive draws, the column permutation, Box-Muller sampling (also
// in a cheap near form, for callers that only need which side of a threshold a
// sample falls on) and the per-column normal distributions of the GM mode.
#include "velmora/core/rng.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(VELMORA_HAS_AVX2_PATH)
#include <immintrin.h>
#endif

// The functions below that take or return 32-byte vectors are always inlined into
// AVX2 functions, so no such vector crosses a call; GCC warns about that ABI anyway,
// at the end of the file, where only a file-wide setting reaches.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "velmora/core/orderings.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {
namespace {

// Four consecutive 64-byte ChaCha blocks (counters c .. c + 3): each state is the
// constants "expand 32-byte k", the key, the 64-bit block counter (low word first)
// and a zero 64-bit nonce; six double rounds, then the input state added back word
// by word. The blocks are written one after the other, each in word order.
constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

#if defined(__SSE2__)
// State word i of all four blocks in one vector (lane j: block c + j), so a quarter
// round works on four blocks at once and the four chains of a round interleave.
template <int C>
inline __m128i rotl(__m128i v) noexcept {
  return _mm_or_si128(_mm_slli_epi32(v, C), _mm_srli_epi32(v, 32 - C));
}

inline __m128i rotl16(__m128i v) noexcept {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);  // swap the 16-bit halves
}

inline void quarter_round(__m128i& a, __m128i& b, __m128i& c, __m128i& d) noexcept {
  a = _mm_add_epi32(a, b); d = rotl16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d); b = rotl<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b); d = rotl<8>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d); b = rotl<7>(_mm_xor_si128(b, c));
}
#else
constexpr std::uint32_t rotl(std::uint32_t v, int c) noexcept { return (v << c) | (v >> (32 - c)); }

inline void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) noexcept {
  a += b; d ^= a; d = rotl(d, 16);
  c += d; b ^= c; b = rotl(b, 12);
  a += b; d ^= a; d = rotl(d, 8);
  c += d; b ^= c; b = rotl(b, 7);
}
#endif

// Six double rounds (column, then diagonal) on the state x, as lanes of four blocks
// or as one block, whichever quarter_round above takes.
template <class Word>
inline void chacha12_rounds(Word (&x)[16]) noexcept {
  for (int round = 0; round < 12; round += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
}

#if defined(__SSE2__)
void chacha12_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) noexcept {
  __m128i in[16];
  for (int i = 0; i < 4; ++i) in[i] = _mm_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; ++i) in[4 + i] = _mm_set1_epi32(static_cast<int>(key[static_cast<std::size_t>(i)]));
  std::uint64_t c[4];
  for (int j = 0; j < 4; ++j) c[j] = counter + static_cast<std::uint64_t>(j);  // the carry reaches the high word
  in[12] = _mm_setr_epi32(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]), static_cast<int>(c[3]));
  in[13] = _mm_setr_epi32(static_cast<int>(c[0] >> 32), static_cast<int>(c[1] >> 32), static_cast<int>(c[2] >> 32),
                          static_cast<int>(c[3] >> 32));
  in[14] = in[15] = _mm_setzero_si128();
  __m128i x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  chacha12_rounds(x);
  // Each group of four state words is a 4 x 4 transpose away from block order.
  for (int g = 0; g < 4; ++g) {
    const __m128i a = _mm_add_epi32(x[4 * g], in[4 * g]), b = _mm_add_epi32(x[4 * g + 1], in[4 * g + 1]);
    const __m128i cc = _mm_add_epi32(x[4 * g + 2], in[4 * g + 2]), d = _mm_add_epi32(x[4 * g + 3], in[4 * g + 3]);
    const __m128i ab_lo = _mm_unpacklo_epi32(a, b), cd_lo = _mm_unpacklo_epi32(cc, d);
    const __m128i ab_hi = _mm_unpackhi_epi32(a, b), cd_hi = _mm_unpackhi_epi32(cc, d);
    auto* dst = reinterpret_cast<__m128i*>(out + 4 * g);
    _mm_storeu_si128(dst, _mm_unpacklo_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(dst + 4, _mm_unpackhi_epi64(ab_lo, cd_lo));
    _mm_storeu_si128(dst + 8, _mm_unpacklo_epi64(ab_hi, cd_hi));
    _mm_storeu_si128(dst + 12, _mm_unpackhi_epi64(ab_hi, cd_hi));
  }
}
#else
void chacha12_blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) noexcept {
  for (std::uint64_t j = 0; j < 4; ++j, out += 16) {
    const std::uint64_t c = counter + j;
    const std::uint32_t in[16] = {
        kSigma[0], kSigma[1], kSigma[2], kSigma[3], key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7],
        static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c >> 32), 0u, 0u};
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    chacha12_rounds(x);
    for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
  }
}
#endif

#if defined(VELMORA_HAS_AVX2_PATH)
// The same on eight blocks at once (lane j: block c + j), for CPUs with AVX2; each
// 128-bit half is then transposed as in the four-block version.
#define VELMORA_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

template <int C>
VELMORA_AVX2 __m256i rotl8x(__m256i v) noexcept {
  return _mm256_or_si256(_mm256_slli_epi32(v, C), _mm256_srli_epi32(v, 32 - C));
}

VELMORA_AVX2 __m256i rotl_bytes(__m256i v, __m256i order) noexcept { return _mm256_shuffle_epi8(v, order); }

VELMORA_AVX2 void quarter_round8(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i rot16, __m256i rot8) noexcept {
  a = _mm256_add_epi32(a, b); d = rotl_bytes(_mm256_xor_si256(d, a), rot16);
  c = _mm256_add_epi32(c, d); b = rotl8x<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b); d = rotl_bytes(_mm256_xor_si256(d, a), rot8);
  c = _mm256_add_epi32(c, d); b = rotl8x<7>(_mm256_xor_si256(b, c));
}

[[gnu::target("avx2")]] void chacha12_blocks8(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                              std::uint32_t* out) noexcept {
  __m256i in[16];
  for (int i = 0; i < 4; ++i) in[i] = _mm256_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; ++i) in[4 + i] = _mm256_set1_epi32(static_cast<int>(key[static_cast<std::size_t>(i)]));
  alignas(32) std::uint32_t low[8], high[8];
  for (int j = 0; j < 8; ++j) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(j);  // the carry reaches the high word
    low[j] = static_cast<std::uint32_t>(c);
    high[j] = static_cast<std::uint32_t>(c >> 32);
  }
  in[12] = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
  in[13] = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));
  in[14] = in[15] = _mm256_setzero_si256();
  // Byte orders that rotate each 32-bit word left by 16 and by 8 bits.
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                         2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                        3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  __m256i x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int round = 0; round < 12; round += 2) {
    quarter_round8(x[0], x[4], x[8], x[12], rot16, rot8);
    quarter_round8(x[1], x[5], x[9], x[13], rot16, rot8);
    quarter_round8(x[2], x[6], x[10], x[14], rot16, rot8);
    quarter_round8(x[3], x[7], x[11], x[15], rot16, rot8);
    quarter_round8(x[0], x[5], x[10], x[15], rot16, rot8);
    quarter_round8(x[1], x[6], x[11], x[12], rot16, rot8);
    quarter_round8(x[2], x[7], x[8], x[13], rot16, rot8);
    quarter_round8(x[3], x[4], x[9], x[14], rot16, rot8);
  }
  for (int g = 0; g < 4; ++g) {
    const __m256i a = _mm256_add_epi32(x[4 * g], in[4 * g]), b = _mm256_add_epi32(x[4 * g + 1], in[4 * g + 1]);
    const __m256i cc = _mm256_add_epi32(x[4 * g + 2], in[4 * g + 2]), d = _mm256_add_epi32(x[4 * g + 3], in[4 * g + 3]);
    const __m256i ab_lo = _mm256_unpacklo_epi32(a, b), cd_lo = _mm256_unpacklo_epi32(cc, d);
    const __m256i ab_hi = _mm256_unpackhi_epi32(a, b), cd_hi = _mm256_unpackhi_epi32(cc, d);
    // Per 128-bit half h: words 4g .. 4g + 3 of blocks 4h + 0 .. 4h + 3.
    const __m256i rows[4] = {_mm256_unpacklo_epi64(ab_lo, cd_lo), _mm256_unpackhi_epi64(ab_lo, cd_lo),
                             _mm256_unpacklo_epi64(ab_hi, cd_hi), _mm256_unpackhi_epi64(ab_hi, cd_hi)};
    for (int j = 0; j < 4; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j + 4 * g), _mm256_castsi256_si128(rows[j]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (j + 4) + 4 * g), _mm256_extracti128_si256(rows[j], 1));
    }
  }
}
#endif

std::atomic<Simd> simd_limit{Simd::Avx2};

Simd simd_available() noexcept {
#if defined(VELMORA_HAS_AVX2_PATH)
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 ? Simd::Avx2 : Simd::Baseline;
#else
  return Simd::Baseline;
#endif
}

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

// Inverse of total_order_key.
inline double from_total_order_key(std::uint64_t key) noexcept {
  const std::uint64_t bits = (key >> 63) ? (key & 0x7FFFFFFFFFFFFFFFULL) : ~key;
  return std::bit_cast<double>(bits);
}

[[noreturn]] void index_fault(std::size_t len, std::size_t index) {
  fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
        std::to_string(index));
}

// floor(len * mean) saturated to an unsigned 32-bit index (NaN and negatives give 0).
std::size_t centre_index(std::size_t len, double mean) noexcept {
  const double p = std::floor(static_cast<double>(len) * mean);
  if (!(p > 0.0)) return 0;
  if (p > 4294967295.0) return 4294967295u;
  return static_cast<std::size_t>(p);
}

// The first index into the sorted column that the centre rule reads out of range, if
// any. The same for every column: all have len values.
std::optional<std::size_t> first_bad_index(std::size_t len, std::size_t k) noexcept {
  if (len % 2 == 1 || k == 0) {
    if (k >= len) return k;
  } else if (k - 1 >= len) {
    return k - 1;
  }
  return std::nullopt;
}

// The Gauss of one column from its totalOrder keys (reordered in place). Only the
// order statistics v[0], v[k-1], v[k] and v[len-1] of the sorted column are read, and
// values equal under totalOrder are bit-identical, so selecting them on the keys gives
// exactly what a full sort would. k must already be checked against len.
Gauss column_gauss(std::uint64_t* keys, std::size_t len, std::size_t k, double var) {
  const bool pair = len % 2 == 0 && k >= 1;
  const auto [lo_it, hi_it] = std::minmax_element(keys, keys + len);
  const double lowest = from_total_order_key(*lo_it), highest = from_total_order_key(*hi_it);
  double centre;
  if (k == 0) {
    centre = lowest;
  } else if (k == len) {  // only valid with an even len: both halves are the maximum
    centre = (highest + highest) * 0.5;
  } else if (!pair && k == len - 1) {
    centre = highest;
  } else {
    std::uint64_t* const kth = keys + k;
    std::nth_element(keys, kth, keys + len);
    const double at_k = from_total_order_key(*kth);
    centre = pair ? (from_total_order_key(*std::max_element(keys, kth)) + at_k) * 0.5 : at_k;
  }
  return Gauss{centre, var * (highest - lowest)};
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
  static_assert(kBlocks == 8, "one wide batch or two narrow ones per refill");
#if defined(VELMORA_HAS_AVX2_PATH)
  if (simd() == Simd::Avx2) {
    chacha12_blocks8(key_, counter_, buffer_.data());
  } else
#endif
  {
    chacha12_blocks(key_, counter_, buffer_.data());
    chacha12_blocks(key_, counter_ + 4, buffer_.data() + 64);
  }
  counter_ += kBlocks;
  index_ = 0;
}

Simd simd() noexcept { return std::min(simd_limit.load(std::memory_order_relaxed), simd_available()); }

void limit_simd(Simd level) noexcept { simd_limit.store(level, std::memory_order_relaxed); }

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

namespace {

inline double box_muller(double u1, double u2, const Gauss& g) {
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2) * g.scale + g.mean;
}

inline double unit(std::uint64_t x) { return static_cast<double>(x >> 11) * 0x1.0p-53; }

}  // namespace

double Gauss::sample(Rng& rng) const {
  double u1 = rng.next_f64();
  while (u1 < 1e-17) u1 = rng.next_f64();
  const double u2 = rng.next_f64();
  return box_muller(u1, u2, *this);
}

double Gauss::sample_from(std::uint64_t a, std::uint64_t b) const { return box_muller(unit(a), unit(b), *this); }

namespace {

constexpr double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;  // first part: 32 bits
constexpr double kPio2Hi = 1.57079632673412561417e+00, kPio2Lo = 6.07710050650619224932e-11;  // first part: 33 bits

// Polynomials by Estrin's scheme: short dependency chains, so that the many samples
// of a batch overlap.
inline double poly3(double x, double x2, double c0, double c1, double c2, double c3) noexcept {
  return (c0 + c1 * x) + (c2 + c3 * x) * x2;
}

// ln(k * 2^-53) for 0 < k < 2^53, relative error about 1e-15: with k = m * 2^e and m in
// [sqrt(2)/2, sqrt(2)), ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716, whose
// odd series is cut after the s^17 term (the rest is below 1e-15 of the sum).
inline double near_log_unit(std::uint64_t k) noexcept {
  // Without branches: which way they go is as random as the samples.
  const double x = static_cast<double>(static_cast<std::int64_t>(k));  // exact: k < 2^53
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFULL;
  const std::uint64_t halve = mantissa > 0x6A09E667F3BCDULL;  // m > sqrt(2): use m / 2
  const double m = std::bit_cast<double>(mantissa | (0x3FF0000000000000ULL - (halve << 52)));
  const auto e = static_cast<std::int64_t>(bits >> 52) - 1023 + static_cast<std::int64_t>(halve);
  const double f = m - 1.0;  // exact
  const double s = f / (2.0 + f), z = s * s, z2 = z * z, z4 = z2 * z2;
  const double series = poly3(z, z2, 1.0, 1.0 / 3, 1.0 / 5, 1.0 / 7) +
                         poly3(z, z2, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15) * z4 + (1.0 / 17) * (z4 * z4);
  // ln 2 in two parts: the first times any exponent here is exact.
  const double n = static_cast<double>(e - 53);
  return n * kLn2Hi + (n * kLn2Lo + 2.0 * s * series);
}

// cos x for 0 <= x < 6.3, absolute error about 1e-15: x less the nearest multiple n of
// pi/2 (pi/2 in two parts, the first with 33 bits, so n times it is exact), then the
// Taylor series of cos or sin on [-pi/4, pi/4], cut after the r^14 or r^15 term.
inline double near_cos(double x) noexcept {
  const int n = static_cast<int>(x * 0.63661977236758134308 + 0.5);
  const double r = (x - n * kPio2Hi) - n * kPio2Lo, z = r * r, z2 = z * z, z4 = z2 * z2;
  const double c = poly3(z, z2, 1.0, -1.0 / 2, 1.0 / 24, -1.0 / 720) +
                   poly3(z, z2, 1.0 / 40320, -1.0 / 3628800, 1.0 / 479001600, -1.0 / 87178291200.0) * z4;
  const double s = r * (poly3(z, z2, 1.0, -1.0 / 6, 1.0 / 120, -1.0 / 5040) +
                        poly3(z, z2, 1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800.0, -1.0 / 1307674368000.0) * z4);
  // n = 0 .. 4: cos r, -sin r, -cos r, sin r, cos r, chosen without branches.
  const std::uint64_t c_bits = std::bit_cast<std::uint64_t>(c), s_bits = std::bit_cast<std::uint64_t>(s);
  const std::uint64_t pick = 0 - static_cast<std::uint64_t>(n & 1);
  const std::uint64_t sign = static_cast<std::uint64_t>((n + 1) & 2) << 62;
  return std::bit_cast<double>((c_bits ^ ((c_bits ^ s_bits) & pick)) ^ sign);
}

}  // namespace

double Gauss::sample_near(std::uint64_t a, std::uint64_t b) const {
  return std::sqrt(-2.0 * near_log_unit(a >> 11)) * near_cos(6.283185307179586 * unit(b)) * scale + mean;
}

namespace {

// Near samples on vectors of lanes (GCC vector types), every step of sample_near() on
// each lane in the same order, so that each lane is bit for bit what it gives.
template <std::size_t kLanes>
struct NearLanes {
  typedef double D __attribute__((vector_size(8 * kLanes)));
  typedef std::uint64_t U __attribute__((vector_size(8 * kLanes)));
  typedef std::int32_t I32 __attribute__((vector_size(4 * kLanes)));

  // The two factors of the samples of a[0 .. kLanes) and b[0 .. kLanes): -2 ln u1,
  // whose root the caller takes with an instruction of its own set, and cos(2 pi u2).
  [[gnu::always_inline]] static void factors(const std::uint64_t* a, const std::uint64_t* b, D& squared_radius,
                                             D& cosine) noexcept {
    U av, bv;
    std::memcpy(&av, a, sizeof av);
    std::memcpy(&bv, b, sizeof bv);
    squared_radius = -2.0 * log_unit(av);
    cosine = cos(6.283185307179586 * (unit53(bv) * 0x1.0p-53));
  }

 private:
  [[gnu::always_inline]] static D poly3(D x, D x2, double c0, double c1, double c2, double c3) noexcept {
    return (c0 + c1 * x) + (c2 + c3 * x) * x2;
  }
  // Lanes of `yes` where the mask is set, of `no` elsewhere.
  [[gnu::always_inline]] static D select(U mask, D yes, D no) noexcept {
    return reinterpret_cast<D>((mask & reinterpret_cast<U>(yes)) | (~mask & reinterpret_cast<U>(no)));
  }

  // v >> 11 as a double (exact: below 2^53): each 32-bit half is set into the
  // mantissa of a power of two, which is then taken away.
  [[gnu::always_inline]] static D unit53(U v) noexcept {
    const U k = v >> 11;
    const D lo = reinterpret_cast<D>((k & 0xFFFFFFFFULL) | 0x4330000000000000ULL) - 0x1.0p52;
    const D hi = reinterpret_cast<D>((k >> 32) | 0x4530000000000000ULL) - 0x1.0p84;
    return hi + lo;
  }

  [[gnu::always_inline]] static D log_unit(U a) noexcept {
    const U bits = reinterpret_cast<U>(unit53(a));
    const D m1 = reinterpret_cast<D>((bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
    const U halve = reinterpret_cast<U>(m1 > 1.4142135623730951);
    const D m = select(halve, m1 * 0.5, m1);
    const D exponent = reinterpret_cast<D>((bits >> 52) | 0x4330000000000000ULL) - 0x1.0p52;
    const D n = (exponent - (1023.0 + 53.0)) + reinterpret_cast<D>(halve & 0x3FF0000000000000ULL);  // + 1.0 where halved
    const D f = m - 1.0;
    const D s = f / (2.0 + f);
    const D z = s * s, z2 = z * z, z4 = z2 * z2;
    const D series = (poly3(z, z2, 1.0, 1.0 / 3, 1.0 / 5, 1.0 / 7) + poly3(z, z2, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15) * z4) +
                     (1.0 / 17) * (z4 * z4);
    return n * kLn2Hi + (n * kLn2Lo + (2.0 * s) * series);
  }

  [[gnu::always_inline]] static D cos(D x) noexcept {
    const I32 n32 = __builtin_convertvector(x * 0.63661977236758134308 + 0.5, I32);
    const D n = __builtin_convertvector(n32, D);
    const D r = (x - n * kPio2Hi) - n * kPio2Lo, z = r * r, z2 = z * z, z4 = z2 * z2;
    const D c = poly3(z, z2, 1.0, -1.0 / 2, 1.0 / 24, -1.0 / 720) +
                poly3(z, z2, 1.0 / 40320, -1.0 / 3628800, 1.0 / 479001600, -1.0 / 87178291200.0) * z4;
    const D s = r * (poly3(z, z2, 1.0, -1.0 / 6, 1.0 / 120, -1.0 / 5040) +
                     poly3(z, z2, 1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800.0, -1.0 / 1307674368000.0) * z4);
    // n = 0 .. 4: cos r, -sin r, -cos r, sin r, cos r.
    const U n64 = __builtin_convertvector(n32, U);
    const U pick = 0 - (n64 & 1);
    const U sign = ((n64 + 1) & 2) << 62;
    return reinterpret_cast<D>(reinterpret_cast<U>(select(pick, s, c)) ^ sign);
  }
};

#if defined(VELMORA_HAS_AVX2_PATH)
[[gnu::target("avx2")]] std::size_t sample_near_avx2(const Gauss& g, const std::uint64_t* a, const std::uint64_t* b,
                                                     double* out, std::size_t n) noexcept {
  using Lanes = NearLanes<4>;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes::D squared_radius, cosine;
    Lanes::factors(a + i, b + i, squared_radius, cosine);
    const __m256d radius = _mm256_sqrt_pd(reinterpret_cast<__m256d>(squared_radius));
    const Lanes::D sample = reinterpret_cast<Lanes::D>(radius) * cosine * g.scale + g.mean;
    std::memcpy(out + i, &sample, sizeof sample);
  }
  return i;
}
#endif

}  // namespace

void Gauss::sample_near(const std::uint64_t* a, const std::uint64_t* b, double* out, std::size_t n) const {
  std::size_t i = 0;
#if defined(VELMORA_HAS_AVX2_PATH)
  if (simd() == Simd::Avx2) i = sample_near_avx2(*this, a, b, out, n);
#endif
  using Lanes = NearLanes<2>;
  for (; i + 2 <= n; i += 2) {
    Lanes::D squared_radius, cosine;
    Lanes::factors(a + i, b + i, squared_radius, cosine);
#if defined(__SSE2__)
    const Lanes::D radius = reinterpret_cast<Lanes::D>(_mm_sqrt_pd(reinterpret_cast<__m128d>(squared_radius)));
#else
    const Lanes::D radius = {std::sqrt(squared_radius[0]), std::sqrt(squared_radius[1])};
#endif
    const Lanes::D sample = radius * cosine * scale + mean;
    std::memcpy(out + i, &sample, sizeof sample);
  }
  for (; i < n; ++i) out[i] = sample_near(a[i], b[i]);
}

// The radius factor is at most sqrt(-2 ln 2^-53) < 9 and the cosine at most 1 in size;
// both versions are within about 1e-15 of the true values, so they differ by far
// less than 2^-30 of the largest sample there can be.
double Gauss::near_tolerance() const {
  const double t = 0x1.0p-30 * (9.0 * std::fabs(scale) + std::fabs(mean));
  return std::isfinite(t) ? t : std::numeric_limits<double>::infinity();
}

std::vector<Gauss> get_distribution(double mean, double var, const DataMatrix& matrix) {
  const std::size_t len = matrix.rows, cols = matrix.cols;
  std::vector<Gauss> out(cols);
  if (cols == 0) return out;
  const std::size_t k = centre_index(len, mean);
  // Every column has len values, so one check covers them all, before any thread starts.
  if (const auto bad = first_bad_index(len, k)) index_fault(len, *bad);

  // Columns go in bands of up to eight (one cache line of doubles per row), so the
  // table is read row by row once; bands are narrower when that keeps threads busy.
  const std::size_t width = std::clamp<std::size_t>(cols / static_cast<std::size_t>(max_threads()), 1, 8);
  const std::size_t bands = (cols + width - 1) / width;
  // Waking sleeping workers can cost milliseconds, as much as a few hundred
  // thousand values take to sort, so smaller tables stay serial.
  const std::size_t grain = len * cols < (std::size_t{1} << 18) ? bands + 1 : 2;
  MemoryGuard guard;
  const double* cells = matrix.data();
  parallel_for(bands, grain, [&](std::size_t band) {
    const std::size_t first = band * width, count = std::min(width, cols - first);
    guard([&] {
      std::vector<std::uint64_t> keys(len * count);
      for (std::size_t i = 0; i < len; ++i) {
        const double* row = cells + i * cols + first;
        for (std::size_t c = 0; c < count; ++c) keys[c * len + i] = total_order_key(row[c]);
      }
      for (std::size_t c = 0; c < count; ++c)
        out[first + c] = column_gauss(keys.data() + c * len, len, k, var);
    });
  });
  guard.rethrow();
  return out;
}

std::vector<double> get_samples(const std::vector<std::size_t>& columns,
                                const std::vector<Gauss>& distributions, Rng& rng) {
  std::vector<double> samples;
  samples.reserve(columns.size());
  for (const std::size_t c : columns) {
    if (c >= distributions.size()) index_fault(distributions.size(), c);
    samples.push_back(distributions[c].sample(rng));
  }
  return samples;
}

}  // namespace velmora::core
