// The per-column normal distributions of the GM modes and the samples drawn from them.
#pragma once

#include <cstddef>
#include <vector>

#include "velmora/core/gauss.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/rng.hpp"

namespace velmora::core {

// One Gauss per column (centre at position floor(len * mean) of the column sorted by
// totalOrder, scale var * range). Faults when that position is outside the column.
std::vector<Gauss> get_distribution(double mean, double var, const DataMatrix& matrix);

// One sample per listed column, in list order, from that column's Gauss.
std::vector<double> get_samples(const std::vector<std::size_t>& columns,
                                const std::vector<Gauss>& distributions, Rng& rng);

}  // namespace velmora::core
