// Loops whose workers keep results of their own (counts, candidates) that are combined
// afterwards: the range is cut into a few contiguous stripes per worker, handed out as
// workers come free (on a shared machine one slow thread then holds up no one), and
// each stripe has an index to keep its results under. Combining them by sums and
// sorts that do not depend on the stripes keeps the results independent of the thread
// count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "velmora/core/parallel.hpp"

namespace velmora::core {

inline constexpr std::size_t kStripesPerWorker = 4;

// How many stripes a loop over n items of that much work is cut into (at least one).
inline std::size_t stripe_count(std::size_t n, Work work) noexcept {
  const std::size_t workers = worker_count(work);
  return std::max<std::size_t>(1, std::min(n, workers > 1 ? workers * kStripesPerWorker : 1));
}

// Calls f(stripe, begin, end) for each of `stripes` contiguous parts of [0, n), in
// order of their begin.
template <class F>
void for_stripes(std::size_t n, std::size_t stripes, Work work, F&& f) {
  parallel_for_dynamic(stripes, work, [&](std::size_t s) {
    const auto begin = static_cast<std::size_t>(std::uint64_t{n} * s / stripes);
    const auto end = static_cast<std::size_t>(std::uint64_t{n} * (s + 1) / stripes);
    if (begin < end) f(s, begin, end);
  });
}

}  // namespace velmora::core
