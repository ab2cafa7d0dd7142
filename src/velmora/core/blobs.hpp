// BLOB: holes grown as blobs of cells around random centres, each blob from its own
// generator, the blobs of a pass in parallel.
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

// A blob that draws this many times in a row without adding a cell stalls: a safety
// valve for calls that would need extreme luck to finish.
inline constexpr std::uint64_t kBlobIdleLimit = 10'000'000;

// Drops `n` cells (n > 0) of `matrix` in passes of `mode.n_blobs` blobs that spare
// the protected cells and the cells missing as each pass starts. Fails with
// ValueError when there are no blobs, and with RuntimeError for a blob larger than
// the unprotected cells or one that stalls; the matrix is then partly written.
Status blob_passes(const BlobMode& mode, DataMatrix& matrix, ProtectedColumns protected_cols,
                   std::uint32_t n, Rng& rng);

}  // namespace velmora::core
