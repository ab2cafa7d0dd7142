// The copy with holes. Each worker copies whole words of 64 rows and then writes the
// holes of those rows while they are still in its cache: a row-major input is copied
// with memcpy, other layouts cell by cell in the order that reads the input
// contiguously.
#include "velmora/core/fill_holes.hpp"

#include <bit>
#include <cstring>

#include "velmora/core/matrix.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::core {
namespace {

// The missing marker of each cell type: the quiet NaN with a clear sign and no payload.
template <class T>
T missing_value() noexcept {
  if constexpr (sizeof(T) == 8) return kMissing;
  else return std::bit_cast<float>(std::uint32_t{0x7FC00000u});
}

std::size_t magnitude(std::ptrdiff_t v) noexcept { return static_cast<std::size_t>(v < 0 ? -v : v); }

template <class T>
void copy_rows(const StridedCells& in, std::size_t r0, std::size_t r1, T* out) {
  const std::size_t cols = in.cols;
  const auto at = [&](std::size_t i, std::size_t j) {
    T v;
    std::memcpy(&v, in.data + static_cast<std::ptrdiff_t>(i) * in.row_stride + static_cast<std::ptrdiff_t>(j) * in.column_stride,
                sizeof v);
    return v;
  };
  if (in.column_stride == static_cast<std::ptrdiff_t>(sizeof(T)) &&
      (r1 - r0 == 1 || in.row_stride == static_cast<std::ptrdiff_t>(cols * sizeof(T)))) {
    std::memcpy(out + r0 * cols, in.data + static_cast<std::ptrdiff_t>(r0) * in.row_stride, (r1 - r0) * cols * sizeof(T));
  } else if (magnitude(in.column_stride) <= magnitude(in.row_stride)) {
    for (std::size_t i = r0; i < r1; ++i)
      for (std::size_t j = 0; j < cols; ++j) out[i * cols + j] = at(i, j);
  } else {
    for (std::size_t j = 0; j < cols; ++j)
      for (std::size_t i = r0; i < r1; ++i) out[i * cols + j] = at(i, j);
  }
}

template <class T>
void fill_typed(const StridedCells& in, const BitRows& holes, const std::vector<std::size_t>& columns, T* out) {
  const std::size_t rows = in.rows, cols = in.cols, words = words_for(rows);
  const T missing = missing_value<T>();
  parallel_chunks(words, Work::saturating(std::uint64_t{rows} * cols), [&](std::size_t first, std::size_t last) {
    // Eight words (512 rows) at a time: long copies, holes while the rows are cached.
    for (std::size_t w0 = first; w0 < last; w0 += 8) {
      const std::size_t w1 = std::min(last, w0 + 8);
      copy_rows(in, w0 * kWordRows, std::min(rows, w1 * kWordRows), out);
      for (std::size_t g = 0; g < columns.size(); ++g) {
        T* column = out + columns[g];
        // The caller's padding bits may be set: they are no rows.
        for (std::size_t w = w0; w < w1; ++w)
          for (std::uint64_t bits = holes.word(g, w) & low_bits(rows - w * kWordRows); bits != 0; bits &= bits - 1)
            column[(w * kWordRows + static_cast<std::size_t>(std::countr_zero(bits))) * cols] = missing;
      }
    }
  });
}

}  // namespace

void fill_holes(const StridedCells& in, const BitRows& holes, const std::vector<std::size_t>& columns, unsigned char* out) {
  if (in.type == CellType::Float64) fill_typed(in, holes, columns, reinterpret_cast<double*>(out));
  else fill_typed(in, holes, columns, reinterpret_cast<float*>(out));
}

}  // namespace velmora::core
