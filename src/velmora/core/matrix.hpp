// DataMatrix: the dense row-major table of 64-bit floats every call works on.
// It owns its cells and never shares memory with a Python object.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core {

struct DataMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> cells;  // cell (i, j) at i * cols + j; NaN marks a missing cell

  DataMatrix() = default;
  DataMatrix(std::size_t r, std::size_t c) : rows(r), cols(c), cells(r * c, 0.0) {}

  double at(std::size_t i, std::size_t j) const { return cells[i * cols + j]; }
  double& at(std::size_t i, std::size_t j) { return cells[i * cols + j]; }
  double* data() noexcept { return cells.data(); }
  const double* data() const noexcept { return cells.data(); }
};

}  // namespace velmora::core
