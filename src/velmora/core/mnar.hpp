// Missing not at random: cells chosen by their own value (GM, MAX, MIN) or removed in
// spatial patterns (BLOCK, BLOB), one protected cell per row.
#pragma once

#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// Punches the holes into `matrix` in place; fails when the requested cells cannot be
// made missing; `warn` issues the rate warning.
// With `from`, the matrix comes as DataMatrix::shape_only and `from` holds its cells
// (rows x cols, row-major, unchanged until the call returns or warns: the matrix
// has its cells before `warn` runs); the call gives the matrix its cells, even when
// it fails, except by a fault (an exception). MAX, MIN and GM on a large table make
// them last, so that their indexes and the new table are never held at the same time.
Status mnar_drop(const Mode& mode, double max_missing_per_column, Rng& rng, DataMatrix& matrix,
                 double missing_rate, const Warn& warn, const double* from = nullptr);

}  // namespace velmora::core
