// The safety valves and switches of the block and blob passes, for tests: they lower
// the valves to reach the errors quickly and use the switches to reach the rare ways
// of drawing a blob. Only the pattern code and tests include this; callers use
// drop_pattern from patterns.hpp, which runs with the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/patterns.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// Safety valves for calls that would need extreme luck to finish: a BLOCK pass ends
// after `block_draws` candidate draws, a blob after `blob_idle` draws in a row that
// added no cell.
struct PatternLimits {
  std::uint64_t block_draws = 100'000'000;
  std::uint64_t blob_idle = 10'000'000;
  // Blob attempts from this one on are drawn one at a time from the blob's generator,
  // as after a sample that drew u1 again.
  std::uint64_t blob_literal_from = std::numeric_limits<std::uint64_t>::max();
  // Blob samples are turned into cells from a cheap near value unless a cell boundary
  // lies within its tolerance times this; raising it reaches the exact samples.
  double blob_near_widen = 1.0;
};

// drop_pattern with other limits than the defaults.
Status drop_pattern(const Mode& mode, DataMatrix& matrix, ProtectedColumns protected_cols,
                    std::uint32_t n, Rng& rng, const PatternLimits& limits);

}  // namespace velmora::core
