// The `drop` of both generators: given the converted table, the instance's
// configuration and generator, punch the holes into the matrix in place.
// `warn` issues a UserWarning; it throws InternalFault when the warning fails.
#pragma once

#include <functional>
#include <string>

#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

using Warn = std::function<void(const std::string&)>;

// Missing at random: targets lose cells chosen by their most correlated predictor.
Status mar_drop(const Mode& mode, double max_missing_per_column, Rng& rng, DataMatrix& matrix,
                double missing_rate, const Warn& warn);

// Missing not at random: by value (GM, MAX, MIN) or in blocks and blobs.
Status mnar_drop(const Mode& mode, double max_missing_per_column, Rng& rng, DataMatrix& matrix,
                 double missing_rate, const Warn& warn);

}  // namespace velmora::core
