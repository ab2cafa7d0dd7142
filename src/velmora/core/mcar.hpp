// MCAR, missing completely at random: holes drawn from keys that depend only on the
// seed and a cell's (or row's) place in the table, never on its value, written as
// bits, one row of bits per chosen column (hole_bits.hpp). By cells, exactly k of the
// observed cells of a chosen column (or of all of them together) become holes, those
// of lowest key, or each observed cell with its column's rate (Bernoulli); by rows,
// exactly k of the rows with an observed chosen cell, or each with a rate, lose every
// observed chosen cell. Every word of the bits is written; the same seed gives the same
// bits on any thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/hole_bits.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// The chosen columns of a table `width` columns wide and `rows` rows long: the
// missingness of each and its column in the table (positions: by cells only).
struct ChosenColumns {
  std::vector<MissingSource> sources;
  std::vector<std::uint64_t> positions;
  std::uint64_t width = 0;
  std::size_t rows = 0;
};

// Whether exact counts are per chosen column or one for all of them together.
enum class Grouping { PerColumn, AllColumns };

// The checks of the cell forms: one position per source, distinct, below width, and a
// table whose cells have keys (rows * width at most 2^59). ValueError otherwise.
Status check_positions(const ChosenColumns& table);

// Exact, by cells: counts[g] holes among the observed cells of chosen column g
// (PerColumn), or counts[0] among all of them (AllColumns). ValueError for a count
// above the observed cells or a list of counts of the wrong length; `holes` (one bit
// row per source) is then unspecified.
Status exact_cell_holes(const ChosenColumns& table, std::uint64_t seed, Grouping grouping,
                        const std::vector<std::uint64_t>& counts, const BitRows& holes);

// Bernoulli, by cells: an observed cell of chosen column g is a hole when the uniform
// draw of its key is below rates[g] (each in [0, 1], else ValueError).
Status bernoulli_cell_holes(const ChosenColumns& table, std::uint64_t seed, const std::vector<double>& rates,
                            const BitRows& holes);

// Exact, by rows: the `count` rows of lowest row key among those with an observed cell
// in some chosen column lose all their observed chosen cells. ValueError for a count
// above those rows.
Status exact_row_holes(const ChosenColumns& table, std::uint64_t seed, std::uint64_t count, const BitRows& holes);

// Bernoulli, by rows: such a row is chosen when the uniform draw of its row key is
// below `rate` (in [0, 1], else ValueError).
Status bernoulli_row_holes(const ChosenColumns& table, std::uint64_t seed, double rate, const BitRows& holes);

}  // namespace velmora::core
