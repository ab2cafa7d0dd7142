// mar_drop against the plain loop (every pair rescans its rows in every iteration)
// on many small random tables: same cells, same status or fault, same warnings, and
// the generator left at the same place. Plus the cases with known answers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "check.hpp"
#include "generator_runs.hpp"
#include "velmora/core/decimal.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/mar.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/rng.hpp"

namespace {

using namespace velmora::core;
using namespace velmora::testing;

bool constant_column(const DataMatrix& m, std::size_t c) {
  for (std::size_t r = 0; r < m.rows; ++r)
    if (!(m.at(r, c) == m.at(0, c))) return false;
  return true;
}

double pearson(const DataMatrix& m, std::size_t a, std::size_t b) {
  const std::size_t rows = m.rows;
  if (constant_column(m, a) || constant_column(m, b)) return std::numeric_limits<double>::quiet_NaN();
  double sa = 0.0, sb = 0.0;
  for (std::size_t r = 0; r < rows; ++r) sa += m.at(r, a);
  for (std::size_t r = 0; r < rows; ++r) sb += m.at(r, b);
  const double ma = sa / static_cast<double>(rows), mb = sb / static_cast<double>(rows);
  double saa = 0.0, sbb = 0.0, sab = 0.0;
  for (std::size_t r = 0; r < rows; ++r) saa += (m.at(r, a) - ma) * (m.at(r, a) - ma);
  for (std::size_t r = 0; r < rows; ++r) sbb += (m.at(r, b) - mb) * (m.at(r, b) - mb);
  for (std::size_t r = 0; r < rows; ++r) sab += (m.at(r, a) - ma) * (m.at(r, b) - mb);
  return sab / (std::sqrt(saa) * std::sqrt(sbb));
}

// The MAR call written out step by step, slow on purpose.
Status literal_mar(const Mode& mode, double cap, Rng& rng, DataMatrix& m, double rate, const Warn& warn) {
  const std::size_t rows = m.rows, cols = m.cols;
  const double max_rate = cap - cap / static_cast<double>(cols);
  if (rate > max_rate) {
    warn("Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: " + decimal(max_rate));
    rate = max_rate;
  }
  const std::uint32_t total = saturate_u32(std::ceil(static_cast<double>(rows * cols) * rate));
  const std::uint32_t n = saturate_u32(std::ceil(static_cast<double>(cols) * rate / cap));
  std::vector<std::size_t> order(cols);
  for (std::size_t c = 0; c < cols; ++c) order[c] = c;
  permute(order, rng);
  if (n > cols) fault("mid > len");
  const std::vector<std::size_t> targets(order.begin(), order.begin() + n);
  const std::vector<std::size_t> candidates(order.begin() + n, order.end());
  if (rows == 0 || cols == 0) fault("Failed to calculate pearson_correlation");
  std::vector<std::size_t> predictors;
  for (const std::size_t t : targets) {
    double best = 0.0;
    std::size_t predictor = 0;
    for (const std::size_t c : candidates) {
      const double a = std::fabs(pearson(m, t, c));
      if (a > best) {
        best = a;
        predictor = c;
      }
    }
    predictors.push_back(predictor);
  }
  std::vector<Gauss> dists;
  Ordering o = Ordering::Max;
  if (const auto* gm = std::get_if<GmMode>(&mode)) {
    dists = get_distribution(gm->mean, gm->var, m);
    o = Ordering::Nearest;
  } else if (std::holds_alternative<MinMode>(mode)) {
    o = Ordering::Min;
  }
  if (total == 0) return Status{};
  std::uint64_t removed = 0;
  for (std::uint64_t i = 0;; ++i) {
    const std::size_t per = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - removed));
    const std::vector<double> samples = o == Ordering::Nearest ? get_samples(targets, dists, rng)
                                                               : std::vector<double>(n, 0.0);
    Mask mask;
    for (std::size_t k = 0; k < per; ++k) {
      if (std::isnan(samples[k])) fault("Sample is nan");
      const std::size_t t = targets[k], p = predictors[k];
      std::optional<std::size_t> best;
      for (std::size_t r = 0; r < rows; ++r) {
        if (std::isnan(m.at(r, t))) continue;
        if (!best || replaces(o, m.at(*best, p), m.at(r, p), samples[k])) best = r;
      }
      if (best) mask.push_back({*best, t});
    }
    removed += remove(m, mask);
    if (removed >= total) return Status{};
    if (mask.empty()) {  // nothing can change any more: draw on to the bound, then stop
      for (std::uint64_t j = i + 1; o == Ordering::Nearest && j <= kIterationLimit; ++j) {
        const auto s = get_samples(targets, dists, rng);
        for (std::size_t k = 0; k < per; ++k)
          if (std::isnan(s[k])) fault("Sample is nan");
      }
      return iteration_limit();
    }
  }
}

// The outcome of mar(mode, cap, rng, m, rate, warn) on a generator from `seed`.
template <class F>
Outcome run(F&& mar, const Mode& mode, double cap, std::uint64_t seed, DataMatrix m, double rate) {
  return capture(seed, std::move(m),
                 [&](Rng& rng, DataMatrix& t, const Warn& warn) { return mar(mode, cap, rng, t, rate, warn); });
}

// mar_drop on a matrix that holds its cells.
Status fast_mar(const Mode& mode, double cap, Rng& rng, DataMatrix& m, double rate, const Warn& warn) {
  return mar_drop(mode, cap, rng, m, rate, warn);
}

// mar_drop handed the cells to copy from.
Status late_mar(const Mode& mode, double cap, Rng& rng, DataMatrix& m, double rate, const Warn& warn) {
  return late_copy(m, [&](DataMatrix& made, const double* from) { return mar_drop(mode, cap, rng, made, rate, warn, from); });
}

// fast_mar, or late_mar on odd rounds.
Outcome run_fast(int round, const Mode& mode, double cap, std::uint64_t seed, const DataMatrix& m, double rate) {
  return round % 2 ? run(late_mar, mode, cap, seed, m, rate) : run(fast_mar, mode, cap, seed, m, rate);
}

const double kNegNan = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000ULL});

TEST("mar_drop matches the plain loop on random tables") {
  std::mt19937_64 gen(7);
  const double pool[] = {0.0, -0.0, 1.0, 2.0, 2.0, 3.0, -1.0, 0.5, 7.0, 1e300, -1e300, kInf, -kInf, kNaN, kNegNan};
  const double caps[] = {0.8, 0.5, 1.0, 2.0, 0.25, 0.9};
  const double rates[] = {0.1, 0.3, 0.5, 0.7, 1.0, 0.0, -0.2, kNaN};
  const double means[] = {0.5, 0.3, 0.0, 1.0, -0.3, 0.9};
  const double vars[] = {0.0, 0.1, 1.0, 3.0};
  int mismatches = 0, stalls = 0, faults = 0, finished = 0;
  for (int round = 0; round < 1500 && mismatches < 5; ++round) {
    const std::size_t rows = 1 + gen() % 12, cols = 1 + gen() % 5;
    DataMatrix m(rows, cols);
    const int style = round % 4;  // 0: specials, 1: few distinct, 2: wide floats, 3: specials rare
    for (double& v : m.cells) {
      if (style == 0 || (style == 3 && gen() % 10 == 0)) {
        v = pool[gen() % std::size(pool)];
      } else if (style == 1) {
        v = static_cast<double>(gen() % 4);
      } else {
        v = std::ldexp(static_cast<double>(gen() % 2000) - 1000.0, static_cast<int>(gen() % 8));
      }
    }
    // Now and then a constant column of a value whose mean is not exactly itself.
    if (gen() % 3 == 0) {
      const double constants[] = {0.1, 0.7, 0.001, 1.0 / 3.0};
      const double c = constants[gen() % std::size(constants)];
      const std::size_t j = gen() % cols;
      for (std::size_t r = 0; r < rows; ++r) m.at(r, j) = c;
    }
    Mode mode;
    switch (gen() % 3) {
      case 0: mode = MaxMode{}; break;
      case 1: mode = MinMode{}; break;
      default: mode = GmMode{means[gen() % std::size(means)], vars[gen() % std::size(vars)]}; break;
    }
    const double cap = caps[gen() % std::size(caps)], rate = rates[gen() % std::size(rates)];
    const std::uint64_t seed = gen();
    const Outcome want = run(literal_mar, mode, cap, seed, m, rate);
    const Outcome got = run_fast(round, mode, cap, seed, m, rate);
    CHECK(want == got);
    if (!(want == got)) {
      ++mismatches;
      std::cerr << "round " << round << " mode " << variant_name(mode) << " rows " << rows << " cols " << cols
                << " cap " << cap << " rate " << rate << " want " << static_cast<int>(want.code) << want.message
                << " got " << static_cast<int>(got.code) << got.message << "\n";
    }
    stalls += want.code == Code::IterationLimit;
    faults += want.faulted;
    finished += want.code == Code::Ok && !want.faulted;
  }
  // The table mix must reach every ending.
  CHECK(stalls > 20);
  CHECK(faults > 20);
  CHECK(finished > 200);
}

TEST("mar_drop matches the plain loop on tables read in several blocks and bands") {
  // The correlations read rows in blocks of 2^14 / cols rows and the pairs' selectors
  // are built in bands: tables with several blocks, more pairs than threads, ties,
  // NaN and a constant column.
  std::mt19937_64 gen(19);
  struct Shape {
    std::size_t rows, cols;
    double rate;
  };
  const Shape shapes[] = {{5000, 6, 0.3}, {3000, 9, 0.4}, {12000, 3, 0.2}, {2000, 40, 0.3}};
  for (const Shape& shape : shapes) {
    for (const Mode& mode : {Mode{MaxMode{}}, Mode{GmMode{0.5, 0.2}}}) {
      // GM on a column with NaN draws NaN samples (its scale is NaN): NaN for MAX only.
      const bool nan = std::holds_alternative<MaxMode>(mode);
      DataMatrix m(shape.rows, shape.cols);
      for (double& v : m.cells) v = nan && gen() % 40 == 0 ? kNaN : static_cast<double>(gen() % 300) * 0.25;
      for (std::size_t r = 0; r < shape.rows; ++r) m.at(r, shape.cols - 1) = 0.1;
      const std::uint64_t seed = gen();
      const Outcome want = run(literal_mar, mode, 0.8, seed, m, shape.rate);
      const Outcome got = run(fast_mar, mode, 0.8, seed, m, shape.rate);
      CHECK(want.code == Code::Ok && !want.faulted);
      CHECK(want == got);
    }
  }
}

TEST("mar_drop MAX and MIN on long pairs equal the plain loop, to the end or to a stall") {
  // Pairs with more target cells than a short pair holds are not held: the key of
  // their last lost cell is counted out. Ties, NaN predictor values (whose rows stay
  // eligible), a short and a long pair side by side, and targets that run out, after
  // which the call fails with the matrix as the iterations before left it.
  std::mt19937_64 gen(23);
  struct Case {
    const char* name;
    std::size_t rows, cols;
    double rate;
    Mode mode;
    std::uint32_t nan_one_in;  // about one cell in this many is NaN
    bool sparse_even;          // columns 0, 2, ... lose two cells in three to NaN
    std::optional<Code> code;  // how the call ends, where the targets do not decide it
  };
  const Case cases[] = {
      {"long pair, MIN, NaN predictor values", 10000, 3, 0.15, MinMode{}, 25, false, Code::Ok},
      // The last iteration takes the first pair only, which may have run out.
      {"short and long pairs", 10000, 5, 0.2, MaxMode{}, 50, true, std::nullopt},
      {"a long target that runs out", 18000, 3, 0.26, MaxMode{}, 2, false, Code::IterationLimit},
  };
  for (const Case& c : cases) {
    DataMatrix m(c.rows, c.cols);
    for (std::size_t r = 0; r < c.rows; ++r)
      for (std::size_t j = 0; j < c.cols; ++j) {
        const bool nan = (c.nan_one_in != 0 && gen() % c.nan_one_in == 0) || (c.sparse_even && j % 2 == 0 && gen() % 3 != 0);
        m.at(r, j) = nan ? kNaN : static_cast<double>(gen() % 500) * 0.5;
      }
    for (const std::uint64_t seed : {gen(), gen(), gen()}) {  // seeds differ in the targets
      const Outcome want = run(literal_mar, c.mode, 0.8, seed, m, c.rate);
      const Outcome got = run(fast_mar, c.mode, 0.8, seed, m, c.rate);
      if (c.code) CHECK(want.code == *c.code);
      CHECK_EQ(std::string(c.name) + (want == got ? " equal" : " differ"), std::string(c.name) + " equal");
    }
  }
}

TEST("mar_drop GM taken one pair at a time equals the plain loop, to the end or to a stall") {
  const ByLine by_pair;
  // Ties, -0.0, and now and then NaN targets (whose distributions are NaN: those calls
  // keep the iteration loop and fault); stalls come from high caps.
  std::mt19937_64 gen(41);
  // A cap above 1 makes targets run out, and a stalled call draws on to the bound of
  // 500,000 iterations, slow under emulation: now and then only.
  const double caps[] = {0.8, 0.5, 1.0, 0.25};
  const double rates[] = {0.1, 0.3, 0.5, 0.7, 1.0};
  const double vars[] = {0.0, 0.1, 1.0};
  int mismatches = 0, stalls = 0, finished = 0;
  for (int round = 0; round < 1200 && mismatches < 5; ++round) {
    const bool long_table = round % 60 == 0;  // long enough for the pairs to go to the workers
    const std::size_t rows = long_table ? 300 + gen() % 400 : 1 + gen() % 12;
    const std::size_t cols = 1 + gen() % (long_table ? 9 : 5);
    DataMatrix m(rows, cols);
    for (double& v : m.cells) {
      const auto k = gen() % 20;
      v = k == 0 && round % 4 == 1 ? kNaN : k == 1 ? -0.0 : static_cast<double>(gen() % (round % 3 == 0 ? 4 : 300)) * 0.5;
    }
    const Mode mode = GmMode{round % 5 == 0 ? 0.0 : 0.5, vars[gen() % std::size(vars)]};
    const double cap = round % 100 == 3 ? 2.0 : caps[gen() % std::size(caps)];
    const double rate = rates[gen() % std::size(rates)];
    const std::uint64_t seed = gen();
    const Threads threads(1 + static_cast<int>(gen() % 3));
    const Outcome want = run(literal_mar, mode, cap, seed, m, rate);
    const Outcome got = run_fast(round, mode, cap, seed, m, rate);
    CHECK(want == got);
    if (!(want == got)) {
      ++mismatches;
      std::cerr << "round " << round << " rows " << rows << " cols " << cols << " cap " << cap << " rate " << rate
                << " want " << static_cast<int>(want.code) << want.message << " got " << static_cast<int>(got.code)
                << got.message << "\n";
    }
    stalls += want.code == Code::IterationLimit && !want.faulted;
    finished += want.code == Code::Ok && !want.faulted;
  }
  CHECK(stalls > 5);
  CHECK(finished > 200);
}

DataMatrix table(std::size_t rows, std::size_t cols, const std::vector<double>& cells) {
  DataMatrix m(rows, cols);
  m.cells.assign(cells.begin(), cells.end());
  return m;
}

TEST("mar_drop worked example: the largest predictor values go first") {
  const DataMatrix m = table(4, 2, {1, 10, 2, 20, 3, 30, 4, 40});
  for (const double rate : {0.25, 0.5}) {
    const Outcome got = run(fast_mar, MaxMode{}, 0.8, 1, m, rate);
    CHECK(got.code == Code::Ok);
    std::size_t holes = 0;
    for (std::size_t r = 0; r < 4; ++r)
      for (std::size_t c = 0; c < 2; ++c) {
        const bool hole = std::isnan(std::bit_cast<double>(got.bits[r * 2 + c]));
        holes += hole;
        if (hole && rate == 0.25) CHECK(r >= 2);  // rows 3 and then 2 of the single target
      }
    CHECK_EQ(holes, static_cast<std::size_t>(rate == 0.25 ? 2 : 4));
    CHECK_EQ(got.warned.size(), static_cast<std::size_t>(rate == 0.25 ? 0 : 1));
  }
}

TEST("mar_drop faults and stops") {
  struct Case {
    const char* name;
    DataMatrix matrix;
    Mode mode;
    double cap, rate;
    std::string fault;
    Code code;
  };
  const Case cases[] = {
      {"no rows", DataMatrix(0, 3), MaxMode{}, 0.8, 0.3, "Failed to calculate pearson_correlation", Code::Ok},
      {"no columns", DataMatrix(4, 0), MaxMode{}, 0.8, 0.3, "Failed to calculate pearson_correlation", Code::Ok},
      {"NaN in a GM target", table(3, 2, {1, kNaN, 2, kNaN, 3, kNaN}), GmMode{}, 0.8, 0.4, "Sample is nan", Code::Ok},
      {"cap too high for the table", table(10, 2, std::vector<double>(20, 1.0)), MaxMode{}, 2.0, 1.0, "",
       Code::IterationLimit},
      {"block mode", table(2, 2, {1, 2, 3, 4}), BlockMode{}, 0.8, 0.3, "Mode BLOCK not supported for MAR yet.",
       Code::Ok},
  };
  for (const auto& c : cases) {
    const Outcome got = run(fast_mar, c.mode, c.cap, 3, c.matrix, c.rate);
    const std::string faulted_with = got.faulted ? got.message : "";
    if (faulted_with != c.fault || got.code != c.code) std::cerr << "case: " << c.name << " fault " << faulted_with << "\n";
    CHECK_EQ(faulted_with, c.fault);
    CHECK(got.code == c.code);
  }
}

TEST("mar_drop on many rows finishes past the plain loop's iteration count") {
  // 700,000 rows at cap 0.8: 560,000 iterations for the single target, all removing.
  const std::size_t rows = 700000;
  DataMatrix m(rows, 2);
  for (std::size_t r = 0; r < rows; ++r) {
    m.at(r, 0) = static_cast<double>(r % 1000);
    m.at(r, 1) = static_cast<double>(r % 1000) * 2.0 + static_cast<double>(r % 7);
  }
  Rng rng = Rng::from_seed(5);
  const Status st = mar_drop(GmMode{0.5, 0.1}, 0.8, rng, m, 0.4, [](const std::string&) {});
  CHECK(st.ok());
  std::size_t holes = 0;
  for (const double v : m.cells) holes += std::isnan(v);
  CHECK_EQ(holes, std::size_t{560000});
}

DataMatrix stalling_table(std::size_t rows) {
  DataMatrix m(rows, 2);
  for (std::size_t r = 0; r < rows; ++r) {
    m.at(r, 0) = static_cast<double>(r % 97);
    m.at(r, 1) = static_cast<double>(r % 89);
  }
  return m;
}

// A GM call that stalls at iteration 10 draws on to the bound of 500,000 iterations;
// the plain loop is quick enough for that here.
TEST("mar_drop stalled GM call leaves the generator where the plain loop does") {
  const Outcome want = run(literal_mar, GmMode{0.5, 0.1}, 2.0, 11, stalling_table(10), 1.0);
  CHECK(want.code == Code::IterationLimit);
  for (const std::size_t by_pair_from : {std::size_t{0}, std::numeric_limits<std::size_t>::max()}) {
    const ByLine by_pair(by_pair_from);
    CHECK(run(fast_mar, GmMode{0.5, 0.1}, 2.0, 11, stalling_table(10), 1.0) == want);
  }
}

// One that stalls past the bound has drawn the samples of each iteration up to the
// stalled one. The plain loop would rescan 600,000 rows in each of 600,001 iterations,
// so its draws alone are made here: the permutation of the two columns, then one
// sample of the single target per iteration.
TEST("mar_drop GM call stalled past the bound leaves the generator after its iterations") {
  const std::size_t rows = 600000;
  const DataMatrix m = stalling_table(rows);
  Rng literal = Rng::from_seed(11);
  std::vector<std::size_t> order = {0, 1};
  permute(order, literal);
  const auto dists = get_distribution(0.5, 0.1, m);
  for (std::uint64_t i = 0; i <= rows; ++i) (void)dists[order[0]].sample(literal);
  const std::uint64_t next_word = literal.next_u64();
  // The iteration loop, and one pair at a time.
  for (const std::size_t by_pair_from : {std::numeric_limits<std::size_t>::max(), std::size_t{0}}) {
    const ByLine by_pair(by_pair_from);
    const Outcome got = run(fast_mar, GmMode{0.5, 0.1}, 2.0, 11, m, 1.0);
    CHECK(got.code == Code::IterationLimit);
    std::size_t holes = 0;
    for (const auto bits : got.bits) holes += std::isnan(std::bit_cast<double>(bits));
    CHECK_EQ(holes, rows);
    CHECK_EQ(got.next_word, next_word);
  }
}

}  // namespace
