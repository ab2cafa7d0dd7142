// A table's cells column after column: the DataFrame output, whose blocks are
// column-major, writes contiguous memory that way.
#pragma once

namespace velmora::core {

struct DataMatrix;

// Writes the cells of `m` column after column into `out` (rows * cols values, owned
// by the caller), on the workers for a large table.
void copy_by_columns(const DataMatrix& m, double* out);

}  // namespace velmora::core
