// Pearson correlations of MAR's target columns with its candidate predictors, summed
// in row order so that the thread count cannot change a bit.
#pragma once

#include <cstddef>
#include <vector>

#include "velmora/core/matrix.hpp"

namespace velmora::core {

// Pearson correlation of every (target, candidate) pair, out[k * candidates + j] for
// target k and candidate j; a NaN anywhere or a constant column gives NaN.
std::vector<double> correlations(TableView m, const std::vector<std::size_t>& targets,
                                 const std::vector<std::size_t>& candidates);

}  // namespace velmora::core
