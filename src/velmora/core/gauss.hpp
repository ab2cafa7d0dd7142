// A normal distribution and its Box-Muller samples, exact or near.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/core/rng.hpp"

namespace velmora::core {

struct Gauss {
  double mean = 0.0;
  double scale = 0.0;
  double sample(Rng& rng) const;  // Box-Muller, one value per call
  // Whether a 64-bit value drawn for u1 gives u1 below 1e-17, that is 0, so that
  // sample() draws u1 again (one time in 2^53).
  static bool redraws(std::uint64_t a) noexcept { return (a >> 11) == 0; }
  // The sample drawn from the 64-bit values a (for u1) and b (for u2), which is what
  // sample() returns after drawing them when a >> 11 != 0 (u1 needs no redraw).
  double sample_from(std::uint64_t a, std::uint64_t b) const;
  // The same sample with a logarithm and cosine of our own instead of the C
  // library's: cheaper, and within near_tolerance() of sample_from(a, b), a margin
  // far above the error of either. Callers that only need to know on which side of
  // some threshold the sample falls can decide from it when the margin does not
  // reach across. near_tolerance() is infinite for a non-finite mean or scale.
  double sample_near(std::uint64_t a, std::uint64_t b) const;
  double near_tolerance() const;
  // Whether no sample can be NaN, whatever its draw: a finite scale and mean, or a
  // scale small enough that radius * cosine * scale stays finite and an infinite
  // mean. (A NaN mean or scale makes every sample NaN; an infinite or huge scale with
  // an infinite mean makes some of them inf - inf, by the sign of the cosine.)
  bool never_nan() const;
  // out[i] = sample_near(a[i], b[i]) for i < n.
  void sample_near(const std::uint64_t* a, const std::uint64_t* b, double* out, std::size_t n) const;
};

}  // namespace velmora::core
