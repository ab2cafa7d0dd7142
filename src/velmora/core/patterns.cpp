// The pattern modes of MNAR: hands a call to the block passes (blocks.cpp) or the
// blob passes (blobs.cpp), with the production valves or, from the core tests, with
// other limits (testing/pattern_limits.hpp).
#include "velmora/core/patterns.hpp"

#include <utility>
#include <variant>

#include "velmora/core/blobs.hpp"
#include "velmora/core/blocks.hpp"
#include "velmora/core/testing/pattern_limits.hpp"

namespace velmora::core {

Status drop_pattern(const Mode& mode, DataMatrix& matrix, ProtectedColumns protected_cols,
                    std::uint32_t n, Rng& rng) {
  return drop_pattern(mode, matrix, std::move(protected_cols), n, rng, PatternLimits{});
}

Status drop_pattern(const Mode& mode, DataMatrix& matrix, ProtectedColumns protected_cols,
                    std::uint32_t n, Rng& rng, const PatternLimits& limits) {
  if (const auto* block = std::get_if<BlockMode>(&mode)) {
    if (n == 0) return {};
    return block_passes(*block, matrix, protected_cols.front(), n, rng, limits.block_draws);
  }
  if (const auto* blob = std::get_if<BlobMode>(&mode)) {
    if (n == 0) return {};
    return blob_passes(*blob, matrix, std::move(protected_cols), n, rng, limits);
  }
  return Status::value_error("Not a valid pattern! " + describe(mode));
}

}  // namespace velmora::core
