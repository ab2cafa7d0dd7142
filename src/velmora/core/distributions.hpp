// The per-column normal distributions of the GM modes and the samples drawn from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/gauss.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/rng.hpp"

namespace velmora::core {

// One Gauss per column (centre at position floor(len * mean) of the column sorted by
// totalOrder, scale var * range). Faults when that position is outside the column.
// With `columns`, only those are made (the others stay zero).
std::vector<Gauss> get_distribution(double mean, double var, TableView matrix,
                                    const std::vector<std::size_t>* columns = nullptr);

// The position floor(len * mean) of the centre in a column of len values, saturated
// to 32 bits; faults as get_distribution does when the centre rule reads outside the
// column.
std::size_t centre_rank(std::size_t len, double mean);

// The Gauss that get_distribution gives a column whose totalOrder keys, ascending, are
// split between a[0, na) and b[0, nb), from k = centre_rank(na + nb, mean).
Gauss gauss_of_sorted(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb,
                      std::size_t k, double var);

// One sample per listed column, in list order, from that column's Gauss.
std::vector<double> get_samples(const std::vector<std::size_t>& columns,
                                const std::vector<Gauss>& distributions, Rng& rng);

}  // namespace velmora::core
