// The instruction-set switch: code built for AVX2 beside the baseline code, chosen at
// run time. The random source's refills and near samples and the blob search use it;
// every path gives the same bits, which the core tests check by limiting the choice.
#pragma once

namespace velmora::core {

// x86-64 with GCC: AVX2 functions are compiled with a target attribute next to the
// baseline ones, so one build serves every CPU.
#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_HAS_AVX2_PATH 1
#endif

// The widest set the CPU has, unless limited by limit_simd().
enum class Simd : char { Baseline, Avx2 };
Simd simd() noexcept;
void limit_simd(Simd level) noexcept;

}  // namespace velmora::core
