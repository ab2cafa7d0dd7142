// Which vector path runs: the CPU's answer, capped by the tests' limit.
#include "velmora/core/simd.hpp"

#include <algorithm>
#include <atomic>

namespace velmora::core {
namespace {

std::atomic<Simd> simd_limit{Simd::Avx2};

Simd simd_available() noexcept {
#if defined(VELMORA_HAS_AVX2_PATH)
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 ? Simd::Avx2 : Simd::Baseline;
#else
  return Simd::Baseline;
#endif
}

}  // namespace

Simd simd() noexcept { return std::min(simd_limit.load(std::memory_order_relaxed), simd_available()); }

void limit_simd(Simd level) noexcept { simd_limit.store(level, std::memory_order_relaxed); }

}  // namespace velmora::core
