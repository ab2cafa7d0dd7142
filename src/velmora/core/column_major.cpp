// The column-major copy of a table, in bands of rows so that each worker reads a band
// row by row and writes it column by column while both stay in cache.
#include "velmora/core/column_major.hpp"

#include <algorithm>
#include <cstddef>

#include "velmora/core/matrix.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::core {

void copy_by_columns(const DataMatrix& m, double* out) {
  const std::size_t rows = m.rows, cols = m.cols;
  const double* in = m.data();
  constexpr std::size_t kBand = 256;
  parallel_for((rows + kBand - 1) / kBand, Work{rows * cols}, [&](std::size_t band) {
    const std::size_t r0 = band * kBand, r1 = std::min(rows, r0 + kBand);
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t r = r0; r < r1; ++r) out[c * rows + r] = in[r * cols + c];
  });
}

}  // namespace velmora::core
