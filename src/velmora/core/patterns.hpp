// The spatial patterns of MNAR: rectangular blocks (BLOCK) and Gaussian blobs (BLOB).
// Both punch their holes into the call's matrix; every random decision comes from the
// instance generator on the calling thread, except inside a blob, which draws from its
// own generator seeded from a 64-bit value that the instance generator supplied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/modes.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

// Runs the pattern passes of one call until `n` drops are counted, writing NaN into
// `matrix`. `protected_cols` holds the protected column of every row (from `fix`).
// Fails with ValueError for a mode that is not a pattern, and for a BLOB
// generator without blobs, and with RuntimeError when the drops can never be made
// (more cells asked than there are, a blob larger than it could ever grow) or when a
// pass stops finding cells; the matrix is then partly written and should be dropped.
Status drop_pattern(const Mode& mode, DataMatrix& matrix, ProtectedColumns protected_cols,
                    std::uint32_t n, Rng& rng);

}  // namespace velmora::core
