// The pattern modes (BLOCK, BLOB) against the literal passes of literal_mnar.hpp:
// their safety valves, blobs drawn ahead in every way an attempt can be drawn, dense
// blobs at the table's edges and words' edges on any number of threads, and BLOCK's
// and BLOB's counts of holes; BLOCK passes that run into their valve; a blob's reach
// and its dead ends, found early as the valve would find them late.
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "check.hpp"
#include "generator_runs.hpp"
#include "literal_mnar.hpp"
#include "velmora/core/blobs.hpp"
#include "velmora/core/draw_ahead.hpp"
#include "velmora/core/grids.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/testing/pattern_limits.hpp"
#include "velmora/core/patterns.hpp"
#include "velmora/core/rng.hpp"

namespace {

using namespace velmora::core;
using namespace velmora::testing;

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
  const ProtectedColumns prot = fix({m.rows, m.cols}, rng, mode);
  const bool ok = LiteralPatterns{m, rng, prot, 1'000'000}.pattern(mode, pattern_count(m, rate)).ok();
  return {ok, bits_of(m), rng.next_u64()};
}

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

TEST("mnar: BLOCK passes that take every cell there is equal the literal passes, to their valve and after it") {
  // Asked for every observed, unprotected cell (or nearly), a call ends in passes of
  // many draws, with caps that have wrapped to none, or in the valve; the generator
  // must stand where the literal passes leave it either way.
  struct Table {
    const char* name;
    std::size_t rows, cols;
    std::uint32_t nan_one_in;   // about one cell in this many is NaN; 0 for none
    std::uint32_t open_one_in;  // else every cell is NaN but about one in this many
    BlockMode mode;
  };
  // The last three draw indices over 70,000 rows or columns, of which one in about
  // 60,000 takes a second word, and their passes run long: few cells are open.
  const Table tables[] = {
      {"40 x 10", 40, 10, 0, 0, BlockMode{0.5, 0.5}},
      {"narrow, with NaN", 30, 3, 7, 0, BlockMode{0.5, 0.5}},
      {"rows wider than a word", 12, 150, 9, 0, BlockMode{1.0, 1.0}},
      {"caps above the table from the start", 50, 6, 5, 0, BlockMode{100.0, 100.0}},
      {"one row", 1, 70, 0, 0, BlockMode{0.5, 1.0}},
      {"70,000 rows, few open", 70000, 2, 0, 3000, BlockMode{0.5, 0.5}},
      {"70,000 columns, few open, no caps", 2, 70000, 0, 3000, BlockMode{100.0, 100.0}},
      {"70,000 rows, few open, no caps", 70000, 2, 0, 3000, BlockMode{100.0, 100.0}},
  };
  const std::uint64_t limits[] = {1, 300, 20000, 300000};
  int valves = 0, done = 0;
  Rng g = Rng::from_seed(2718);
  for (const Table& t : tables) {
    DataMatrix m(t.rows, t.cols);
    for (double& v : m.cells)
      v = t.open_one_in != 0 ? (g.uniform_index(t.open_one_in) == 0 ? 1.0 : kNaN)
                             : (t.nan_one_in != 0 && g.uniform_index(t.nan_one_in) == 0 ? kNaN : 1.0);
    for (const std::uint64_t limit : limits)
      for (const std::uint32_t slack : {0u, 3u}) {
        const std::uint64_t seed = g.next_u64();
        const ProtectedColumns prot = protected_of(t.mode, t.rows, t.cols, seed);
        std::uint32_t n = 0;
        for (std::size_t r = 0; r < t.rows; ++r)
          for (std::size_t c = 0; c < t.cols; ++c) n += !std::isnan(m.at(r, c)) && prot[r] != c;
        n -= std::min(n - 1, slack);
        const auto run = [&](bool literal) {
          Rng rng = Rng::from_seed(seed);
          (void)fix({t.rows, t.cols}, rng, t.mode);
          DataMatrix out = m;
          const Status st = literal ? LiteralPatterns{out, rng, prot, 0, limit}.pattern(t.mode, n)
                                    : drop_pattern(t.mode, out, prot, n, rng, PatternLimits{.block_draws = limit});
          return std::tuple{st.message(), st.ok() ? bits_of(out) : std::vector<std::uint64_t>{}, rng.next_u64()};
        };
        const auto want = run(true);
        valves += std::get<0>(want).rfind("BLOCK pattern: no block could be placed", 0) == 0;
        done += std::get<0>(want).empty();
        if (run(false) != want) {
          CHECK_EQ(std::string(t.name) + ", limit " + std::to_string(limit) + ", slack " + std::to_string(slack),
                   std::string("the literal passes"));
        }
      }
  }
  CHECK(valves >= 10 && done >= 10);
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

TEST("mnar: every draw of a blob lies within its reach") {
  // The extremes of a sample: the largest radius (u1 = 2^-53, the smallest u1 not drawn
  // again) with a cosine of 1 or -1, on tables where the reach is narrower than the
  // table and where it is cut by the table's edges.
  const std::uint64_t u1s[] = {std::uint64_t{1} << 11, std::uint64_t{3} << 11, ~std::uint64_t{0}};
  const std::uint64_t u2s[] = {0, std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - (std::uint64_t{1} << 11)};
  const struct {
    std::size_t rows, cols;
    std::uint32_t centre_row, centre_col;
  } cases[] = {{1, 2, 0, 1}, {50, 1000, 10, 0}, {50, 1000, 25, 999}, {40, 1000, 39, 500}, {3000, 7, 1500, 3}};
  for (const auto& c : cases) {
    const BlobSpec blob{0, c.centre_col, c.centre_row, 1, 0};
    const BlobDraws draws(blob, c.rows, c.cols, 1.0);
    const auto [lowest, highest] = draws.reach();
    const Gauss col{static_cast<double>(c.centre_col), 0.05 * static_cast<double>(c.cols)};
    const Gauss row{static_cast<double>(c.centre_row), 0.25 * static_cast<double>(c.rows)};
    for (const std::uint64_t a : u1s)
      for (const std::uint64_t b : u2s) {
        const std::uint32_t cc = BlobDraws::to_index(col.sample_from(a, b), c.cols - 1);
        const std::uint32_t rr = BlobDraws::to_index(row.sample_from(a, b), c.rows - 1);
        CHECK(lowest.col <= cc && cc <= highest.col);
        CHECK(lowest.row <= rr && rr <= highest.row);
      }
    Rng rng = Rng::from_seed(c.rows + c.cols);
    for (int i = 0; i < 20000; ++i) {
      const Draw d = draws.next(rng);
      CHECK(lowest.col <= d.col && d.col <= highest.col && lowest.row <= d.row && d.row <= highest.row);
    }
    if (c.cols == 1000) CHECK(highest.col - lowest.col < 999);  // 9 scales of 50 columns each way
  }
}

TEST("mnar: a blob is at a dead end only when every cell it can reach is missing or protected") {
  // A 4 x 200 table, protected in column 150 of every row but the last (column 0),
  // whose columns [0, 100) are missing. A blob centred in column 5 reaches columns
  // 0 .. 95 (nine scales of 10 columns), one in column 12 reaches columns 100 .. 102.
  struct Case {
    const char* name;
    std::uint32_t centre_col;
    std::vector<std::pair<std::size_t, std::size_t>> open;  // cells made observed again
    bool no_missing;                                      // the missing grid left out
    bool dead;
  };
  const Case cases[] = {
      {"all it reaches missing", 5, {}, false, true},
      {"an open cell in reach, first row", 5, {{0, 40}}, false, false},
      {"an open cell in reach, last row", 5, {{3, 1}}, false, false},
      {"an open cell at the edge of its reach", 5, {{1, 95}}, false, false},
      {"an open cell past its reach", 5, {{1, 96}}, false, true},
      {"the protected cell is no open one", 0, {{3, 0}}, false, true},
      {"reaching past the missing columns", 12, {}, false, false},
      {"nothing missing", 5, {}, true, false},
  };
  for (const Case& c : cases) {
    const std::size_t rows = 4, cols = 200;
    DataMatrix m(rows, cols);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t col = 0; col < cols; ++col) m.at(r, col) = col < 100 ? kNaN : 1.0;
    for (const auto& [r, col] : c.open) m.at(r, col) = 1.0;
    BitGrid prot(rows, cols);
    for (std::size_t r = 0; r < rows; ++r) prot.set(r, r + 1 == rows ? 0 : 150);
    const BitGrid missing = missing_cells(m);
    const BlobDraws draws(BlobSpec{0, c.centre_col, 1, 10, 0}, rows, cols, 1.0);
    if (blob_dead_end(draws, prot, c.no_missing ? nullptr : &missing, cols) != c.dead) {
      CHECK_EQ(std::string(c.name), std::string(c.dead ? "dead" : "not dead"));
    }
  }
  // Only protected cells: two columns, centred in column 0 (which is all it reaches).
  BitGrid prot(3, 2);
  for (std::size_t r = 0; r < 3; ++r) prot.set(r, 0);
  const BlobDraws left(BlobSpec{0, 0, 1, 1, 0}, 3, 2, 1.0), right(BlobSpec{0, 1, 1, 1, 0}, 3, 2, 1.0);
  CHECK(blob_dead_end(left, prot, nullptr, 2));
  CHECK(!blob_dead_end(right, prot, nullptr, 2));
}

TEST("mnar: a blob at a dead end stalls at once with the valve's error, the generator where the valve leaves it") {
  // Each table and seed runs with the dead end looked for (at once, and after the
  // default count of draws) and without (the plain way to the valve, lowered here).
  // Where a blob of the pass can still grow, both end alike as well.
  const std::uint64_t idle = 30000, never = std::numeric_limits<std::uint64_t>::max();
  const PatternLimits plain{.blob_idle = idle, .blob_dead_end_after = never};
  const PatternLimits looks[] = {{.blob_idle = idle, .blob_dead_end_after = 1}, {.blob_idle = idle}};
  struct Table {
    const char* name;
    std::size_t rows, cols;
    std::size_t missing_below_col;  // columns [0, this) are missing
    std::uint32_t blobs;
    double rate;
  };
  const Table tables[] = {
      {"1 x 2, all missing", 1, 2, 2, 3, 0.5},
      {"6 x 3, all missing", 6, 3, 3, 2, 0.2},
      {"wide, left part missing", 5, 300, 200, 4, 0.05},
      {"no cell missing", 20, 10, 0, 3, 0.3},
  };
  int stalled = 0;
  for (const Table& t : tables)
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
      DataMatrix m(t.rows, t.cols);
      for (std::size_t r = 0; r < t.rows; ++r)
        for (std::size_t c = 0; c < t.cols; ++c) m.at(r, c) = c < t.missing_below_col ? kNaN : 1.0;
      const auto run = [&](const PatternLimits& limits) {
        Rng rng = Rng::from_seed(seed);
        const auto prot = fix({m.rows, m.cols}, rng, BlobMode{t.blobs});
        DataMatrix out = m;
        const Status st = drop_pattern(BlobMode{t.blobs}, out, prot, pattern_count(m, t.rate), rng, limits);
        return std::pair{st.message(), st.ok() ? bits_of(out) : std::vector<std::uint64_t>{rng.next_u64()}};
      };
      const auto want = run(plain);
      stalled += !want.first.empty();
      for (const PatternLimits& limits : looks)
        if (run(limits) != want) {
          std::cerr << "table: " << t.name << ", seed " << seed << ": " << want.first << "\n";
          CHECK(false);
        }
    }
  CHECK(stalled >= 24);  // the all-missing tables stall on every seed
}

}  // namespace
