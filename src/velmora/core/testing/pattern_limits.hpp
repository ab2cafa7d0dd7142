// The block and blob passes with their safety valves lowered and their rare ways of
// drawing a blob switched on, for the core tests: lowered valves reach the errors
// quickly, the switches reach what a blob draws one time in 2^53. Only tests include
// this, and the pattern files that take the values; everything else calls drop_pattern
// from patterns.hpp, whose passes run with PatternLimits{} (the production valves
// kBlockDrawLimit and kBlobIdleLimit, the blob's dead-end look kBlobDeadEndAfter, no
// switch set).
#pragma once

#include <cstdint>
#include <limits>

#include "velmora/core/blobs.hpp"
#include "velmora/core/blocks.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

struct PatternLimits {
  // A BLOCK pass ends after `block_draws` candidate draws, a blob after `blob_idle`
  // draws in a row that added no cell.
  std::uint64_t block_draws = kBlockDrawLimit;
  std::uint64_t blob_idle = kBlobIdleLimit;
  // A blob that has added nothing after this many draws is looked at for a dead end
  // (never, at the largest value: the plain way to the valve).
  std::uint64_t blob_dead_end_after = kBlobDeadEndAfter;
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

// Drops `n` cells (n > 0) of `matrix` in passes of `mode.n_blobs` blobs that spare
// the protected cells and the cells missing as each pass starts; only the blob
// limits apply. Fails with ValueError when there are no blobs, and with RuntimeError
// for a blob larger than the unprotected cells or one that stalls; the matrix is then
// partly written.
Status blob_passes(const BlobMode& mode, DataMatrix& matrix, ProtectedColumns protected_cols,
                   std::uint32_t n, Rng& rng, const PatternLimits& limits);

}  // namespace velmora::core
