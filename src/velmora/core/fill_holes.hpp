// A new row-major table from a caller's float cells and MCAR's bits: the copy and the
// holes in one parallel pass over 64 rows at a time, from any strides (C order,
// Fortran order, slices).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/hole_bits.hpp"

namespace velmora::core {

enum class CellType : unsigned char { Float64, Float32 };

// A caller's table: cell (i, j) at data + i * row_stride + j * column_stride (bytes,
// any sign).
struct StridedCells {
  const unsigned char* data = nullptr;
  std::size_t rows = 0, cols = 0;
  std::ptrdiff_t row_stride = 0, column_stride = 0;
  CellType type = CellType::Float64;
};

// Writes `in`'s cells into out (rows x cols, row-major, of in's type), with a quiet NaN
// (sign clear, no payload) in column columns[g] of every row whose bit is set in bit
// row g of `holes` (holes.rows == in.rows; columns[g] < in.cols; padding bits are
// ignored). `in` is only read.
void fill_holes(const StridedCells& in, const BitRows& holes, const std::vector<std::size_t>& columns, unsigned char* out);

}  // namespace velmora::core
