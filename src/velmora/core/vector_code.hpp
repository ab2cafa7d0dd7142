// What a file with vector code includes: the instruction-set switch and the
// intrinsics of the sets it may use (SSE2 in the baseline on x86, AVX2 behind the
// runtime switch).
//
// Functions that take or return 32-byte vectors are always inlined into AVX2
// functions, so no such vector crosses a call; GCC warns about that ABI anyway, at the
// end of the file, where only a file-wide setting reaches. Include this header in
// .cpp files only.
#pragma once

#include "velmora/core/simd.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(VELMORA_HAS_AVX2_PATH)
#include <immintrin.h>
#endif

#pragma GCC diagnostic ignored "-Wpsabi"
