// BLOB: holes grown as blobs of cells around random centres, each blob from its own
// generator, the blobs of a pass in parallel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/core/draw_ahead.hpp"
#include "velmora/core/grids.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// A blob that draws this many times in a row without adding a cell stalls: a safety
// valve for calls that would need extreme luck to finish.
inline constexpr std::uint64_t kBlobIdleLimit = 10'000'000;

// A blob that has added no cell after this many draws is looked at once: when every
// cell its draws can reach is missing or protected it can never grow, and it stalls
// at once with the valve's error instead of drawing on to the valve.
inline constexpr std::uint64_t kBlobDeadEndAfter = 4096;

// Whether a blob that holds nothing is at a dead end: every cell its draws can reach
// (draws.reach()) is missing in `missing` (cell (r, c) at position r * cols + c of
// its one line; nullptr: none is) or protected in `protected_cells` (rows x cols).
// No draw of such a blob can add a cell.
bool blob_dead_end(const BlobDraws& draws, const BitGrid& protected_cells, const BitGrid* missing, std::size_t cols);

// The passes themselves, `blob_passes`, take the valve with the tests' switches
// (testing/pattern_limits.hpp); callers reach them through drop_pattern.

}  // namespace velmora::core
