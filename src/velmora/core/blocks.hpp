// BLOCK: holes as rectangles of cells, placed one pass at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// The candidate draws after which a pass that has placed no block gives up: a safety
// valve for calls that would need extreme luck to finish.
inline constexpr std::uint64_t kBlockDrawLimit = 100'000'000;

// Drops `n` cells (n > 0) of `matrix` in blocks that spare `protected_col` (shared by
// every row) and the cells already missing. Fails with RuntimeError when fewer cells
// are available, or when a pass draws `draw_limit` candidates (kBlockDrawLimit, but
// in tests) without placing one; the matrix is then left as it was.
Status block_passes(const BlockMode& mode, DataMatrix& matrix, std::size_t protected_col, std::uint32_t n, Rng& rng,
                    std::uint64_t draw_limit);

}  // namespace velmora::core
