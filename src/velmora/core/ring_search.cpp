// The AVX2 form of the ring search's bound (ring_search.hpp), compiled beside the
// baseline code and chosen at run time: as a target function it cannot be inlined
// into the builder's loop, so it costs a call wherever it is defined.
#include "velmora/core/ring_search.hpp"

#include <cstddef>
#include <cstdint>

#include "velmora/core/vector_code.hpp"

namespace velmora::core {

#if defined(VELMORA_HAS_AVX2_PATH)
[[gnu::target("avx2")]] std::size_t Anchors::bound_avx2(std::size_t row, std::size_t col) const noexcept {
  const std::uint32_t* const w = window(row, col);
  const int r_in = static_cast<int>(row % kTile), c_in = static_cast<int>(col % kTile);
  const __m256i seven = _mm256_set1_epi32(7);
  const __m256i cols = _mm256_add_epi32(_mm256_setr_epi32(-24, -16, -8, 0, 8, 16, 24, 32), _mm256_set1_epi32(-c_in));
  __m256i best = _mm256_setzero_si256();
  for (std::size_t k = 0; k < kRows; ++k) {
    const __m256i row_off = _mm256_set1_epi32((static_cast<int>(k) - static_cast<int>(kUp)) * 8 - r_in);
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * stride_));
    const __m256i dr = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 3), seven), row_off);
    const __m256i dc = _mm256_add_epi32(_mm256_and_si256(p, seven), cols);
    const __m256i bound = _mm256_sub_epi32(_mm256_srli_epi32(p, 6), _mm256_max_epi32(_mm256_abs_epi32(dr), _mm256_abs_epi32(dc)));
    best = _mm256_max_epi32(best, bound);
  }
  const __m128i half = _mm_max_epi32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
  const __m128i quarter = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  return static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_max_epi32(quarter, _mm_shuffle_epi32(quarter, 0xB1))));
}
#endif

}  // namespace velmora::core
