// Box-Muller samples of Gauss: known answers (tests/data/draws.txt), the near form
// against the exact one over the edges of its reductions, and scale 0 or NaN
// parameters.
#include "velmora/core/gauss.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "check.hpp"
#include "data.hpp"
#include "draws.hpp"
#include "velmora/core/rng.hpp"

namespace {

using velmora::core::Gauss;
using velmora::core::Rng;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST("gauss: Box-Muller samples, four words each") {
  for (const auto& c : velmora::testing::draws().gauss) {
    Rng rng = Rng::from_seed(c.seed);
    const Gauss g{c.mean, c.scale};
    for (const std::uint64_t e : c.bits) CHECK_EQ(bits(g.sample(rng)), e);
    CHECK_EQ(rng.next_u32(), velmora::testing::seed_vector(c.seed).u32.at(4 * c.bits.size()));
  }
}

TEST("gauss: near samples stay far inside their tolerance of the exact ones") {
  // The tolerance is meant to exceed the real difference by a wide margin; a wrong
  // series term or reduction step shows up as a difference near the tolerance itself.
  const Gauss gausses[] = {{0.0, 1.0}, {1309.0, 500.0}, {74.0, 100.0}, {-3.5, 1e-3}, {1e9, 2.5e8}, {7.0, 0.0}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> words;
  // u1 at its smallest, around sqrt(2)/2 and 1/2 (where the reduction changes), at its
  // largest; u2 at 0, at the quarters and eighths (where cos is 0 or the reduction
  // turns) and one step to either side, at its largest.
  const std::uint64_t u1s[] = {1, 2, 3, 1ULL << 26, 0x16A09E667F3BCCULL, 0x16A09E667F3BCDULL, 0x16A09E667F3BCEULL,
                               1ULL << 52, (1ULL << 52) + 1, (1ULL << 53) - 1};
  std::vector<std::uint64_t> u2s = {0, 1, (1ULL << 53) - 1};
  for (std::uint64_t eighth = 1; eighth < 8; ++eighth)
    for (const std::uint64_t step : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}})
      u2s.push_back(eighth * (1ULL << 50) + step);
  for (const std::uint64_t u1 : u1s)
    for (const std::uint64_t u2 : u2s) words.push_back({u1 << 11, u2 << 11});
  Rng rng = Rng::from_seed(31337);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t a = rng.next_u64() >> (i % 2 ? 0 : rng.uniform_index(53));  // small u1 half the time
    if ((a >> 11) == 0) a = 1ULL << 11;
    words.push_back({a, rng.next_u64()});
  }
  for (const Gauss& g : gausses) {
    const double tolerance = g.near_tolerance();
    double worst = 0.0;
    for (const auto& [a, b] : words) worst = std::max(worst, std::fabs(g.sample_near(a, b) - g.sample_from(a, b)));
    CHECK(worst <= tolerance * 0x1.0p-16);
    // The batch form gives the same values.
    std::vector<std::uint64_t> as, bs;
    for (std::size_t i = 0; i < 100; ++i) as.push_back(words[i].first), bs.push_back(words[i].second);
    std::vector<double> batch(as.size());
    g.sample_near(as.data(), bs.data(), batch.data(), as.size());
    for (std::size_t i = 0; i < as.size(); ++i) CHECK_EQ(bits(batch[i]), bits(g.sample_near(as[i], bs[i])));
  }
  CHECK(std::isinf(Gauss{kNaN, 1.0}.near_tolerance()));
  CHECK(std::isinf(Gauss{0.0, kInf}.near_tolerance()));
  CHECK(std::isinf(Gauss{1e308, 1e308}.near_tolerance()));
}

TEST("gauss: scale 0 or NaN parameters") {
  Rng rng = Rng::from_seed(12345);
  for (const double m : velmora::testing::draws().zero_scale_means) CHECK_EQ(bits(Gauss{m, 0.0}.sample(rng)), bits(m));
  for (const auto& [mean, scale] : velmora::testing::draws().nan_samples) CHECK(std::isnan(Gauss{mean, scale}.sample(rng)));
}

TEST("gauss: never_nan holds at the extremes of the radius and the cosine") {
  // The largest radius (u1 = 2^-53) with a cosine of 1 and of -1, and the smallest.
  const std::uint64_t u1s[] = {std::uint64_t{1} << 11, ~std::uint64_t{0}};
  const std::uint64_t u2s[] = {0, std::uint64_t{1} << 63, std::uint64_t{1} << 62, 3 * (std::uint64_t{1} << 62)};
  const struct {
    Gauss g;
    bool never_nan;
  } cases[] = {
      {{0.0, 1.0}, true},
      {{1e308, 1e308}, true},              // overflows to inf, never to NaN
      {{kInf, 0x1.0p1019}, true},          // the largest scale for an infinite mean
      {{-kInf, 0x1.0p1019}, true},
      {{kInf, -0x1.0p1019}, true},
      {{kInf, 0x1.8p1022}, false},         // inf - inf at the largest radius
      {{kInf, kInf}, false},
      {{1.0, kInf}, false},                // inf at every draw, but the cosine's sign is not looked at
      {{kNaN, 1.0}, false},
      {{1.0, kNaN}, false},
  };
  for (const auto& c : cases) {
    CHECK_EQ(c.g.never_nan(), c.never_nan);
    if (!c.never_nan) continue;
    for (const std::uint64_t a : u1s)
      for (const std::uint64_t b : u2s) CHECK(!std::isnan(c.g.sample_from(a, b)));
  }
  CHECK(std::isnan(Gauss{kInf, 0x1.8p1022}.sample_from(std::uint64_t{1} << 11, std::uint64_t{1} << 63)));
}
