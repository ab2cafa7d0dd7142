// A table's cells column after column: per-column passes (the MAR correlations and
// selectors) and the DataFrame output, whose blocks are column-major, read and write
// contiguous memory that way.
#pragma once

namespace velmora::core {

struct DataMatrix;

// Writes the cells of `m` column after column into `out` (rows * cols values, owned
// by the caller), on the workers for a large table.
void copy_by_columns(const DataMatrix& m, double* out);

}  // namespace velmora::core
