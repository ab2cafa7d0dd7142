// Loops whose workers each keep results of their own (counts, candidates) that are
// combined afterwards: the range is cut into one contiguous stripe per worker, and
// each stripe has an index to keep its results under. Combining them in stripe order,
// or by sums and sorts that do not depend on it, keeps the results independent of
// the thread count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "velmora/core/parallel.hpp"

namespace velmora::core {

// How many stripes a loop over n items of that much work is cut into (at least one).
inline std::size_t stripe_count(std::size_t n, Work work) noexcept {
  return std::max<std::size_t>(1, std::min(n, worker_count(work)));
}

// Calls f(stripe, begin, end) for each of `stripes` contiguous parts of [0, n), in
// order of their begin.
template <class F>
void for_stripes(std::size_t n, std::size_t stripes, Work work, F&& f) {
  parallel_for(stripes, work, [&](std::size_t s) {
    const auto begin = static_cast<std::size_t>(std::uint64_t{n} * s / stripes);
    const auto end = static_cast<std::size_t>(std::uint64_t{n} * (s + 1) / stripes);
    if (begin < end) f(s, begin, end);
  });
}

}  // namespace velmora::core
