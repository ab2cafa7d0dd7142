// Cell lists (masks), the protected column of every row (`fix`), and `remove`,
// which writes NaN into listed cells of the matrix in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"

namespace velmora::core {

struct Cell {
  std::size_t row;
  std::size_t col;
  bool operator==(const Cell&) const = default;
};

using Mask = std::vector<Cell>;

// One protected column per row: in BLOCK mode one draw shared by all rows,
// otherwise one draw per row in row order. Faults on fewer than two dimensions
// and on an empty column range.
std::vector<std::size_t> fix(const std::vector<std::size_t>& dims, Rng& rng, const Mode& mode);

// Stores NaN (0x7FF8000000000000) into every listed cell; returns the mask's length.
std::size_t remove(DataMatrix& matrix, const Mask& mask);

}  // namespace velmora::core
