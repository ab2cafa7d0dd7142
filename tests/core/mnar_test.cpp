// The MNAR call against a plain, literal version of it kept here (every pass rescans
// its columns, blocks are tested cell by cell against the protected list, blobs live in
// ordered sets and search their rings cell by cell), on many small random tables in
// every mode with ties, NaN of both signs, -0.0 and infinities; then the cases worth
// naming and the ends of calls that could never finish.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "check.hpp"
#include "threads.hpp"
#include "velmora/core/decimal.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/mnar.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/testing/pattern_limits.hpp"
#include "velmora/core/patterns.hpp"
#include "velmora/core/rng.hpp"

namespace {

using namespace velmora::core;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kBits = 0x7FF8000000000000ULL;

std::uint32_t to_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// ---------------------------------------------------------------- the literal call

struct Stalled {};  // the literal blob gave up; such cases are left out of the comparison

struct Literal {
  DataMatrix& m;
  Rng& rng;
  velmora::core::ProtectedColumns prot;
  std::uint64_t blob_idle_limit;

  void put(std::size_t r, std::size_t c) { m.at(r, c) = std::bit_cast<double>(kBits); }

  std::optional<std::size_t> select_row(std::size_t c, Ordering o, double s) const {
    std::optional<std::size_t> best;
    for (std::size_t r = 0; r < m.rows; ++r) {
      const double v = m.at(r, c);
      if (std::isnan(v) || prot[r] == c) continue;
      if (!best || replaces(o, m.at(*best, c), v, s)) best = r;
    }
    return best;
  }

  Status value(Ordering o, const std::vector<Gauss>& dists, std::uint32_t n) {
    std::uint32_t dropped = 0;
    while (dropped < n) {
      const std::uint32_t rem = n - dropped;
      std::vector<std::size_t> cols;
      if (rem < m.cols) {
        for (std::size_t i = 0; i < rem; ++i) cols.push_back(i);
        for (std::size_t e = rem; e < m.cols; ++e) {
          const std::uint32_t j = rng.uniform_index(static_cast<std::uint32_t>(e + 1));
          if (j < rem) cols[j] = e;
        }
      } else {
        for (std::size_t c = 0; c < m.cols; ++c) cols.push_back(c);
      }
      std::vector<double> samples(cols.size(), 0.0);
      if (o == Ordering::Nearest) samples = get_samples(cols, dists, rng);
      Mask mask;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (std::isnan(samples[i])) fault("Sample is nan");
        if (const auto r = select_row(cols[i], o, samples[i])) mask.push_back({*r, cols[i]});
      }
      dropped += static_cast<std::uint32_t>(remove(m, mask));
    }
    return {};
  }

  Mask block_pass(const BlockMode& mode, std::uint32_t rem) {
    std::uint32_t wcap = to_u32(static_cast<double>(m.cols) * mode.max_width);
    std::uint32_t hcap = to_u32(static_cast<double>(m.rows) * mode.max_height);
    for (;;) {
      --hcap;
      std::size_t x0, y0, w, h;
      do {
        x0 = rng.uniform_index(static_cast<std::uint32_t>(m.cols));
        y0 = rng.uniform_index(static_cast<std::uint32_t>(m.rows));
        std::size_t bw = std::min<std::size_t>(m.cols - x0, wcap);
        w = 1 + rng.uniform_index(static_cast<std::uint32_t>(bw == 0 ? 1 : bw));
        std::size_t bh = std::min<std::size_t>(m.rows - y0, hcap);
        h = 1 + rng.uniform_index(static_cast<std::uint32_t>(bh == 0 ? 1 : bh));
      } while (w * h > rem);
      bool rejected = false;
      for (std::size_t r = 0; r < m.rows; ++r)
        rejected |= y0 <= r && r < y0 + h && x0 <= prot[r] && prot[r] < x0 + w;
      for (std::size_t i = 0; i < w * h; ++i) rejected |= std::isnan(m.at(y0 + i / w, x0 + i % w));
      if (!rejected) {
        Mask mask;
        for (std::size_t i = 0; i < w * h; ++i) mask.push_back({y0 + i / w, x0 + i % w});
        return mask;
      }
      --wcap;
    }
  }

  // The blob's cells in the order they were added; membership through a cell grid.
  std::vector<std::pair<std::size_t, std::size_t>> blob(std::uint32_t cc, std::uint32_t cr, std::uint32_t size,
                                                        std::uint64_t seed) const {
    Rng g = Rng::from_seed(seed);
    const Gauss cd{static_cast<double>(cc), 0.05 * static_cast<double>(m.cols)};
    const Gauss rd{static_cast<double>(cr), 0.25 * static_cast<double>(m.rows)};
    std::vector<std::pair<std::size_t, std::size_t>> set;
    std::vector<char> in(m.rows * m.cols, 0);
    const auto add = [&](std::size_t r, std::size_t c) {
      in[r * m.cols + c] = 1;
      set.push_back({r, c});
    };
    std::uint64_t idle = 0;
    while (set.size() < size) {
      const std::size_t col = std::min<std::size_t>(to_u32(cd.sample(g)), m.cols - 1);
      const std::size_t row = std::min<std::size_t>(to_u32(rd.sample(g)), m.rows - 1);
      const std::size_t before = set.size();
      if (prot[row] != col && !std::isnan(m.at(row, col))) {
        if (!in[row * m.cols + col]) {
          add(row, col);
        } else {
          for (std::size_t d = 0; d < m.cols && set.size() == before; ++d) {
            const std::size_t r_lo = row >= d ? row - d : 0, r_hi = std::min(row + d, m.rows - 1);
            const std::size_t c_lo = col >= d ? col - d : 0, c_hi = std::min(col + d, m.cols - 1);
            for (std::size_t r = r_lo; r <= r_hi && set.size() == before; ++r) {
              const bool edge = r == r_lo || r == r_hi;
              for (std::size_t c = c_lo; c <= c_hi; c = edge || c == c_hi ? c + 1 : c_hi) {
                if (prot[r] == c) continue;
                if (!in[r * m.cols + c]) {
                  add(r, c);
                  break;
                }
              }
            }
          }
        }
      }
      idle = set.size() == before ? idle + 1 : 0;
      if (idle == blob_idle_limit) throw Stalled{};
    }
    return set;
  }

  Status pattern(const Mode& mode, std::uint32_t n) {
    std::size_t observed = 0;
    for (std::size_t r = 0; r < m.rows; ++r)
      for (std::size_t c = 0; c < m.cols; ++c) observed += !std::isnan(m.at(r, c)) && prot[r] != c;
    if (const auto* blob_mode = std::get_if<BlobMode>(&mode)) {
      if (blob_mode->n_blobs == 0) return Status::value_error("no blobs");
    } else if (n > observed) {
      return cannot_drop(n, observed);
    }
    std::uint64_t dropped = 0;
    while (dropped < n) {
      const std::uint32_t rem = static_cast<std::uint32_t>(n - dropped);
      Mask mask;
      if (const auto* block = std::get_if<BlockMode>(&mode)) {
        mask = block_pass(*block, rem);
      } else {
        const std::uint32_t nb = std::get<BlobMode>(mode).n_blobs;
        std::vector<std::uint32_t> cc, cr, size;
        std::vector<std::uint64_t> seed;
        std::uint32_t left = rem;
        for (std::uint32_t i = 0; i < nb; ++i) {
          cc.push_back(rng.uniform_index(static_cast<std::uint32_t>(m.cols)));
          cr.push_back(rng.uniform_index(static_cast<std::uint32_t>(m.rows)));
          size.push_back(i + 1 == nb ? left : rng.uniform_inclusive(std::max<std::uint32_t>(left, 1)));
          left = size.back() > left ? 0 : left - size.back();
          seed.push_back(rng.next_u64());
        }
        for (std::uint32_t s : size)
          if (s > m.rows * (m.cols - 1)) return Status::runtime_error("too large");
        for (std::uint32_t i = 0; i < nb; ++i)
          for (const auto& [r, c] : blob(cc[i], cr[i], size[i], seed[i])) mask.push_back({r, c});
      }
      dropped += remove(m, mask);
    }
    return {};
  }
};

Status literal_mnar(const Mode& mode, double cap, Rng& rng, DataMatrix& m, double rate, std::vector<std::string>& warned,
                    std::uint64_t blob_idle_limit) {
  const double limit = cap - cap / static_cast<double>(m.cols);
  if (rate > limit) {
    warned.push_back("Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: " + decimal(limit));
    rate = limit;
  }
  const std::uint32_t cells = static_cast<std::uint32_t>(m.rows) * static_cast<std::uint32_t>(m.cols);
  const double want = std::ceil(static_cast<double>(cells) * rate);
  const std::uint32_t n = to_u32(want);
  std::vector<Gauss> dists;
  if (const auto* gm = std::get_if<GmMode>(&mode)) dists = get_distribution(gm->mean, gm->var, m);
  Literal lit{m, rng, fix({m.rows, m.cols}, rng, mode), blob_idle_limit};
  if (std::holds_alternative<BlockMode>(mode) || std::holds_alternative<BlobMode>(mode)) {
    if (n == 0) return {};
    return lit.pattern(mode, n);
  }
  std::size_t observed = 0;
  for (std::size_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < m.cols; ++c) observed += !std::isnan(m.at(r, c)) && lit.prot[r] != c;
  if (n > observed) return cannot_drop(n, observed);
  const Ordering o = std::holds_alternative<GmMode>(mode)    ? Ordering::Nearest
                     : std::holds_alternative<MaxMode>(mode) ? Ordering::Max
                                                             : Ordering::Min;
  return lit.value(o, dists, n);
}

// ---------------------------------------------------------------- running both

struct Outcome {
  Code code = Code::Ok;
  std::string message;  // the status message, or the fault's
  bool faulted = false;
  std::vector<std::uint64_t> bits;
  std::vector<std::string> warned;
  std::uint64_t next_word = 0;  // where the instance generator stands afterwards
};

std::vector<std::uint64_t> bits_of(const DataMatrix& m) {
  std::vector<std::uint64_t> out;
  for (const double v : m.cells) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// The outcome of `call(rng, m, warned)` on a generator from `seed`; nullopt when the
// literal loop gave up on a stalled blob.
template <class Call>
std::optional<Outcome> capture(std::uint64_t seed, DataMatrix m, Call call) {
  Outcome out;
  Rng rng = Rng::from_seed(seed);
  try {
    const Status st = call(rng, m, out.warned);
    out.code = st.code();
    out.message = st.message();
  } catch (const InternalFault& e) {
    out.faulted = true;
    out.message = e.what();
  } catch (const Stalled&) {
    return std::nullopt;
  }
  out.bits = bits_of(m);
  out.next_word = rng.next_u64();
  return out;
}

// `late_copy`: the call gets the cells to copy from, as the binding hands over a
// float64 array, and makes the table itself.
Outcome run_fast(const Mode& mode, double cap, std::uint64_t seed, DataMatrix m, double rate, bool late_copy = false) {
  return *capture(seed, std::move(m), [&](Rng& rng, DataMatrix& t, std::vector<std::string>& warned) {
    const Warn warn = [&](const std::string& w) { warned.push_back(w); };
    if (!late_copy) return mnar_drop(mode, cap, rng, t, rate, warn);
    DataMatrix made = DataMatrix::shape_only(t.rows, t.cols);
    const Status st = mnar_drop(mode, cap, rng, made, rate, warn, t.data());
    t = std::move(made);
    return st;
  });
}

std::optional<Outcome> run_literal(const Mode& mode, double cap, std::uint64_t seed, DataMatrix m, double rate) {
  return capture(seed, std::move(m), [&](Rng& rng, DataMatrix& t, std::vector<std::string>& warned) {
    return literal_mnar(mode, cap, rng, t, rate, warned, 20000);
  });
}

// Small tables drawn from a pool of awkward values.
DataMatrix random_table(Rng& g, std::size_t rows, std::size_t cols, bool with_nan) {
  static const double pool[] = {0.0,  -0.0, 1.0,  1.0,   -1.0,   2.5,     -2.5, 3.0,   1e308,  -1e308,
                                kInf, -kInf, 0.5, 0.25,  7.0,    -7.0,    1e-300, 4.0, 4.0,    1e154};
  DataMatrix m(rows, cols);
  for (double& v : m.cells) {
    const std::uint32_t k = g.uniform_index(with_nan ? 24 : 20);
    if (k < 20) v = pool[k];
    else if (k < 22) v = kNaN;
    else if (k == 22) v = -kNaN;
    else v = static_cast<double>(g.uniform_index(5));
  }
  return m;
}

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
    if (!want) continue;
    const Outcome got = run_fast(mode, cap, seed, m, rate, i % 2 == 1);
    ++compared;
    errors += want->code != Code::Ok;
    faults += want->faulted;
    if (!matches(i, mode, rows, cols, cap, rate, seed, got, *want)) break;
  }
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
    for (double& v : m.cells) v = g.uniform_index(50) == 0 ? kNaN : static_cast<double>(g.uniform_index(300)) * 0.5;
    if (std::holds_alternative<GmMode>(c.mode))  // GM needs NaN-free columns to get anywhere
      for (double& v : m.cells) v = std::isnan(v) ? -0.0 : v;
    const std::uint64_t seed = g.next_u64();
    const auto want = run_literal(c.mode, 0.8, seed, m, c.rate);
    CHECK(want && !want->faulted && want->code == Code::Ok);
    for (const bool late_copy : {false, true}) {
      const Outcome got = run_fast(c.mode, 0.8, seed, m, c.rate, late_copy);
      CHECK(want && got.bits == want->bits && got.next_word == want->next_word && got.message == want->message);
    }
  }
}

// GM takes the columns one at a time on any table while one of these lives.
struct ByColumn {
  std::size_t saved = gm_by_column_from(0);
  ~ByColumn() { gm_by_column_from(saved); }
};

TEST("mnar: GM taken one column at a time equals the literal loop, NaN samples and last passes included") {
  const ByColumn by_column;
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
    last_passes += static_cast<int>(std::ceil(static_cast<double>(rows * cols) * std::min(rate, cap - cap / cols))) %
                       static_cast<int>(cols) != 0;
    if (!matches(i, mode, rows, cols, cap, rate, seed, got, *want)) break;
  }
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
    const auto want = run_literal(mode, 0.8, 9, m, 0.52);
    const Outcome got = run_fast(mode, 0.8, 9, m, 0.52);
    CHECK(want && !want->faulted && want->code == Code::Ok);
    CHECK(want && got.bits == want->bits && got.next_word == want->next_word && got.message == want->message);
  }
}

// ---------------------------------------------------------------- named cases

struct Call {
  Status status;
  DataMatrix m;
  std::vector<std::string> warned;
};

Call call(const Mode& mode, DataMatrix m, double rate, std::uint64_t seed = 1, double cap = 0.8) {
  Rng rng = Rng::from_seed(seed);
  std::vector<std::string> warned;
  Status st = mnar_drop(mode, cap, rng, m, rate, [&](const std::string& w) { warned.push_back(w); });
  return {std::move(st), std::move(m), std::move(warned)};
}

velmora::core::ProtectedColumns protected_of(const Mode& mode, std::size_t rows, std::size_t cols, std::uint64_t seed) {
  Rng rng = Rng::from_seed(seed);
  return fix({rows, cols}, rng, mode);
}

std::size_t count_nan(const DataMatrix& m) {
  return static_cast<std::size_t>(std::count_if(m.cells.begin(), m.cells.end(), [](double v) { return std::isnan(v); }));
}

TEST("mnar: cells to copy from are in the table before a warning runs, and after a failure") {
  const ByColumn by_column;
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
    Rng rng = Rng::from_seed(1);
    DataMatrix made = DataMatrix::shape_only(c.m.rows, c.m.cols);
    bool warned = false;
    const Status st = mnar_drop(c.mode, 0.8, rng, made, c.rate, [&](const std::string&) {
      warned = true;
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
  const auto prot = protected_of(MaxMode{}, 10, 2, 3);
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
  const Case cases[] = {
      {MaxMode{}, 2.0, 1.0, Code::RuntimeError, "Cannot make 18 cells missing: only 12 cells"},
      {GmMode{}, kInf, 0.9, Code::RuntimeError, "Cannot make 17 cells missing: only 12 cells"},
      {BlockMode{}, 2.0, 0.8, Code::RuntimeError, "Cannot make 15 cells missing: only 12 cells"},
      {BlobMode{0}, 0.8, 0.5, Code::ValueError, "A BLOB generator with no blobs"},
      {BlobMode{1}, 2.0, 0.9, Code::RuntimeError, "BLOB pattern: a blob of 17 cells cannot be built; at most 12"},
  };
  for (const Case& c : cases) {
    const Call out = call(c.mode, full, c.rate, 9, c.cap);
    CHECK(out.status.code() == c.code);
    CHECK(out.status.message().rfind(c.prefix, 0) == 0);
  }
  // With rate 0 nothing is asked, so no blobs is fine.
  CHECK(call(BlobMode{0}, full, 0.0).status.ok());
}

TEST("mnar: the safety valves of the patterns") {
  // BLOCK: a single row, one free cell at the far left; 1 x 1 blocks there are rare.
  DataMatrix row(1, 4000);
  for (double& v : row.cells) v = kNaN;
  Rng rng = Rng::from_seed(4);
  auto prot = fix({1, 4000}, rng, BlockMode{});
  const std::size_t free_col = prot[0] == 0 ? 1 : 0;
  row.at(0, free_col) = 1.0;
  Status st = drop_pattern(BlockMode{1.0, 1.0}, row, prot, 1, rng, PatternLimits{1000, 10});
  CHECK(st.code() == Code::RuntimeError);
  CHECK(st.message().rfind("BLOCK pattern: no block could be placed after 1000 candidate draws", 0) == 0);

  // BLOB: every cell missing, so no draw can ever add one.
  DataMatrix gone(5, 3);
  for (double& v : gone.cells) v = kNaN;
  rng = Rng::from_seed(4);
  prot = fix({5, 3}, rng, BlobMode{});
  st = drop_pattern(BlobMode{2}, gone, prot, 4, rng, PatternLimits{10, 5000});
  CHECK(st.code() == Code::RuntimeError);
  CHECK(st.message().find("drew 5000 times in a row without adding a cell") != std::string::npos);
  CHECK(drop_pattern(MaxMode{}, gone, prot, 4, rng).code() == Code::ValueError);
}

namespace {

// One call's pattern passes from `seed`: the fast ones with `limits`, or the literal ones.
struct PatternRun {
  bool ok = false;
  std::vector<std::uint64_t> bits;
  std::uint64_t next_word = 0;
  bool operator==(const PatternRun&) const = default;
};

std::uint32_t pattern_count(const DataMatrix& m, double rate) {
  return static_cast<std::uint32_t>(std::ceil(static_cast<double>(m.rows * m.cols) * rate));
}

PatternRun fast_pattern(const Mode& mode, DataMatrix m, double rate, std::uint64_t seed, const PatternLimits& limits) {
  Rng rng = Rng::from_seed(seed);
  const auto prot = fix({m.rows, m.cols}, rng, mode);
  const bool ok = drop_pattern(mode, m, prot, pattern_count(m, rate), rng, limits).ok();
  return {ok, bits_of(m), rng.next_u64()};
}

PatternRun literal_pattern(const Mode& mode, DataMatrix m, double rate, std::uint64_t seed) {
  Rng rng = Rng::from_seed(seed);
  Literal lit{m, rng, fix({m.rows, m.cols}, rng, mode), 1'000'000};
  const bool ok = lit.pattern(mode, pattern_count(m, rate)).ok();
  return {ok, bits_of(m), rng.next_u64()};
}

}  // namespace

TEST("mnar: blobs drawn ahead equal the literal draws, whichever way each attempt is drawn") {
  // Attempts are drawn ahead in chunks from a near value of each sample; the exact
  // sample decides when a cell boundary is within the tolerance (made wide here to
  // reach it often), and after a sample that drew u1 again every later attempt is
  // drawn literally (reached here through the switch).
  struct Way {
    const char* name;
    PatternLimits limits;
  };
  const Way ways[] = {
      {"near values", PatternLimits{}},
      {"every attempt literal", PatternLimits{.blob_literal_from = 0}},
      {"literal from the second attempt", PatternLimits{.blob_literal_from = 1}},
      {"literal from inside the first chunk", PatternLimits{.blob_literal_from = 100}},
      {"literal from a later chunk", PatternLimits{.blob_literal_from = 5000}},
      {"many exact samples", PatternLimits{.blob_near_widen = 0x1.0p20}},
      {"only exact samples", PatternLimits{.blob_near_widen = 0x1.0p50}},
      {"exact samples, literal from a later chunk",
       PatternLimits{.blob_literal_from = 2000, .blob_near_widen = 0x1.0p20}},
  };
  struct Table {
    std::size_t rows, cols;
    double rate;
    std::uint32_t blobs;
  };
  // The last two are large enough to be built in parallel, one of them as one blob.
  const Table tables[] = {{9, 7, 0.5, 2}, {1, 30, 0.5, 2}, {40, 30, 0.6, 3}, {300, 200, 0.5, 3}, {150, 400, 0.4, 1}};
  Rng g = Rng::from_seed(808);
  for (const Table& t : tables) {
    DataMatrix m(t.rows, t.cols);
    for (double& v : m.cells) v = g.uniform_index(40) == 0 ? kNaN : static_cast<double>(g.uniform_index(100));
    const std::uint64_t seed = g.next_u64();
    const Mode mode = BlobMode{t.blobs};
    const PatternRun want = literal_pattern(mode, m, t.rate, seed);
    CHECK(want.ok);
    for (const Way& way : ways) {
      if (fast_pattern(mode, m, t.rate, seed, way.limits) != want) {
        CHECK_EQ(std::string(way.name) + " on " + std::to_string(t.rows) + " x " + std::to_string(t.cols),
                 std::string("the literal blobs"));
      }
    }
  }
}

TEST("mnar: dense blobs equal the literal blobs on narrow, wide and word-edge tables, on any number of threads") {
  // A blob with at least as many cells as the table has rows and columns answers
  // most of its ring searches from the runs of taken cells through its centre (on
  // tables with more than 64 rows and columns; smaller ones search without runs).
  // Here such blobs cover most of what they can reach, so that their searches run
  // into the table's edges and corners; the lines cross word boundaries in both
  // orientations (rows of the row-major grid, columns of the column-major one); and
  // they meet missing cells (which a ring search may take) and every row's
  // protected cell.
  struct Table {
    std::size_t rows, cols;
    double rate;
    std::uint32_t blobs;
    std::uint32_t nan_one_in;  // about one cell in this many is NaN; 0 for none
  };
  const Table tables[] = {
      {90, 80, 0.9, 1, 0},     // one blob over nearly every reachable cell
      {65, 129, 0.8, 2, 7},    // rows just past two words, columns just past one
      {129, 65, 0.85, 1, 0},   // the other way round
      {70, 300, 0.8, 1, 0},    // few rows: the blob spans them, rings reach top and bottom
      {300, 70, 0.7, 2, 9},    // few columns: rings reach both sides
      {130, 129, 0.6, 1, 3},   // many missing cells inside the blob
      {64, 64, 0.8, 1, 0},     // sides of one word: no runs
      {300, 3, 0.6, 1, 0},     // narrower than an anchor tile
      {400, 2, 0.3, 2, 5},     // one cell per row that a blob may take
      {2, 300, 0.6, 1, 0},     // every ring reaches the top and bottom rows at once
      {1, 200, 0.9, 1, 0},     // a single row
      {9, 700, 0.7, 3, 11},    // rows of several words
      {500, 15, 0.7, 1, 0},    // rows shorter than a word share words; searches start at radius 0
      {400, 16, 0.75, 2, 6},   // shared words, and the widest such table whose searches start at a bound
      {50, 500, 0.6, 1, 8},    // columns shorter than a word share words
  };
  Rng g = Rng::from_seed(5150);
  for (const Table& t : tables) {
    DataMatrix m(t.rows, t.cols);
    for (double& v : m.cells)
      v = t.nan_one_in != 0 && g.uniform_index(t.nan_one_in) == 0 ? kNaN : static_cast<double>(g.uniform_index(100));
    const std::uint64_t seed = g.next_u64();
    const Mode mode = BlobMode{t.blobs};
    const PatternRun want = literal_pattern(mode, m, t.rate, seed);
    CHECK(want.ok);
    for (const int threads : {1, 2, 3}) {
      const Threads scope(threads);
      if (fast_pattern(mode, m, t.rate, seed, PatternLimits{}) != want) {
        CHECK_EQ(std::to_string(t.rows) + " x " + std::to_string(t.cols) + " on " + std::to_string(threads) + " threads",
                 std::string("the literal blobs"));
      }
    }
  }
}

TEST("mnar: BLOCK holes are exact in count and spare protected and missing cells") {
  Rng g = Rng::from_seed(77);
  for (int i = 0; i < 40; ++i) {
    const std::size_t rows = 5 + g.uniform_index(60), cols = 4 + g.uniform_index(60);
    DataMatrix m(rows, cols);
    for (double& v : m.cells) v = g.uniform_index(10) == 0 ? kNaN : g.next_f64();
    const Mode mode = BlockMode{0.1 + g.next_f64(), 0.1 + g.next_f64()};
    const std::uint64_t seed = g.next_u64();
    const double rate = 0.5 * g.next_f64();
    const auto prot = protected_of(mode, rows, cols, seed);
    const Call out = call(mode, m, rate, seed);
    CHECK(out.status.ok());
    const auto n = static_cast<std::size_t>(std::ceil(static_cast<double>(rows * cols) * std::min(rate, 0.8 - 0.8 / cols)));
    CHECK_EQ(count_nan(out.m) - count_nan(m), n);
    for (std::size_t r = 0; r < rows; ++r) CHECK(!std::isnan(out.m.at(r, prot[r])) || std::isnan(m.at(r, prot[r])));
  }
}

TEST("mnar: one blob holds n cells; blobs that share cells count them twice") {
  DataMatrix m(40, 30);
  for (std::size_t i = 0; i < m.cells.size(); ++i) m.cells[i] = static_cast<double>(i);
  const Call one = call(BlobMode{1}, m, 0.5, 11);
  CHECK(one.status.ok());
  CHECK_EQ(count_nan(one.m), std::size_t{600});
  bool shared = false;
  for (std::uint64_t seed = 0; seed < 20 && !shared; ++seed) {
    const Call many = call(BlobMode{8}, m, 0.5, seed);
    CHECK(many.status.ok());
    CHECK(count_nan(many.m) <= 600);
    shared = count_nan(many.m) < 600;
  }
  CHECK(shared);
}

}  // namespace
