// The pattern modes (BLOCK, BLOB) against the literal passes of literal_mnar.hpp:
// their safety valves, blobs drawn ahead in every way an attempt can be drawn, dense
// blobs at the table's edges and words' edges on any number of threads, and BLOCK's
// and BLOB's counts of holes.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "generator_runs.hpp"
#include "literal_mnar.hpp"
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
