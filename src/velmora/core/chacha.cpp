// The ChaCha block function (12 rounds), on four blocks side by side in SSE2 lanes,
// on eight in AVX2 lanes, or one at a time where there is no SSE2; the paths agree
// bit for bit (the core tests run on each, and against published vectors).
#include "velmora/core/chacha.hpp"

#include <cstddef>
#include <cstring>

#include "velmora/core/vector_code.hpp"

namespace velmora::core {
namespace {

// Four 64-byte ChaCha blocks (at counters c[0 .. 3]): each state is the
// constants "expand 32-byte k", the key, the 64-bit block counter (low word first)
// and a zero 64-bit nonce; six double rounds, then the input state added back word
// by word. The blocks are written one after the other, each in word order.
constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

#if defined(__SSE2__)
// State word i of all four blocks in one vector (lane j: block c[j]), so a quarter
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
void chacha12_blocks(const std::array<std::uint32_t, 8>& key, const std::uint64_t* c, std::uint32_t* out) noexcept {
  __m128i in[16];
  for (int i = 0; i < 4; ++i) in[i] = _mm_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; ++i) in[4 + i] = _mm_set1_epi32(static_cast<int>(key[static_cast<std::size_t>(i)]));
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
void chacha12_blocks(const std::array<std::uint32_t, 8>& key, const std::uint64_t* counters, std::uint32_t* out) noexcept {
  for (std::size_t j = 0; j < 4; ++j, out += 16) {
    const std::uint64_t c = counters[j];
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
// The same on eight blocks at once (lane j: block counters[j]), for CPUs with AVX2; each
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

[[gnu::target("avx2")]] void chacha12_blocks8_avx2(const std::array<std::uint32_t, 8>& key,
                                                   const std::uint64_t* counters, std::uint32_t* out) noexcept {
  __m256i in[16];
  for (int i = 0; i < 4; ++i) in[i] = _mm256_set1_epi32(static_cast<int>(kSigma[i]));
  for (int i = 0; i < 8; ++i) in[4 + i] = _mm256_set1_epi32(static_cast<int>(key[static_cast<std::size_t>(i)]));
  alignas(32) std::uint32_t low[8], high[8];
  for (int j = 0; j < 8; ++j) {
    const std::uint64_t c = counters[j];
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

}  // namespace

void chacha12_blocks8_at(const std::array<std::uint32_t, 8>& key, const std::uint64_t (&counters)[8],
                         std::uint32_t* out) noexcept {
#if defined(VELMORA_HAS_AVX2_PATH)
  if (simd() == Simd::Avx2) {
    chacha12_blocks8_avx2(key, counters, out);
    return;
  }
#endif
  chacha12_blocks(key, counters, out);
  chacha12_blocks(key, counters + 4, out + 64);
}

void chacha12_blocks8(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) noexcept {
  std::uint64_t counters[8];
  for (std::size_t j = 0; j < 8; ++j) counters[j] = counter + j;  // the carry reaches the high word
  chacha12_blocks8_at(key, counters, out);
}

}  // namespace velmora::core
