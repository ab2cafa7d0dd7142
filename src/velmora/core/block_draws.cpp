// The BLOCK candidates' words, made ahead on the stream's own blocks, the candidate
// as the literal loop draws it, and the screen of a stretch drawn without caps, on
// vector lanes where the CPU has AVX2 (the same bits: every step is integer).
#include "velmora/core/block_draws.hpp"

#include <algorithm>
#include <cstring>

#include "velmora/core/chacha.hpp"
#include "velmora/core/vector_code.hpp"

namespace velmora::core {

CandidateWords::CandidateWords(Rng& rng)
    : rng_(rng), next_(rng.word_position()), start_(next_ / 16 * 16), end_(start_) {
  refill();
}

void CandidateWords::refill() noexcept {
  // The words not taken yet move to the front (from the start of their block), and
  // the blocks after them are made.
  const std::uint64_t from = next_ / 16 * 16;
  const auto kept = static_cast<std::size_t>(end_ - from);
  std::memmove(buffer_, buffer_ + (from - start_), kept * sizeof buffer_[0]);
  start_ = from;
  for (end_ = start_ + kept; end_ < start_ + kWords; end_ += 128)
    chacha12_blocks8(rng_.key(), end_ / 16, buffer_ + (end_ - start_));
}

namespace {

// uniform_index(n) for n >= 1 on the words from w[k] on (Canon's method: a second
// word when the low half of the product is close enough to overflow), advancing k.
std::uint32_t index_at(const std::uint32_t* w, std::size_t& k, std::uint32_t n) noexcept {
  const std::uint64_t product = std::uint64_t{n} * w[k++];
  auto result = static_cast<std::uint32_t>(product >> 32);
  const auto low = static_cast<std::uint32_t>(product);
  if (low > 0u - n) {
    const std::uint64_t second = (std::uint64_t{n} * w[k++]) >> 32;
    result += static_cast<std::uint32_t>((std::uint64_t{low} + second) >> 32);
  }
  return result;
}

// The screen's bit for the candidate at w: draw_fixed without caps, so that the CPU
// overlaps the candidates.
[[gnu::always_inline]] inline std::uint64_t screen_bit(const std::uint32_t* w, std::uint32_t cols, std::uint32_t rows,
                                                      std::uint32_t rem) noexcept {
  Block b;
  const bool drawn = draw_fixed(w, cols, rows, BlockCaps{0xFFFFFFFFu, 0xFFFFFFFFu}, b);
  return !drawn | (std::uint64_t{b.w} * b.h <= rem);
}

void screen_plain(const std::uint32_t* w, std::size_t count, std::uint32_t cols, std::uint32_t rows,
                  std::uint32_t rem, std::uint64_t* out) noexcept {
  for (std::size_t j = 0; j < 4; ++j) out[j] = 0;
  for (std::size_t i = 0; i < count; ++i) out[i / 64] |= screen_bit(w + 4 * i, cols, rows, rem) << (i % 64);
}

#if defined(VELMORA_HAS_AVX2_PATH)
#define VELMORA_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// Lanes j of the products n[j] * w[j] (32 x 32 -> 64 bits) of eight lanes: the high
// halves, and whether the low halves exceed 2^32 - n (a second word).
VELMORA_AVX2 void mul_hi(__m256i n, __m256i w, __m256i& high, __m256i& second) noexcept {
  const __m256i even = _mm256_mul_epu32(n, w);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), _mm256_srli_epi64(w, 32));
  high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  const __m256i low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  // low > 2^32 - n, unsigned: with the sign bits flipped, a signed comparison.
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i limit = _mm256_sub_epi32(_mm256_setzero_si256(), n);
  second = _mm256_cmpgt_epi32(_mm256_xor_si256(low, flip), _mm256_xor_si256(limit, flip));
}

[[gnu::target("avx2")]] void screen_avx2(const std::uint32_t* w, std::size_t count, std::uint32_t cols,
                                         std::uint32_t rows, std::uint32_t rem, std::uint64_t* out) noexcept {
  for (std::size_t j = 0; j < 4; ++j) out[j] = 0;
  const __m256i vcols = _mm256_set1_epi32(static_cast<int>(cols)), vrows = _mm256_set1_epi32(static_cast<int>(rows));
  const __m256i one = _mm256_set1_epi32(1), vrem = _mm256_set1_epi64x(rem);
  // Eight candidates are 32 words, four vectors of two candidates each: unpacking
  // them by 32 and then by 64 bits gives word k of all eight, in the candidate order
  // 0 2 4 6 1 3 5 7 (taken back to 0 .. 7 before the bits are read).
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const auto* v = reinterpret_cast<const __m256i*>(w + 4 * i);
    const __m256i l0 = _mm256_loadu_si256(v), l1 = _mm256_loadu_si256(v + 1);
    const __m256i l2 = _mm256_loadu_si256(v + 2), l3 = _mm256_loadu_si256(v + 3);
    const __m256i a = _mm256_unpacklo_epi32(l0, l1), b = _mm256_unpacklo_epi32(l2, l3);
    const __m256i c = _mm256_unpackhi_epi32(l0, l1), d = _mm256_unpackhi_epi32(l2, l3);
    const __m256i w0 = _mm256_unpacklo_epi64(a, b), w1 = _mm256_unpackhi_epi64(a, b);
    const __m256i w2 = _mm256_unpacklo_epi64(c, d), w3 = _mm256_unpackhi_epi64(c, d);
    __m256i x0, y0, ex, ey, wd, hd, ew, eh;
    mul_hi(vcols, w0, x0, ex);
    mul_hi(vrows, w1, y0, ey);
    const __m256i bw = _mm256_sub_epi32(vcols, x0), bh = _mm256_sub_epi32(vrows, y0);
    mul_hi(bw, w2, wd, ew);
    mul_hi(bh, w3, hd, eh);
    const __m256i width = _mm256_add_epi32(wd, one), height = _mm256_add_epi32(hd, one);
    // width * height <= rem in 64 bits, even and odd lanes apart.
    const __m256i area_even = _mm256_mul_epu32(width, height);
    const __m256i area_odd = _mm256_mul_epu32(_mm256_srli_epi64(width, 32), _mm256_srli_epi64(height, 32));
    const __m256i over_even = _mm256_cmpgt_epi64(area_even, vrem), over_odd = _mm256_cmpgt_epi64(area_odd, vrem);
    const __m256i fits = _mm256_xor_si256(_mm256_blend_epi32(over_even, over_odd, 0xAA), _mm256_set1_epi32(-1));
    const __m256i hit = _mm256_or_si256(_mm256_or_si256(ex, ey), _mm256_or_si256(_mm256_or_si256(ew, eh), fits));
    const __m256i ordered = _mm256_permutevar8x32_epi32(hit, in_order);
    const auto bits = static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(ordered))));
    out[i / 64] |= bits << (i % 64);
  }
  for (; i < count; ++i) out[i / 64] |= screen_bit(w + 4 * i, cols, rows, rem) << (i % 64);
}
#endif

}  // namespace

std::size_t draw_candidate(const std::uint32_t* w, std::uint32_t cols, std::uint32_t rows, const BlockCaps& caps,
                           Block& b) noexcept {
  std::size_t k = 0;
  b.x0 = index_at(w, k, cols);
  b.y0 = index_at(w, k, rows);
  const std::size_t bw = std::max<std::size_t>(1, std::min<std::size_t>(cols - b.x0, caps.width));
  b.w = 1 + static_cast<std::size_t>(index_at(w, k, static_cast<std::uint32_t>(bw)));
  const std::size_t bh = std::max<std::size_t>(1, std::min<std::size_t>(rows - b.y0, caps.height));
  b.h = 1 + static_cast<std::size_t>(index_at(w, k, static_cast<std::uint32_t>(bh)));
  return k;
}

void screen_uncapped(const std::uint32_t* w, std::size_t count, std::uint32_t cols, std::uint32_t rows,
                     std::uint32_t rem, std::uint64_t* out) noexcept {
#if defined(VELMORA_HAS_AVX2_PATH)
  if (simd() == Simd::Avx2) {
    screen_avx2(w, count, cols, rows, rem, out);
    return;
  }
#endif
  screen_plain(w, count, cols, rows, rem, out);
}

}  // namespace velmora::core
