// The spatial patterns of MNAR: rectangular blocks (BLOCK) and Gaussian blobs (BLOB).
// Both punch their holes into the call's matrix; every random decision comes from the
// instance generator on the calling thread, except inside a blob, which draws from its
// own generator seeded from a 64-bit value that the instance generator supplied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// Safety valves for calls that would need extreme luck to finish: a BLOCK pass ends
// after `block_draws` candidate draws, a blob after `blob_idle` draws in a row that
// added no cell. Tests lower them to reach the errors quickly, and use the switches
// after them to reach the rare ways of drawing a blob.
struct PatternLimits {
  std::uint64_t block_draws = 100'000'000;
  std::uint64_t blob_idle = 10'000'000;
  // Blob attempts from this one on are drawn one at a time from the blob's generator,
  // as after a sample that drew u1 again; tests use it to reach that path.
  std::uint64_t blob_literal_from = std::numeric_limits<std::uint64_t>::max();
  // Blob samples are turned into cells from a cheap near value unless a cell boundary
  // lies within its tolerance times this; tests raise it to reach the exact samples.
  double blob_near_widen = 1.0;
};

// Runs the pattern passes of one call until `n` drops are counted, writing NaN into
// `matrix`. `protected_cols` holds the protected column of every row (from `fix`).
// Fails with InvalidInput for a mode that is not a pattern, with ValueError for a BLOB
// generator without blobs, and with RuntimeError when the drops can never be made
// (more cells asked than there are, a blob larger than it could ever grow) or when a
// pass stops finding cells; the matrix is then partly written and should be dropped.
Status drop_pattern(const Mode& mode, DataMatrix& matrix, const std::vector<std::size_t>& protected_cols,
                    std::uint32_t n, Rng& rng, const PatternLimits& limits = {});

// The RuntimeError for a call that asks for more drops than there are observed,
// unprotected cells (`available`).
Status cannot_drop(std::uint32_t n, std::size_t available);

}  // namespace velmora::core
