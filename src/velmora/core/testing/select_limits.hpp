// The exact MCAR selection with a narrower first window, smaller brackets and coarser
// histograms, and with keys that share their low bits, for the core tests: a narrow
// window reaches the passes that follow a miss, which production calls reach about
// once in 10^15 (or where a pattern of missing cells fools the sample that places the
// window), and coarse keys reach the ties that 64-bit keys almost never have. Only tests include this, and the files that take the values; everything else
// calls the functions of mcar.hpp, which run with SelectLimits{} (the limits of
// key_select.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/core/hole_bits.hpp"
#include "velmora/core/key_select.hpp"
#include "velmora/core/mcar.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

struct SelectLimits {
  double window_sigmas = kWindowSigmas;
  std::uint64_t min_candidates = kMinCandidates;
  unsigned candidate_shift = kCandidateShift;
  unsigned histogram_bits = kHistogramBits;  // 1 to 16
  std::uint64_t key_mask = ~std::uint64_t{0};  // every key ANDed with it
  std::uint64_t* passes = nullptr;             // when set, counts the selection's passes over the keys
};

// exact_cell_holes and exact_row_holes with other limits than the defaults.
Status exact_cell_holes(const ChosenColumns& table, std::uint64_t seed, Grouping grouping,
                        const std::vector<std::uint64_t>& counts, const BitRows& holes, const SelectLimits& limits);
Status exact_row_holes(const ChosenColumns& table, std::uint64_t seed, std::uint64_t count, const BitRows& holes,
                       const SelectLimits& limits);

}  // namespace velmora::core
