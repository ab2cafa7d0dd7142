// The steps both generators share: the cap on the missing rate and its warning, the
// unsigned 32-bit counts and draw ranges, cell lists (masks), the protected column of
// every row (`fix`), `remove`, which writes NaN into listed cells of the matrix in
// parallel, and the error of a call that asks for more cells than it may drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// Issues a UserWarning; throws InternalFault when the warning cannot be issued.
using Warn = std::function<void(const std::string&)>;

struct Cell {
  std::size_t row;
  std::size_t col;
  bool operator==(const Cell&) const = default;
};

using Mask = std::vector<Cell>;

// Truncation toward zero after clamping at 0 (NaN gives 0), saturating at 4294967295:
// how doubles become the unsigned 32-bit counts, caps and indices of the generators.
constexpr std::uint32_t saturate_u32(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(x);
}

// The bound of a uniform draw over `n` rows or columns: 32-bit, as the generator
// takes it. Faults on a wider range, which cannot be drawn from.
std::uint32_t draw_range(std::size_t n);

// The missing rate a call works with: above cap - cap / cols it is lowered to that
// limit, with the warning.
double capped_rate(double missing_rate, double cap, std::size_t cols, const Warn& warn);

// The table of a call that may come as the caller's cells (`from`, as mnar_drop
// describes) instead of a filled matrix: they are read in place until make().
class LateTable {
 public:
  LateTable(DataMatrix& matrix, const double* from) noexcept : matrix_(matrix), from_(from) {}

  bool late() const noexcept { return from_ != nullptr; }
  TableView cells() const noexcept { return from_ ? TableView(from_, matrix_.rows, matrix_.cols) : TableView(matrix_); }
  // Gives the matrix the caller's cells, when it is still to, and makes missing the
  // cells whose bit is set in holes[c] (as fill_with_holes).
  void make(const std::vector<std::vector<std::uint64_t>>& holes = {}) {
    fill_with_holes(matrix_, from_, holes);
    from_ = nullptr;
  }

 private:
  DataMatrix& matrix_;
  const double* from_;
};

// capped_rate for a call on `table`, which is made first unless `keep_late` (only the
// calls that make it last keep it), and in any case before the warning: a warning may
// run the caller's code, which could change or resize the caller's cells.
double capped_rate(double missing_rate, double cap, LateTable& table, bool keep_late, const Warn& warn);

// The protected column of every row. Columns are drawn as 32-bit indices, so 32 bits
// hold one (a list of them weighs 4 bytes per row, not 8).
using ProtectedColumns = std::vector<std::uint32_t>;

// One protected column per row: in BLOCK mode one draw shared by all rows,
// otherwise one draw per row in row order. Faults on fewer than two dimensions
// and on an empty column range.
ProtectedColumns fix(const std::vector<std::size_t>& dims, Rng& rng, const Mode& mode);

// Stores kMissing into every listed cell; returns the mask's length.
std::size_t remove(DataMatrix& matrix, const Mask& mask);

// The RuntimeError for a call that asks for more drops (`n`) than there are observed,
// unprotected cells (`available`).
Status cannot_drop(std::uint32_t n, std::size_t available);

}  // namespace velmora::core
