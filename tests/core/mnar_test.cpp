// The MNAR call against the plain, literal one (literal_mnar.hpp) on many small random
// tables in every mode with ties, NaN of both signs, -0.0 and infinities; the value
// modes (GM, MAX, MIN) on tables large enough for their parallel and one-column paths;
// then the cases worth naming and the ends of calls that could never finish. The
// patterns' own tests are in patterns_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "check.hpp"
#include "generator_runs.hpp"
#include "literal_mnar.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/mnar.hpp"
#include "velmora/core/rng.hpp"

namespace {

using namespace velmora::core;
using namespace velmora::testing;

// ---------------------------------------------------------------- random tables

// Small tables drawn from a pool of awkward values.
DataMatrix random_table(Rng& g, std::size_t rows, std::size_t cols, bool with_nan) {
  // Twenty values, with 1.0 and 4.0 listed twice to make ties likelier. The difference of 1e308
  // and -1e308 overflows to infinity, while 1e154 can still be squared.
  static const double pool[] = {0.0,  -0.0, 1.0,  1.0,   -1.0,   2.5,     -2.5, 3.0,   1e308,  -1e308,
                                kInf, -kInf, 0.5, 0.25,  7.0,    -7.0,    1e-300, 4.0, 4.0,    1e154};
  DataMatrix m(rows, cols);
  for (double& v : m.cells) {
    // With NaN allowed, k runs to 23: 20 and 21 give NaN, 22 gives NaN with the sign set, 23 a
    // whole number from 0 to 4. Without NaN, k stops at 19 and only the pool is used.
    const std::uint32_t k = g.uniform_index(with_nan ? 24 : 20);
    if (k < 20) v = pool[k];
    else if (k < 22) v = kNaN;
    else if (k == 22) v = -kNaN;
    else v = static_cast<double>(g.uniform_index(5));
  }
  return m;
}

// The parameters include negative, NaN and infinite values and zero blobs on purpose, so that
// failing calls are compared with the literal one as well as those that succeed.
Mode random_mode(Rng& g) {
  static const double fractions[] = {0.05, 0.2, 0.5, 0.7, 1.0, 1.5, -0.5, kNaN};
  static const double means[] = {0.5, 0.0, 0.25, 0.9, -0.3, kNaN};
  static const double vars[] = {0.0, 0.0, 0.1, 1.0, 3.0, kInf};
  switch (g.uniform_index(5)) {
    case 0: return GmMode{means[g.uniform_index(6)], vars[g.uniform_index(6)]};
    case 1: return MaxMode{};
    case 2: return MinMode{};
    case 3: return BlockMode{fractions[g.uniform_index(8)], fractions[g.uniform_index(8)]};
    default: return BlobMode{g.uniform_index(6)};
  }
}

// Whether the call equals the literal one; reports the case when not. A call that
// faults drops its matrix, so only where the generator stands counts then.
bool matches(int i, const Mode& mode, std::size_t rows, std::size_t cols, double cap, double rate,
             std::uint64_t seed, const Outcome& got, const Outcome& want) {
  // Fault, code, warnings and the generator's next word must agree in every case, and the bits
  // unless the call faulted. Messages are compared for faults, for Ok and for RuntimeError; for
  // other errors the code is enough. A literal message of "too large" accepts whatever text the
  // fast call gives.
  const bool same = got.faulted == want.faulted && got.code == want.code && (want.faulted || got.bits == want.bits) &&
                    got.warned == want.warned && got.next_word == want.next_word &&
                    (want.faulted || want.code == Code::Ok || want.code == Code::RuntimeError
                         ? got.message == want.message || want.message == "too large"
                         : true);
  if (!same) {
    CHECK(same);
    std::cerr << "  case " << i << ": " << describe(mode) << " " << rows << "x" << cols << " cap " << cap << " rate "
              << rate << " seed " << seed << " | fast " << got.message << " | literal " << want.message << "\n";
  }
  return same;
}

TEST("mnar: the batched call equals the literal loop on random tables") {
  Rng g = Rng::from_seed(20240611);
  static const double caps[] = {0.8, 0.8, 1.0, 2.0, kInf};
  static const double rates[] = {0.1, 0.3, 0.5, 0.7, 0.9, 1.0, 0.0, -0.2, kNaN};
  int compared = 0, errors = 0, faults = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::size_t rows = 1 + g.uniform_index(9), cols = 1 + g.uniform_index(6);
    const DataMatrix m = random_table(g, rows, cols, g.uniform_index(3) == 0);
    const Mode mode = random_mode(g);
    const double cap = caps[g.uniform_index(5)], rate = rates[g.uniform_index(9)];
    const std::uint64_t seed = g.next_u64();
    const auto want = run_literal(mode, cap, seed, m, rate);
    // Cases without a literal answer are skipped, but only after all their values have been drawn,
    // so a skip does not shift the tables that follow.
    if (!want) continue;
    const Outcome got = run_fast(mode, cap, seed, m, rate, i % 2 == 1);
    ++compared;
    errors += want->code != Code::Ok;
    faults += want->faulted;
    // The first difference ends the loop, so the report shows one case rather than thousands.
    if (!matches(i, mode, rows, cols, cap, rate, seed, got, *want)) break;
  }
  // These floors guard the test itself: if the random choices drifted so that few cases were
  // compared, failed or faulted, the equality checks would pass while proving little.
  CHECK(compared > 3000);
  CHECK(errors > 50);
  CHECK(faults > 20);
}

TEST("mnar: GM on larger tables with long ties and overflowing distances") {
  Rng g = Rng::from_seed(5);
  for (int i = 0; i < 60; ++i) {
    const std::size_t rows = 40 + g.uniform_index(200), cols = 1 + g.uniform_index(4);
    DataMatrix m(rows, cols);
    for (double& v : m.cells) {
      // Three of the eight picks give 0, 1 or 2, which makes the long ties; one gives 1e300 with
      // either sign, finite itself but infinite once squared; one gives an infinity, one -0.0, and
      // two a uniform draw.
      const std::uint32_t k = g.uniform_index(8);
      v = k < 3 ? static_cast<double>(g.uniform_index(3)) : k == 3 ? 1e300 * (g.uniform_index(2) ? 1 : -1)
          : k == 4 ? (g.uniform_index(2) ? kInf : -kInf) : k == 5 ? -0.0 : g.next_f64();
    }
    static const Mode modes[] = {GmMode{0.5, 0.0}, GmMode{0.5, 0.3}, GmMode{0.9, 1e-3}, GmMode{0.0, 2.0},
                                 MaxMode{}, MinMode{}};
    const Mode mode = modes[g.uniform_index(6)];
    const double rate = 0.05 + 0.6 * g.next_f64();
    const std::uint64_t seed = g.next_u64();
    const auto want = run_literal(mode, 0.8, seed, m, rate);
    const Outcome got = run_fast(mode, 0.8, seed, m, rate);
    // The test of want comes first so that an empty result fails the check instead of being
    // dereferenced. The bits are left out after a fault.
    CHECK(want && got.faulted == want->faulted && (got.faulted || got.bits == want->bits) &&
          got.next_word == want->next_word && got.message == want->message);
  }
}

TEST("mnar: tables large enough for the parallel paths equal the literal loop too") {
  Rng g = Rng::from_seed(31);
  struct Case {
    Mode mode;
    std::size_t rows, cols;
    double rate;
  };
  const Case cases[] = {{GmMode{0.5, 0.0}, 3000, 7, 0.3}, {GmMode{0.3, 0.2}, 2500, 9, 0.45}, {MaxMode{}, 3000, 7, 0.4},
                        {MinMode{}, 2000, 11, 0.5},     {BlockMode{0.3, 0.4}, 200, 150, 0.5},
                        {BlobMode{3}, 200, 150, 0.7},    {BlobMode{1}, 400, 90, 0.6},
                        // Columns too long to hold whole: MAX and MIN count their keys first (rates that
  // leave drops for the last passes).
                        {MaxMode{}, 16000, 4, 0.3001},   {MinMode{}, 11000, 8, 0.20005}};
  for (const Case& c : cases) {
    DataMatrix m(c.rows, c.cols);
    // About one cell in fifty is NaN and the rest take 300 values from 0 to 149.5, so a column of
    // 3000 rows holds each value about ten times and ties are certain.
    for (double& v : m.cells) v = g.uniform_index(50) == 0 ? kNaN : static_cast<double>(g.uniform_index(300)) * 0.5;
    if (std::holds_alternative<GmMode>(c.mode))  // GM needs NaN-free columns to get anywhere
      for (double& v : m.cells) v = std::isnan(v) ? -0.0 : v;
    const std::uint64_t seed = g.next_u64();
    const auto want = run_literal(c.mode, 0.8, seed, m, c.rate);
    // Success is demanded of the literal call, since a case that failed early would compare equal
    // without reaching the large-table work.
    CHECK(want && !want->faulted && want->code == Code::Ok);
    // Both ways of supplying the cells start from the same seed and must meet the same literal
    // answer.
    for (const bool late_copy : {false, true}) {
      const Outcome got = run_fast(c.mode, 0.8, seed, m, c.rate, late_copy);
      CHECK(want && got.bits == want->bits && got.next_word == want->next_word && got.message == want->message);
    }
  }
}

TEST("mnar: GM taken one column at a time equals the literal loop, NaN samples and last passes included") {
  const ByLine by_line;
  Rng g = Rng::from_seed(77);
  static const double means[] = {0.5, 0.0, 0.25, 0.9, kNaN};
  static const double vars[] = {0.0, 0.1, 1.0, 3.0, kInf};
  static const double rates[] = {0.1, 0.3, 0.5, 0.7, 1.0, 0.33};
  int compared = 0, faults = 0, last_passes = 0;
  for (int i = 0; i < 1500; ++i) {
    // Mostly tiny tables; some long enough for the columns to go to the workers.
    const bool long_table = i % 100 == 0;
    const std::size_t rows = long_table ? 300 + g.uniform_index(400) : 1 + g.uniform_index(12);
    const std::size_t cols = 1 + g.uniform_index(6);
    DataMatrix m = random_table(g, rows, cols, g.uniform_index(3) == 0);
    // Cells that are NaN stay as they were drawn, so only the numbers are replaced and the pattern
    // of missing cells is kept.
    if (long_table)  // values a sample can be near, with ties
      for (double& v : m.cells) v = std::isnan(v) ? v : static_cast<double>(g.uniform_index(300)) * 0.5;
    const Mode mode = GmMode{means[g.uniform_index(5)], vars[g.uniform_index(5)]};
    const double cap = g.uniform_index(2) ? 0.8 : 1.0, rate = rates[g.uniform_index(6)];
    const std::uint64_t seed = g.next_u64();
    const Threads threads(1 + static_cast<int>(g.uniform_index(3)));
    const auto want = run_literal(mode, cap, seed, m, rate);
    if (!want) continue;
    const Outcome got = run_fast(mode, cap, seed, m, rate, i % 2 == 1);
    ++compared;
    faults += want->faulted;
    // Counts the cases whose number of drops is not a multiple of the columns, so that the last
    // passes cannot take one from each. For 5 x 3 at rate 0.5 and cap 0.8, the limit is 0.8 - 0.8
    // / 3, about 0.533; 7.5 rounds up to 8 drops, and 8 % 3 leaves 2.
    last_passes += static_cast<int>(std::ceil(static_cast<double>(rows * cols) * std::min(rate, cap - cap / cols))) %
                       static_cast<int>(cols) != 0;
    if (!matches(i, mode, rows, cols, cap, rate, seed, got, *want)) break;
  }
  // Equality means that no case was skipped for want of a literal answer and none stopped the loop
  // early.
  CHECK(compared == 1500);
  CHECK(faults > 50);
  CHECK(last_passes > 300);
}

TEST("mnar: a long column with fewer eligible cells than passes loses them all (MAX, MIN)") {
  // 18,000 x 3, a quarter of column 0 missing: about 9,000 eligible cells there (too
  // many to hold), while the passes that take every column number about 9,900.
  Rng g = Rng::from_seed(44);
  DataMatrix m(18000, 3);
  for (std::size_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < m.cols; ++c)
      m.at(r, c) = c == 0 && g.uniform_index(4) == 0 ? kNaN : static_cast<double>(g.uniform_index(500));
  for (const Mode& mode : {Mode{MaxMode{}}, Mode{MinMode{}}}) {
    // The rate stays under the limit of about 0.533 for three columns, so the full 0.52 of 54,000
    // cells, 28,080 drops, is asked for.
    const auto want = run_literal(mode, 0.8, 9, m, 0.52);
    const Outcome got = run_fast(mode, 0.8, 9, m, 0.52);
    CHECK(want && !want->faulted && want->code == Code::Ok);
    CHECK(want && got.bits == want->bits && got.next_word == want->next_word && got.message == want->message);
  }
}

// ---------------------------------------------------------------- named cases

TEST("mnar: cells to copy from are in the table before a warning runs, and after a failure") {
  const ByLine by_line;
  Rng g = Rng::from_seed(12);
  DataMatrix full = random_table(g, 40, 4, false), sparse = random_table(g, 40, 4, false);
  for (std::size_t r = 0; r < sparse.rows; ++r)
    for (std::size_t c = 1; c < sparse.cols; ++c) sparse.at(r, c) = kNaN;  // too few cells to drop
  struct Case {
    const DataMatrix& m;
    Mode mode;
    double rate;
    bool warns;
    Code code;
  };
  const Case cases[] = {{full, GmMode{0.5, 0.1}, 0.9, true, Code::Ok},
                        {full, MaxMode{}, 0.9, true, Code::Ok},
                        {sparse, GmMode{0.5, 0.1}, 0.5, false, Code::RuntimeError}};
  for (const Case& c : cases) {
    const Call plain = call(c.mode, c.m, c.rate);
    // The seed has to be the one behind the plain call above, or the two final tables would differ
    // for reasons unrelated to the copying.
    Rng rng = Rng::from_seed(1);
    // This table starts with its shape alone; its cells come from the pointer passed as the last
    // argument of mnar_drop.
    DataMatrix made = DataMatrix::shape_only(c.m.rows, c.m.cols);
    bool warned = false;
    const Status st = mnar_drop(c.mode, 0.8, rng, made, c.rate, [&](const std::string&) {
      warned = true;
      // Equality with the whole source shows that the copy is complete and that no cell has been
      // dropped yet. Bits are compared because NaN is unequal to itself and -0.0 equals 0.0.
      CHECK(bits_of(made) == bits_of(c.m));  // what the caller's code may change is no longer read
    }, c.m.data());
    CHECK(warned == c.warns && st.code() == c.code && plain.status.code() == c.code);
    CHECK(bits_of(made) == bits_of(plain.m));
  }
}

TEST("mnar: the cap and its warning") {
  struct Case {
    std::size_t cols;
    double rate;
    const char* tail;  // nullptr: no warning
  };
  // The limit is 0.8 - 0.8 / columns: 0.64 for five, where a rate of exactly 0.64 gives no warning
  // and 0.65 does. Four columns give 0.6000000000000001 in doubles, and one column gives 0, so any
  // positive rate warns. Zero, negative and NaN rates are not above the limit.
  const Case cases[] = {{5, 0.64, nullptr}, {5, 0.65, "0.64"}, {4, 0.7, "0.6000000000000001"}, {1, 0.1, "0"},
                        {3, 0.0, nullptr},  {3, -1.0, nullptr}, {3, kNaN, nullptr}};
  for (const Case& c : cases) {
    DataMatrix m(6, c.cols);
    for (std::size_t i = 0; i < m.cells.size(); ++i) m.cells[i] = static_cast<double>(i);
    const Call out = call(MaxMode{}, m, c.rate);
    CHECK(out.status.ok());
    CHECK_EQ(out.warned.size(), std::size_t{c.tail ? 1u : 0u});
    if (c.tail && !out.warned.empty())
      CHECK_EQ(out.warned[0], std::string("Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: ") + c.tail);
  }
}

TEST("mnar: MAX on 10 x 2 drops the four largest unprotected values of each column") {
  DataMatrix m(10, 2);
  for (std::size_t r = 0; r < 10; ++r) m.at(r, 0) = static_cast<double>(r), m.at(r, 1) = 100.0 - static_cast<double>(r);
  // Row r is protected in column prot[r]. The seed 3 must be the same as in the call below, or
  // these would be the protected cells of another run.
  const auto prot = protected_of(MaxMode{}, 10, 2, 3);
  // A rate of 0.5 is above the limit for two columns, 0.8 - 0.4, so it is cut to 0.4 with one
  // warning: 8 of the 20 cells, four from each column.
  const Call out = call(MaxMode{}, m, 0.5, 3);
  CHECK(out.status.ok());
  CHECK_EQ(out.warned.size(), std::size_t{1});
  CHECK_EQ(count_nan(out.m), std::size_t{8});
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<double> eligible;
    for (std::size_t r = 0; r < 10; ++r)
      if (prot[r] != c) eligible.push_back(m.at(r, c));
    std::sort(eligible.rbegin(), eligible.rend());
    for (std::size_t r = 0; r < 10; ++r) {
      const bool gone = std::isnan(out.m.at(r, c));
      // After the descending sort, index 3 is the fourth largest value, or the smallest one when
      // fewer than four are eligible. The values in a column are distinct, so "at least this"
      // selects no extra cell.
      const bool top4 = prot[r] != c && m.at(r, c) >= eligible[std::min<std::size_t>(3, eligible.size() - 1)];
      CHECK_EQ(gone, top4);
    }
  }
}

TEST("mnar: ties go to the earliest row; MIN takes -0.0 before +0.0") {
  // One column protected nowhere: two columns, the second all NaN except where protected.
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const auto prot = protected_of(MinMode{}, 4, 2, seed);
    DataMatrix m(4, 2);
    const double col0[] = {0.0, -0.0, 0.0, -0.0};
    for (std::size_t r = 0; r < 4; ++r) m.at(r, 0) = col0[r], m.at(r, 1) = kNaN;
    // cap 2 with 2 columns: limit 1; rate 1/8 asks for one cell.
    const Call out = call(MinMode{}, m, 0.125, seed, 2.0);
    if (!out.status.ok()) continue;  // every -0.0 protected and the rest too few
    // 4 stands for "not found", one past the last row. If only row 1 is protected in column 0,
    // first_any is 0 and first_neg is 3, and row 3 must go although 0.0 and -0.0 compare equal.
    std::size_t first_neg = 4, first_any = 4;
    for (std::size_t r = 0; r < 4; ++r) {
      if (prot[r] == 0) continue;
      if (first_any == 4) first_any = r;
      if (std::signbit(col0[r]) && first_neg == 4) first_neg = r;
    }
    const std::size_t want = first_neg != 4 ? first_neg : first_any;
    for (std::size_t r = 0; r < 4; ++r) CHECK_EQ(std::isnan(out.m.at(r, 0)), r == want);
  }
}

TEST("mnar: calls that can never finish end with an error, not a spin") {
  DataMatrix full(6, 3);
  for (std::size_t i = 0; i < full.cells.size(); ++i) full.cells[i] = static_cast<double>(i);
  struct Case {
    Mode mode;
    double cap, rate;
    Code code;
    const char* prefix;
  };
  // Each of the 6 rows protects one of its 3 cells, leaving 12 that can go. A cap of 2.0 puts the
  // limit at about 1.33, and an infinite cap makes it infinity minus infinity, a NaN that no rate
  // exceeds, so the rates stand: 1.0 asks for 18 cells, 0.9 for 16.2 rounded up to 17, and 0.8 for
  // 14.4 rounded up to 15.
  const Case cases[] = {
      {MaxMode{}, 2.0, 1.0, Code::RuntimeError, "Cannot make 18 cells missing: only 12 cells"},
      {GmMode{}, kInf, 0.9, Code::RuntimeError, "Cannot make 17 cells missing: only 12 cells"},
      {BlockMode{}, 2.0, 0.8, Code::RuntimeError, "Cannot make 15 cells missing: only 12 cells"},
      {BlobMode{0}, 0.8, 0.5, Code::ValueError, "A BLOB generator with no blobs"},
      {BlobMode{1}, 2.0, 0.9, Code::RuntimeError, "BLOB pattern: a blob of 17 cells cannot be built; at most 12"},
  };
  for (const Case& c : cases) {
    // Returning from this call is itself part of the test, since a loop that waited for cells it
    // could not drop would hang here.
    const Call out = call(c.mode, full, c.rate, 9, c.cap);
    CHECK(out.status.code() == c.code);
    CHECK(out.status.message().rfind(c.prefix, 0) == 0);
  }
  // With rate 0 nothing is asked, so no blobs is fine.
  CHECK(call(BlobMode{0}, full, 0.0).status.ok());
}

}  // namespace
