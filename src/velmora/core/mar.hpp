// Missing at random: each target column loses the cells that the values of its most
// correlated predictor pick, one per pair and iteration, until the requested number
// of cells is missing.
#pragma once

#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// Iterations after which a GM call that stopped making progress gives up (the
// generator is left where that many iterations would leave it).
inline constexpr unsigned long long kIterationLimit = 500000;

// The failure of a call that gave up: RuntimeError, its text naming the limit.
Status iteration_limit();

// Whether MAR takes the mode: a ValueError for the patterns (BLOCK, BLOB), which MAR
// refuses when it is made.
Status mar_supports(const Mode& mode);

// Punches the holes into `matrix` in place. Fails with the iteration-limit
// RuntimeError when no more cells can be removed; `warn` issues the rate warning.
// `from` as for mnar_drop: GM one pair at a time then makes the table last.
Status mar_drop(const Mode& mode, double max_missing_per_column, Rng& rng, DataMatrix& matrix,
                double missing_rate, const Warn& warn, const double* from = nullptr);

}  // namespace velmora::core
