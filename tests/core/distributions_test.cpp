// The GM modes' per-column distributions (get_distribution: known answers from
// tests/data/draws.txt, faults, and a literal full-sort version on many tables, small
// and large enough to share out) and the samples drawn from them (get_samples).
#include "velmora/core/distributions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "check.hpp"
#include "draws.hpp"
#include "velmora/core/gauss.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace {

using velmora::core::DataMatrix;
using velmora::core::Gauss;
using velmora::core::get_distribution;
using velmora::core::get_samples;
using velmora::core::Rng;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

DataMatrix column_matrix(const std::vector<std::vector<double>>& columns) {
  const std::size_t rows = columns.empty() ? 0 : columns[0].size();
  DataMatrix m(rows, columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j)
    for (std::size_t i = 0; i < rows; ++i) m.at(i, j) = columns[j][i];
  return m;
}

}  // namespace

TEST("distributions: get_distribution centre and scale") {
  for (const auto& c : velmora::testing::draws().centres) {
    const auto d = get_distribution(c.mean, c.var, column_matrix({c.column}));
    CHECK_EQ(d.size(), 1u);
    // Bit for bit, except that any NaN scale matches (its sign comes from the FPU).
    const bool scale_ok = std::isnan(c.scale) ? std::isnan(d[0].scale) : bits(d[0].scale) == bits(c.scale);
    if (bits(d[0].mean) != bits(c.centre) || !scale_ok) {
      CHECK_EQ(c.name, std::string("the expected centre and scale"));
    }
  }
  CHECK(0.1 * (4.0 - 1.0) != 0.3);  // the even median's scale is the product, not its nearest decimal
}

TEST("distributions: get_distribution keeps columns apart") {
  const DataMatrix m = column_matrix({{3, 1, 2, 8}, {-1, -5, 0, 10}, {kNaN, 1, 1, 1}});
  const auto d = get_distribution(0.5, 0.5, m);
  CHECK_EQ(d.size(), 3u);
  CHECK_EQ(d[0].mean, 2.5);
  CHECK_EQ(d[0].scale, 3.5);
  CHECK_EQ(d[1].mean, -0.5);
  CHECK_EQ(d[1].scale, 7.5);
  CHECK_EQ(d[2].mean, 1.0);
  CHECK(std::isnan(d[2].scale));
  // Only the columns asked for, each as before.
  const std::vector<std::size_t> some = {2, 0};
  const auto e = get_distribution(0.5, 0.5, m, &some);
  CHECK(e.size() == 3u && e[0].mean == 2.5 && e[0].scale == 3.5 && e[1].mean == 0.0 && e[1].scale == 0.0);
  CHECK(e[2].mean == 1.0 && std::isnan(e[2].scale));
}

TEST("distributions: get_distribution faults outside the column") {
  // Two columns: the first one's fault ends the call.
  for (const auto& c : velmora::testing::draws().outside)
    CHECK_FAULT(get_distribution(c.mean, 1.0, column_matrix({c.column, c.column})), c.message());
  // A table without columns asks for nothing.
  CHECK(get_distribution(0.5, 1.0, DataMatrix(0, 0)).empty());
  CHECK(get_distribution(2.0, 1.0, DataMatrix(5, 0)).empty());
}

namespace {

// The literal rule: fully sorted column, then the centre and the range.
struct LiteralOutcome {
  bool faulted = false;
  std::string message;
  std::vector<Gauss> result;
};

LiteralOutcome literal_distribution(double mean, double var, const DataMatrix& m) {
  LiteralOutcome out;
  try {
    for (std::size_t c = 0; c < m.cols; ++c) {
      std::vector<double> v(m.rows);
      for (std::size_t i = 0; i < m.rows; ++i) v[i] = m.at(i, c);
      std::sort(v.begin(), v.end(), velmora::core::total_less);
      const std::size_t len = v.size();
      const double p = std::floor(static_cast<double>(len) * mean);
      const std::size_t k = std::isnan(p) || p < 0 ? 0 : p > 4294967295.0 ? 4294967295u : static_cast<std::size_t>(p);
      auto at = [&](std::size_t i) {
        if (i >= len)
          velmora::core::fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                               std::to_string(i));
        return v[i];
      };
      double centre;
      if (len % 2 == 1 || k == 0) {
        centre = at(k);
      } else {
        const std::size_t j = k < len ? k : k - 1;
        centre = (at(k - 1) + at(j)) * 0.5;
      }
      out.result.push_back(Gauss{centre, var * (at(len - 1) - at(0))});
    }
  } catch (const velmora::core::InternalFault& e) {
    out.faulted = true;
    out.message = e.what();
  }
  return out;
}

// Bit for bit, except among NaNs: which operand's payload a sum of two NaNs carries
// depends on the operand order the compiler picks, and no result can show it (a NaN
// centre or scale only ever leads to a NaN sample).
bool same_value(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

void check_same_distributions(const std::vector<Gauss>& got, const std::vector<Gauss>& want) {
  CHECK_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size() && c < want.size(); ++c) {
    CHECK(same_value(got[c].mean, want[c].mean));
    CHECK(same_value(got[c].scale, want[c].scale));
  }
}

}  // namespace

TEST("distributions: get_distribution equals the full sort on many small tables") {
  const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.5, 1e-300, -1e300, kInf, -kInf, kNaN, -kNaN,
                         std::bit_cast<double>(0x7FF0000000000001ULL), std::bit_cast<double>(0xFFF8000000000123ULL)};
  const double means[] = {0.0, 0.1, 0.25, 0.5, 0.5000001, 0.75, 0.99, 1.0, 1.1, 2.0, -0.3, kNaN, kInf};
  const double vars[] = {0.0, 0.1, 1.0, -2.0};
  Rng rng = Rng::from_seed(2024);
  for (int round = 0; round < 400; ++round) {
    const std::size_t rows = rng.uniform_index(41), cols = rng.uniform_index(6);
    DataMatrix m(rows, cols);
    const bool from_pool = rng.uniform_index(2) == 0;
    for (double& cell : m.cells)
      cell = from_pool ? pool[rng.uniform_index(std::size(pool))] : std::floor(rng.next_f64() * 20.0) - 10.0;
    const double mean = means[rng.uniform_index(std::size(means))];
    const double var = vars[rng.uniform_index(std::size(vars))];
    const LiteralOutcome expected = literal_distribution(mean, var, m);
    if (expected.faulted) {
      CHECK_FAULT(get_distribution(mean, var, m), expected.message);
      continue;
    }
    check_same_distributions(get_distribution(mean, var, m), expected.result);
    // The same from a column's keys split at random into two sorted parts (as the value
    // passes split eligible cells from the others).
    if (cols == 0) continue;
    const std::size_t k = velmora::core::centre_rank(rows, mean);
    std::vector<Gauss> split;
    for (std::size_t c = 0; c < cols; ++c) {
      std::vector<std::uint64_t> a, b;
      for (std::size_t i = 0; i < rows; ++i)
        (rng.uniform_index(3) == 0 ? b : a).push_back(velmora::core::total_order_key(m.at(i, c)));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      split.push_back(velmora::core::gauss_of_sorted(a.data(), a.size(), b.data(), b.size(), k, var));
    }
    check_same_distributions(split, expected.result);
  }
}

TEST("distributions: get_distribution equals the full sort on tables large enough to share out") {
  // The last two hold more than 2^18 values, enough to be split among threads.
  const std::size_t shapes[][2] = {{3000, 13}, {4097, 8}, {40000, 1}, {601, 70}, {70001, 4}, {2999, 90}};
  const double means[] = {0.5, 0.0, 0.9999, 0.3};
  Rng rng = Rng::from_seed(77);
  for (const auto& shape : shapes) {
    DataMatrix m(shape[0], shape[1]);
    for (double& cell : m.cells) cell = rng.uniform_index(50) == 0 ? kNaN : std::floor(rng.next_f64() * 1000.0) - 500.0;
    for (const double mean : means) {
      const LiteralOutcome expected = literal_distribution(mean, 0.25, m);
      CHECK(!expected.faulted);
      check_same_distributions(get_distribution(mean, 0.25, m), expected.result);
    }
  }
}

TEST("distributions: every sample of a zero-scale column is its centre") {
  const auto d = get_distribution(0.5, 0.0, column_matrix({{3, 1, 2}}));
  Rng rng = Rng::from_seed(8);
  for (const double s : get_samples(std::vector<std::size_t>(25, 0), d, rng)) CHECK_EQ(bits(s), bits(2.0));
}

TEST("distributions: get_samples draws in list order") {
  for (const auto& c : velmora::testing::draws().samples) {
    std::vector<Gauss> d;
    for (const auto& [centre, scale] : c.distributions) d.push_back({centre, scale});
    Rng rng = Rng::from_seed(c.seed), literal = Rng::from_seed(c.seed);
    const auto samples = get_samples(c.columns, d, rng);
    CHECK_EQ(samples.size(), c.samples.size());
    for (std::size_t i = 0; i < samples.size() && i < c.samples.size(); ++i) {
      CHECK_EQ(bits(samples[i]), bits(c.samples[i]));
      CHECK_EQ(bits(samples[i]), bits(d[c.columns[i]].sample(literal)));
    }
    CHECK_EQ(rng.next_u32(), literal.next_u32());
    CHECK(get_samples({}, d, rng).empty());
    CHECK_EQ(rng.next_u32(), literal.next_u32());
  }
}

TEST("distributions: get_samples faults on a column without a distribution, keeping earlier draws") {
  const std::vector<Gauss> d = {{0.0, 1.0}, {1.0, 1.0}};
  Rng rng = Rng::from_seed(6), literal = Rng::from_seed(6);
  CHECK_FAULT(get_samples({0, 2, 1}, d, rng), "index out of bounds: the len is 2 but the index is 2");
  (void)d[0].sample(literal);
  CHECK_EQ(rng.next_u32(), literal.next_u32());
}
