// Box-Muller samples of a normal distribution: the exact form (the C library's log
// and cos), and a cheap near form with a logarithm and cosine of our own, one sample
// at a time or in vector lanes, for callers that only need to know on which side of
// a threshold a sample falls.
#include "velmora/core/gauss.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "velmora/core/vector_code.hpp"

namespace velmora::core {
namespace {

inline double box_muller(double u1, double u2, const Gauss& g) {
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2) * g.scale + g.mean;
}

inline double unit(std::uint64_t x) { return static_cast<double>(x >> 11) * 0x1.0p-53; }

}  // namespace

double Gauss::sample(Rng& rng) const {
  double u1 = rng.next_f64();
  while (u1 < 1e-17) u1 = rng.next_f64();
  const double u2 = rng.next_f64();
  return box_muller(u1, u2, *this);
}

double Gauss::sample_from(std::uint64_t a, std::uint64_t b) const { return box_muller(unit(a), unit(b), *this); }

namespace {

constexpr double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;  // first part: 32 bits
constexpr double kPio2Hi = 1.57079632673412561417e+00, kPio2Lo = 6.07710050650619224932e-11;  // first part: 33 bits

// Polynomials by Estrin's scheme: short dependency chains, so that the many samples
// of a batch overlap.
inline double poly3(double x, double x2, double c0, double c1, double c2, double c3) noexcept {
  return (c0 + c1 * x) + (c2 + c3 * x) * x2;
}

// ln(k * 2^-53) for 0 < k < 2^53, relative error about 1e-15: with k = m * 2^e and m in
// [sqrt(2)/2, sqrt(2)), ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716, whose
// odd series is cut after the s^17 term (the rest is below 1e-15 of the sum).
inline double near_log_unit(std::uint64_t k) noexcept {
  // Without branches: which way they go is as random as the samples.
  const double x = static_cast<double>(static_cast<std::int64_t>(k));  // exact: k < 2^53
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFULL;
  const std::uint64_t halve = mantissa > 0x6A09E667F3BCDULL;  // m > sqrt(2): use m / 2
  const double m = std::bit_cast<double>(mantissa | (0x3FF0000000000000ULL - (halve << 52)));
  const auto e = static_cast<std::int64_t>(bits >> 52) - 1023 + static_cast<std::int64_t>(halve);
  const double f = m - 1.0;  // exact
  const double s = f / (2.0 + f), z = s * s, z2 = z * z, z4 = z2 * z2;
  const double series = poly3(z, z2, 1.0, 1.0 / 3, 1.0 / 5, 1.0 / 7) +
                         poly3(z, z2, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15) * z4 + (1.0 / 17) * (z4 * z4);
  // ln 2 in two parts: the first times any exponent here is exact.
  const double n = static_cast<double>(e - 53);
  return n * kLn2Hi + (n * kLn2Lo + 2.0 * s * series);
}

// cos x for 0 <= x < 6.3, absolute error about 1e-15: x less the nearest multiple n of
// pi/2 (pi/2 in two parts, the first with 33 bits, so n times it is exact), then the
// Taylor series of cos or sin on [-pi/4, pi/4], cut after the r^14 or r^15 term.
inline double near_cos(double x) noexcept {
  const int n = static_cast<int>(x * 0.63661977236758134308 + 0.5);
  const double r = (x - n * kPio2Hi) - n * kPio2Lo, z = r * r, z2 = z * z, z4 = z2 * z2;
  const double c = poly3(z, z2, 1.0, -1.0 / 2, 1.0 / 24, -1.0 / 720) +
                   poly3(z, z2, 1.0 / 40320, -1.0 / 3628800, 1.0 / 479001600, -1.0 / 87178291200.0) * z4;
  const double s = r * (poly3(z, z2, 1.0, -1.0 / 6, 1.0 / 120, -1.0 / 5040) +
                        poly3(z, z2, 1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800.0, -1.0 / 1307674368000.0) * z4);
  // n = 0 .. 4: cos r, -sin r, -cos r, sin r, cos r, chosen without branches.
  const std::uint64_t c_bits = std::bit_cast<std::uint64_t>(c), s_bits = std::bit_cast<std::uint64_t>(s);
  const std::uint64_t pick = 0 - static_cast<std::uint64_t>(n & 1);
  const std::uint64_t sign = static_cast<std::uint64_t>((n + 1) & 2) << 62;
  return std::bit_cast<double>((c_bits ^ ((c_bits ^ s_bits) & pick)) ^ sign);
}

}  // namespace

double Gauss::sample_near(std::uint64_t a, std::uint64_t b) const {
  return std::sqrt(-2.0 * near_log_unit(a >> 11)) * near_cos(6.283185307179586 * unit(b)) * scale + mean;
}

namespace {

// Near samples on vectors of lanes (GCC vector types), every step of sample_near() on
// each lane in the same order, so that each lane is bit for bit what it gives.
template <std::size_t kLanes>
struct NearLanes {
  typedef double D __attribute__((vector_size(8 * kLanes)));
  typedef std::uint64_t U __attribute__((vector_size(8 * kLanes)));
  typedef std::int32_t I32 __attribute__((vector_size(4 * kLanes)));

  // The two factors of the samples of a[0 .. kLanes) and b[0 .. kLanes): -2 ln u1,
  // whose root the caller takes with an instruction of its own set, and cos(2 pi u2).
  [[gnu::always_inline]] static void factors(const std::uint64_t* a, const std::uint64_t* b, D& squared_radius,
                                             D& cosine) noexcept {
    U av, bv;
    std::memcpy(&av, a, sizeof av);
    std::memcpy(&bv, b, sizeof bv);
    squared_radius = -2.0 * log_unit(av);
    cosine = cos(6.283185307179586 * (unit53(bv) * 0x1.0p-53));
  }

 private:
  [[gnu::always_inline]] static D poly3(D x, D x2, double c0, double c1, double c2, double c3) noexcept {
    return (c0 + c1 * x) + (c2 + c3 * x) * x2;
  }
  // Lanes of `yes` where the mask is set, of `no` elsewhere.
  [[gnu::always_inline]] static D select(U mask, D yes, D no) noexcept {
    return reinterpret_cast<D>((mask & reinterpret_cast<U>(yes)) | (~mask & reinterpret_cast<U>(no)));
  }

  // v >> 11 as a double (exact: below 2^53): each 32-bit half is set into the
  // mantissa of a power of two, which is then taken away.
  [[gnu::always_inline]] static D unit53(U v) noexcept {
    const U k = v >> 11;
    const D lo = reinterpret_cast<D>((k & 0xFFFFFFFFULL) | 0x4330000000000000ULL) - 0x1.0p52;
    const D hi = reinterpret_cast<D>((k >> 32) | 0x4530000000000000ULL) - 0x1.0p84;
    return hi + lo;
  }

  [[gnu::always_inline]] static D log_unit(U a) noexcept {
    const U bits = reinterpret_cast<U>(unit53(a));
    const D m1 = reinterpret_cast<D>((bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
    const U halve = reinterpret_cast<U>(m1 > 1.4142135623730951);
    const D m = select(halve, m1 * 0.5, m1);
    const D exponent = reinterpret_cast<D>((bits >> 52) | 0x4330000000000000ULL) - 0x1.0p52;
    const D n = (exponent - (1023.0 + 53.0)) + reinterpret_cast<D>(halve & 0x3FF0000000000000ULL);  // + 1.0 where halved
    const D f = m - 1.0;
    const D s = f / (2.0 + f);
    const D z = s * s, z2 = z * z, z4 = z2 * z2;
    const D series = (poly3(z, z2, 1.0, 1.0 / 3, 1.0 / 5, 1.0 / 7) + poly3(z, z2, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15) * z4) +
                     (1.0 / 17) * (z4 * z4);
    return n * kLn2Hi + (n * kLn2Lo + (2.0 * s) * series);
  }

  [[gnu::always_inline]] static D cos(D x) noexcept {
    const I32 n32 = __builtin_convertvector(x * 0.63661977236758134308 + 0.5, I32);
    const D n = __builtin_convertvector(n32, D);
    const D r = (x - n * kPio2Hi) - n * kPio2Lo, z = r * r, z2 = z * z, z4 = z2 * z2;
    const D c = poly3(z, z2, 1.0, -1.0 / 2, 1.0 / 24, -1.0 / 720) +
                poly3(z, z2, 1.0 / 40320, -1.0 / 3628800, 1.0 / 479001600, -1.0 / 87178291200.0) * z4;
    const D s = r * (poly3(z, z2, 1.0, -1.0 / 6, 1.0 / 120, -1.0 / 5040) +
                     poly3(z, z2, 1.0 / 362880, -1.0 / 39916800, 1.0 / 6227020800.0, -1.0 / 1307674368000.0) * z4);
    // n = 0 .. 4: cos r, -sin r, -cos r, sin r, cos r.
    const U n64 = __builtin_convertvector(n32, U);
    const U pick = 0 - (n64 & 1);
    const U sign = ((n64 + 1) & 2) << 62;
    return reinterpret_cast<D>(reinterpret_cast<U>(select(pick, s, c)) ^ sign);
  }
};

#if defined(VELMORA_HAS_AVX2_PATH)
[[gnu::target("avx2")]] std::size_t sample_near_avx2(const Gauss& g, const std::uint64_t* a, const std::uint64_t* b,
                                                     double* out, std::size_t n) noexcept {
  using Lanes = NearLanes<4>;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes::D squared_radius, cosine;
    Lanes::factors(a + i, b + i, squared_radius, cosine);
    const __m256d radius = _mm256_sqrt_pd(reinterpret_cast<__m256d>(squared_radius));
    const Lanes::D sample = reinterpret_cast<Lanes::D>(radius) * cosine * g.scale + g.mean;
    std::memcpy(out + i, &sample, sizeof sample);
  }
  return i;
}
#endif

}  // namespace

void Gauss::sample_near(const std::uint64_t* a, const std::uint64_t* b, double* out, std::size_t n) const {
  std::size_t i = 0;
#if defined(VELMORA_HAS_AVX2_PATH)
  if (simd() == Simd::Avx2) i = sample_near_avx2(*this, a, b, out, n);
#endif
  using Lanes = NearLanes<2>;
  for (; i + 2 <= n; i += 2) {
    Lanes::D squared_radius, cosine;
    Lanes::factors(a + i, b + i, squared_radius, cosine);
#if defined(__SSE2__)
    const Lanes::D radius = reinterpret_cast<Lanes::D>(_mm_sqrt_pd(reinterpret_cast<__m128d>(squared_radius)));
#else
    const Lanes::D radius = {std::sqrt(squared_radius[0]), std::sqrt(squared_radius[1])};
#endif
    const Lanes::D sample = radius * cosine * scale + mean;
    std::memcpy(out + i, &sample, sizeof sample);
  }
  for (; i < n; ++i) out[i] = sample_near(a[i], b[i]);
}

// The radius factor is at most sqrt(-2 ln 2^-53) < 9 and the cosine at most 1 in size;
// both versions are within about 1e-15 of the true values, so they differ by far
// less than 2^-30 of the largest sample there can be.
double Gauss::near_tolerance() const {
  const double t = 0x1.0p-30 * (9.0 * std::fabs(scale) + std::fabs(mean));
  return std::isfinite(t) ? t : std::numeric_limits<double>::infinity();
}

// The radius is below 9 and the cosine at most 1 in size, so below 2^1019 the product
// stays below 2^1023.
bool Gauss::never_nan() const {
  return std::isfinite(scale) && (std::isfinite(mean) || (!std::isnan(mean) && std::fabs(scale) <= 0x1.0p1019));
}

}  // namespace velmora::core
