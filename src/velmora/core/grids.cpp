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

BitGrid missing_cells(const DataMatrix& matrix) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  BitGrid grid(rows, cols);
  const double* cells = matrix.data();
  parallel_for(rows, Work{rows * cols}, [&](std::size_t r) {
    const double* row = cells + r * cols;
    for (std::size_t first = 0; first < cols; first += 64) {
      const std::size_t n = std::min<std::size_t>(64, cols - first);
      std::uint64_t bits = 0;
      std::size_t i = 0;
#if defined(__SSE2__)
      for (; i + 2 <= n; i += 2) {  // a NaN is unordered with itself
        const __m128d v = _mm_loadu_pd(row + first + i);
        bits |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpunord_pd(v, v))) << i;
      }
#endif
      for (; i < n; ++i) bits |= static_cast<std::uint64_t>(row[first + i] != row[first + i]) << i;
      grid.set_word(r, first / 64, bits);
    }
  });
  return grid;
}

}  // namespace velmora::core
