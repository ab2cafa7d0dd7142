// The four MCAR forms against the literal ones (literal_mcar.hpp) on random small
// tables with missing cells in every kind of source: exact selections through the
// first window and through the passes after a miss (narrow windows, small brackets,
// coarse histograms), ties of coarse keys, Bernoulli draws, rows; the same bits on
// any thread count on a table large enough for the parallel passes; and the refusals.
#include "velmora/core/mcar.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "literal_mcar.hpp"
#include "threads.hpp"
#include "velmora/core/cell_keys.hpp"
#include "velmora/core/testing/select_limits.hpp"

namespace {

using namespace velmora::core;
using velmora::testing::BitBuffer;
using velmora::testing::Holes;
using velmora::testing::McarTable;
using velmora::testing::random_table;

// Random counts of an exact call: anything from none to every observed cell.
std::vector<std::uint64_t> random_counts(std::mt19937_64& gen, const McarTable& t, bool per_column) {
  std::vector<std::uint64_t> sizes(per_column ? t.positions.size() : 1, 0);
  for (std::size_t g = 0; g < t.positions.size(); ++g)
    for (std::size_t i = 0; i < t.rows; ++i) sizes[per_column ? g : 0] += t.observed(g, i);
  std::vector<std::uint64_t> counts;
  for (const std::uint64_t n : sizes) {
    // A quarter of the picks ask for nothing and a quarter for everything; the rest fall from 0 to
    // n, both included, because the modulus is n + 1. With n = 3 that gives 0, 1, 2 or 3, and with
    // n = 0 it gives 0 instead of dividing by zero.
    const std::uint64_t pick = gen() % 4;
    counts.push_back(pick == 0 ? 0 : pick == 1 ? n : gen() % (n + 1));
  }
  return counts;
}

// A random table of a size that reaches words' edges: up to three words of rows.
McarTable small_table(std::mt19937_64& gen) {
  // With 64 rows to a word, 63, 64 and 65 lie around the end of the first word, 129 puts a single
  // bit in a third word, and 150 puts 22 there.
  const std::size_t sizes[] = {1, 2, 7, 63, 64, 65, 129, 150};
  const std::size_t rows = sizes[gen() % std::size(sizes)];
  // The width is at least 1, but the number of chosen columns, the last argument below, runs from
  // 0 up to the width, so tables with no chosen column are tried too.
  const std::uint64_t width = 1 + gen() % 12;
  return random_table(gen, rows, width, static_cast<std::size_t>(gen() % (width + 1)));
}

// Selections that must give the literal result however the windows fall.
const SelectLimits kNarrow[] = {
    {},
    {0.0, 1, 63, 1},   // every first window misses; bisection down to brackets of one item
    {0.0, 2, 63, 3},
    {0.5, 1, 63, 16},  // windows of half a standard deviation
    {1e-9, 4, 2, 2},
};

// Holds the inputs of one exact call by value, so that they can be replayed under other limits and
// thread counts and compared with a single literal answer. counts has one number per chosen column
// when per_column is set, otherwise one total.
struct Exact {
  McarTable table;
  std::uint64_t seed;
  bool per_column;
  std::vector<std::uint64_t> counts;

  Holes run(const SelectLimits& limits, int threads) const {
    const Threads scope(threads);
    // A new buffer for each run keeps bits left by an earlier run from hiding a cell that this one
    // failed to set.
    BitBuffer bits(table.positions.size(), table.rows);
    const Status s = exact_cell_holes(table.chosen(), seed, per_column ? Grouping::PerColumn : Grouping::AllColumns,
                                      counts, bits.rows, limits);
    CHECK(s.ok());
    // Checked apart from the holes: 65 rows, for example, leave 63 spare bits in the second word,
    // and these must stay zero.
    CHECK(bits.padding_clear());
    return bits.holes();
  }
};

}  // namespace

TEST("mcar: exact by cells, per column and all together, is a sort of keys, through every kind of window") {
  std::mt19937_64 gen(41);
  for (unsigned trial = 0; trial < 160; ++trial) {
    const McarTable t = small_table(gen);
    const bool per_column = gen() % 2 == 0;
    // Braces evaluate their items from left to right, so the seed is drawn before the counts on
    // every compiler; parentheses would leave that order open and could change the cases.
    const Exact call{t, gen(), per_column, random_counts(gen, t, per_column)};
    const Holes want = velmora::testing::literal_exact_cells(t, call.seed, per_column, call.counts);
    for (const SelectLimits& limits : kNarrow) CHECK(call.run(limits, 1 + static_cast<int>(trial % 3)) == want);
  }
}

TEST("mcar: ties of coarse keys are broken by position, in the window and in the passes after a miss") {
  std::mt19937_64 gen(43);
  // Each mask keeps only some bits of a key. 0 makes all keys equal, so position alone decides;
  // the top two bits leave four values, the top twelve 4096, and the highest bit with the lowest
  // again four, differing at both ends of the word.
  const std::uint64_t masks[] = {0, 0xC000000000000000ULL, 0xFFF0000000000000ULL, 0x8000000000000001ULL};
  for (unsigned trial = 0; trial < 60; ++trial) {
    const McarTable t = small_table(gen);
    const bool per_column = gen() % 2 == 0;
    Exact call{t, gen(), per_column, random_counts(gen, t, per_column)};
    const std::uint64_t mask = masks[trial % std::size(masks)];
    // The literal sort needs the same mask as the limits below, or the two sides would order
    // different keys.
    const Holes want = velmora::testing::literal_exact_cells(t, call.seed, per_column, call.counts, mask);
    for (SelectLimits limits : kNarrow) {
      limits.key_mask = mask;
      CHECK(call.run(limits, 2) == want);
    }
  }
}

TEST("mcar: exact by rows chooses the eligible rows of lowest row key, with and without misses and ties") {
  std::mt19937_64 gen(47);
  for (unsigned trial = 0; trial < 120; ++trial) {
    const McarTable t = small_table(gen);
    const std::uint64_t seed = gen();
    const std::uint64_t eligible = velmora::testing::literal_eligible(t).size();
    // A third of the trials, on average, take all the eligible rows; the others take from 0 to
    // that number. With no eligible row both forms give 0.
    const std::uint64_t count = gen() % 3 == 0 ? eligible : gen() % (eligible + 1);
    // Every fourth trial keeps four bits of the key, or 16 values, so more than 16 eligible rows
    // are bound to contain ties; the full mask leaves the keys as they are.
    const std::uint64_t mask = trial % 4 == 0 ? 0xF000000000000000ULL : ~std::uint64_t{0};
    const Holes want = velmora::testing::literal_exact_rows(t, seed, count, mask);
    for (SelectLimits limits : kNarrow) {
      limits.key_mask = mask;
      BitBuffer bits(t.positions.size(), t.rows);
      CHECK(exact_row_holes(t.chosen(), seed, count, bits.rows, limits).ok());
      CHECK(bits.holes() == want);
      CHECK(bits.padding_clear());
    }
  }
}

TEST("mcar: Bernoulli by cells and by rows compare each key's uniform draw with the rate") {
  std::mt19937_64 gen(53);
  // A cell is taken when its draw is below the rate, so 0.0 takes nothing; 1e-300 and 0.999 lie
  // close to the two ends without reaching them.
  const double rates[] = {0.0, 1.0, 0.3, 0.999, 1e-300, 0.5};
  for (unsigned trial = 0; trial < 120; ++trial) {
    const McarTable t = small_table(gen);
    const std::uint64_t seed = gen();
    std::vector<double> per_column;
    for (std::size_t g = 0; g < t.positions.size(); ++g) per_column.push_back(rates[gen() % std::size(rates)]);
    BitBuffer cells(t.positions.size(), t.rows), rows(t.positions.size(), t.rows);
    CHECK(bernoulli_cell_holes(t.chosen(), seed, per_column, cells.rows).ok());
    CHECK(cells.holes() == velmora::testing::literal_bernoulli_cells(t, seed, per_column));
    const double rate = rates[trial % std::size(rates)];
    CHECK(bernoulli_row_holes(t.chosen(), seed, rate, rows.rows).ok());
    CHECK(rows.holes() == velmora::testing::literal_bernoulli_rows(t, seed, rate));
    CHECK(cells.padding_clear() && rows.padding_clear());
  }
}

TEST("mcar: a large table gives the same bits on 1, 2 and 5 threads, the literal ones, in one pass by default") {
  std::mt19937_64 gen(59);
  // 20011 rows are 312 full words and 43 bits of another, so the large table has a short last word
  // as well.
  const McarTable t = random_table(gen, 20011, 9, 6);
  const std::uint64_t seed = 20240601;
  for (const bool per_column : {true, false}) {
    std::vector<std::uint64_t> counts = random_counts(gen, t, per_column);
    // A count of 0 becomes 1, and 15000 becomes 7501.
    for (std::uint64_t& c : counts) c = c / 2 + 1;  // neither none nor all: the window decides
    const Exact call{t, seed, per_column, counts};
    const Holes want = velmora::testing::literal_exact_cells(t, seed, per_column, counts);
    for (const int threads : {1, 2, 5}) {
      std::uint64_t passes = 0;
      SelectLimits counted;
      counted.passes = &passes;
      CHECK(call.run(counted, threads) == want);
      CHECK_EQ(passes, std::uint64_t{1});
      SelectLimits narrow = kNarrow[2];
      narrow.passes = &passes;
      CHECK(call.run(narrow, threads) == want);
      // The counter has already served the one-pass call, so more than 3 means at least three
      // passes for the narrow call even if it adds to the 1 left there.
      CHECK(passes > 3);
    }
  }
  const std::vector<std::size_t> eligible = velmora::testing::literal_eligible(t);
  const Holes rows_want = velmora::testing::literal_exact_rows(t, seed, eligible.size() / 3);
  const Holes bernoulli_want = velmora::testing::literal_bernoulli_rows(t, seed, 0.25);
  for (const int threads : {1, 2, 5}) {
    const Threads scope(threads);
    // The 6 is the number of chosen columns given to random_table above, and the two must agree.
    BitBuffer rows(6, t.rows), bernoulli(6, t.rows);
    CHECK(exact_row_holes(t.chosen(), seed, eligible.size() / 3, rows.rows, kNarrow[1]).ok());
    CHECK(rows.holes() == rows_want);
    CHECK(bernoulli_row_holes(t.chosen(), seed, 0.25, bernoulli.rows).ok());
    CHECK(bernoulli.holes() == bernoulli_want);
  }
}

TEST("mcar: counts above the observed cells, lists of the wrong length, bad positions and rates are refused") {
  // Column 1 misses rows 1, 3 and 4 and so has 2 observed cells; column 3 misses none and has 5.
  // The limits in the messages below follow from this: 2 for the first column, 7 in total, and 5
  // rows with an observed cell.
  McarTable t;
  t.rows = 5;
  t.width = 4;
  t.positions = {1, 3};
  t.kinds = {MissingSource::Kind::Flag, MissingSource::Kind::None};
  t.flags = {{0, 1, 0, 1, 1}, {}};
  t.missing = {{false, true, false, true, true}, std::vector<bool>(5, false)};
  struct Case {
    const char* name;
    Status status;
    const char* starts;
  };
  const auto run = [&](auto&& call) {
    BitBuffer bits(t.positions.size(), t.rows);
    return call(bits.rows);
  };
  const auto exact = [&](Grouping grouping, std::vector<std::uint64_t> counts) {
    return run([&](const BitRows& b) { return exact_cell_holes(t.chosen(), 1, grouping, counts, b); });
  };
  // The positions are replaced on the result of chosen(), so t stays intact for the other cases.
  // Both rates are valid, which leaves the positions as the only reason to refuse.
  const auto positions = [&](std::vector<std::uint64_t> bad) {
    ChosenColumns chosen = t.chosen();
    chosen.positions = std::move(bad);
    return run([&](const BitRows& b) { return bernoulli_cell_holes(chosen, 1, {0.5, 0.5}, b); });
  };
  // The calls run while this array is being built; the loop after it only compares the stored
  // statuses.
  const Case cases[] = {
      {"a column's count above its observed cells", exact(Grouping::PerColumn, {3, 1}),
       "counts: 3 cells asked of chosen column 0, which has 2 observed cells; ask for at most 2"},
      {"a total above the observed cells", exact(Grouping::AllColumns, {8}),
       "total: 8 cells asked of the chosen columns, which have 7 observed cells; ask for at most 7"},
      {"one count for two columns", exact(Grouping::PerColumn, {1}), "counts: expected 2 counts, one per chosen column, got 1"},
      {"two totals", exact(Grouping::AllColumns, {1, 1}), "counts: expected 1 count, got 2"},
      {"a column chosen twice", positions({3, 3}), "positions: column 3 is chosen twice"},
      {"a column outside the table", positions({1, 4}), "positions: column 4 is outside a table of width 4"},
      {"fewer positions than sources", positions({1}), "positions: expected one position per source (2), got 1"},
      {"a rate above 1", run([&](const BitRows& b) { return bernoulli_cell_holes(t.chosen(), 1, {0.5, 1.5}, b); }),
       "rates: the rate of chosen column 1 is 1.5"},
      {"a NaN rate", run([&](const BitRows& b) { return bernoulli_row_holes(t.chosen(), 1, std::nan(""), b); }),
       "rate is nan, outside [0, 1]"},
      {"one rate for two columns", run([&](const BitRows& b) { return bernoulli_cell_holes(t.chosen(), 1, {0.5}, b); }),
       "rates: expected 2 rates, one per chosen column, got 1"},
      {"more rows than have an observed cell", run([&](const BitRows& b) { return exact_row_holes(t.chosen(), 1, 6, b); }),
       "count: 6 rows asked, and 5 rows have an observed cell in the chosen columns; ask for at most 5"},
  };
  for (const Case& c : cases) {
    CHECK_EQ(static_cast<int>(c.status.code()), static_cast<int>(Code::ValueError));
    // Only the start of the message has to match. When it does not, the second comparison is there
    // to fail, and prints the actual text beside the expected one with the name of the case.
    if (c.status.message().rfind(c.starts, 0) != 0) CHECK_EQ(c.status.message(), std::string(c.name) + ": " + c.starts);
  }
  McarTable huge = t;
  huge.rows = std::size_t{1} << 20;
  // 2**20 rows times this width is 2**59 + 2**20 cells, just past the limit and still within 64
  // bits. The flags keep their five rows, so this table is fit only for the check of positions.
  huge.width = (std::uint64_t{1} << 39) + 1;
  const Status too_many = check_positions(huge.chosen());
  CHECK_EQ(too_many.message(), "the table has too many cells for MCAR's cell keys (rows * width above 2**59)");
}

TEST("mcar: estimates of the items count small tables exactly and sample large ones within their deviation") {
  // Word w holds w % 65 items: exact up to kSampleWords words, sampled past them.
  for (const std::size_t words : {std::size_t{0}, std::size_t{3}, kSampleWords, kSampleWords + 1, 20 * kSampleWords}) {
    // The callback adds the items of one word to two running counters. The second gets 64 from
    // every word, so even a sample shows no spread, and its estimate must be exact with deviation
    // 0 at each size.
    const auto estimates = estimate_items(words, 2, [](std::size_t w, std::uint64_t* counts) {
      counts[0] += w % 65;
      counts[1] += 64;
    });
    double exact = 0;
    for (std::size_t w = 0; w < words; ++w) exact += static_cast<double>(w % 65);
    CHECK_EQ(estimates[1].count, 64.0 * static_cast<double>(words));
    CHECK_EQ(estimates[1].deviation, 0.0);
    // The bound is inclusive: at exactly kSampleWords words everything is still counted, and one
    // word more starts the sampling.
    if (words <= kSampleWords) {
      CHECK_EQ(estimates[0].count, exact);
      CHECK_EQ(estimates[0].deviation, 0.0);
    } else {
      CHECK(estimates[0].deviation > 0.0);
      CHECK(std::abs(estimates[0].count - exact) < 4 * estimates[0].deviation);
    }
  }
}

TEST("mcar: tables past the sample are exact in one pass, and exact after passes when the sample misjudges them") {
  // 2048 words of rows, of which the sample reads the odd ones: columns 0 and 1 miss
  // every cell there (their estimates are none) and none elsewhere; column 2 misses
  // cells at random and is sampled fairly.
  McarTable t;
  t.rows = 2048 * 64;
  t.width = 3;
  t.positions = {0, 1, 2};
  t.kinds = {MissingSource::Kind::Float64, MissingSource::Kind::Flag, MissingSource::Kind::Flag};
  t.cells.assign(t.rows * 3, 1.0);
  t.missing.assign(3, std::vector<bool>(t.rows, false));
  t.flags.assign(3, std::vector<unsigned char>(t.rows, 0));
  std::mt19937_64 gen(61);
  for (std::size_t i = 0; i < t.rows; ++i) {
    // Rows 0 to 63 form word 0 and are observed in columns 0 and 1; rows 64 to 127 form word 1 and
    // are missing there, and so on in turn.
    const bool odd = (i / 64) % 2 == 1;
    t.missing[0][i] = odd;
    t.missing[1][i] = odd;
    t.missing[2][i] = gen() % 10 < 3;
    // The source of each column has to repeat what missing says, since the literal answer and the
    // call must see the same table. Cells are stored row by row, so column 0 of row i is at i * 3.
    if (odd) t.cells[i * 3] = std::nan("");
    t.flags[1][i] = t.missing[1][i];
    // Any nonzero flag marks a missing cell, so 7 is used here where column 1 uses 1.
    t.flags[2][i] = t.missing[2][i] ? 7 : 0;
  }
  // half is 65536, exactly the observed cells of column 0 and of column 1. third is 30583, about a
  // third of the roughly 91750 observed cells of column 2.
  const std::uint64_t half = t.rows / 2, third = static_cast<std::uint64_t>(t.rows * 7 / 10 / 3);
  struct Case {
    bool per_column;
    std::vector<std::uint64_t> counts;
    bool one_pass;
  };
  const Case cases[] = {
      {true, {0, 0, third}, true},             // only the fairly sampled column
      {true, {half / 2, half / 3, third}, false},
      {false, {half}, false},                  // the total, misjudged by half
  };
  for (const Case& c : cases) {
    const Exact call{t, 77, c.per_column, c.counts};
    const Holes want = velmora::testing::literal_exact_cells(t, 77, c.per_column, c.counts);
    std::uint64_t passes = 0;
    SelectLimits counted;
    counted.passes = &passes;
    CHECK(call.run(counted, 3) == want);
    // Exactly one pass is required where the first window should hold; elsewhere the count must
    // differ from 1, which shows that the misjudged estimate really led to further passes.
    CHECK_EQ(passes == 1, c.one_pass);
  }
}

TEST("mcar: Bernoulli keeps a cell whose draw equals the rate and takes it at the next rate up, in full words and short ones") {
  for (const std::size_t rows : {std::size_t{64}, std::size_t{3}}) {
    McarTable t;
    t.rows = rows;
    t.width = 1;
    t.positions = {0};
    // Nothing is missing, so the draw alone decides each cell. With a width of 1, the cell in row
    // i also has number i, which is why i serves for both keys below.
    t.kinds = {MissingSource::Kind::None};
    t.missing = {std::vector<bool>(rows, false)};
    t.flags = {{}};
    const std::uint64_t seed = 5;
    const auto key = Rng::from_seed(seed).key();
    for (const std::size_t i : {std::size_t{0}, rows - 1}) {
      const double at_cell = key_uniform(key_at(key, kCellRegion, i)), at_row = key_uniform(key_at(key, kRowRegion, i));
      for (const bool above : {false, true}) {
        // Stepping towards 2.0 gives the next double above the draw. A rate equal to the draw must
        // leave the cell and this one must take it, which pins the comparison to a strict "less
        // than".
        const double cell_rate = above ? std::nextafter(at_cell, 2.0) : at_cell;
        const double row_rate = above ? std::nextafter(at_row, 2.0) : at_row;
        BitBuffer cells(1, rows), by_rows(1, rows);
        CHECK(bernoulli_cell_holes(t.chosen(), seed, {cell_rate}, cells.rows).ok());
        CHECK(bernoulli_row_holes(t.chosen(), seed, row_rate, by_rows.rows).ok());
        CHECK_EQ(cells.rows.bit(0, i), above);
        CHECK_EQ(by_rows.rows.bit(0, i), above);
        CHECK(cells.holes() == velmora::testing::literal_bernoulli_cells(t, seed, {cell_rate}));
        CHECK(by_rows.holes() == velmora::testing::literal_bernoulli_rows(t, seed, row_rate));
      }
    }
  }
}
