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

// The passes themselves, `blob_passes`, take the valve with the tests' switches
// (testing/pattern_limits.hpp); callers reach them through drop_pattern.

}  // namespace velmora::core
