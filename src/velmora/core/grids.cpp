// The grid of a table's missing cells, built 64 cells (one word) at a time.
#include "velmora/core/grids.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velmora/core/parallel.hpp"

namespace velmora::core {

namespace {

// Bit i set when cells[i] is NaN, for i < n <= 64.
std::uint64_t nan_bits(const double* cells, std::size_t n) noexcept {
  std::uint64_t bits = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {  // a NaN is unordered with itself
    const __m128d v = _mm_loadu_pd(cells + i);
    bits |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpunord_pd(v, v))) << i;
  }
#endif
  for (; i < n; ++i) bits |= static_cast<std::uint64_t>(cells[i] != cells[i]) << i;
  return bits;
}

}  // namespace

BitGrid missing_cells(const DataMatrix& matrix) {
  const std::size_t total = matrix.rows * matrix.cols, words = (total + 63) / 64;
  BitGrid grid(1, total);
  const double* cells = matrix.data();
  parallel_for(words, Work{total}, [&](std::size_t w) {
    grid.set_word(w, nan_bits(cells + w * 64, std::min<std::size_t>(64, total - w * 64)));
  });
  return grid;
}

}  // namespace velmora::core
