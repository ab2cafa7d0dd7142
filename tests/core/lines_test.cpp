// The lines' toolkit on its own: the full rounds against rounds played out one by
// one, bands that cover every line once on any number of threads, and selectors and
// GM distributions built for a band of columns in one read of the rows against those
// built one column at a time.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "generator_runs.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/lines.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/selector.hpp"

namespace {

using namespace velmora::core;
using namespace velmora::testing;

// The rounds played out: while at least one cell per line is owed, every line with a
// cell left loses one; a round that finds none stops.
FullRounds played_out(std::vector<std::size_t> left, std::uint64_t total) {
  FullRounds out;
  out.owed = total;
  // With no lines left.size() is 0, so this condition holds forever and only the break below ends
  // the loop: {} owing 5 stalls after 0 rounds with all 5 still owed.
  while (out.owed >= left.size()) {
    std::uint64_t taken = 0;
    for (std::size_t& l : left)
      if (l > 0) --l, ++taken;
    // A round that takes nothing is not counted. {2, 3} owing 9 loses 2, 2 and 1 cells, and the
    // fourth round finds none: stalled, 3 rounds, 4 owed.
    if (taken == 0) {
      out.stalled = true;
      break;
    }
    // Empty lines give nothing, so taken can be below left.size() but not above it; with the loop
    // condition that keeps this subtraction from wrapping.
    out.owed -= taken;
    ++out.rounds;
  }
  return out;
}

bool same(const FullRounds& a, const FullRounds& b) {
  return a.rounds == b.rounds && a.owed == b.owed && a.stalled == b.stalled;
}

TEST("lines: full rounds equal the rounds played out one by one") {
  struct Case {
    const char* name;
    std::vector<std::size_t> counts;
    std::uint64_t total;
  };
  // {1, 4, 2, 0} owing 7 loses 3 cells, then 2, and stops with 2 owed, fewer than its 4 lines: 2
  // rounds and no stall. Empty lines still count in that comparison.
  const Case cases[] = {
      {"no lines", {}, 5},
      {"fewer owed than lines", {3, 3, 3}, 2},
      {"every line empty", {0, 0}, 4},
      {"lines run out one after another", {1, 4, 2, 0}, 7},
      {"every cell owed", {2, 3}, 5},
      {"more owed than there are cells", {2, 3}, 9},
      {"equal counts", {5, 5, 5}, 14},
      {"one line", {6}, 4},
  };
  // The two strings in the check differ for every case, so reaching it is itself the failure, and
  // the first string tells which case it was.
  for (const Case& c : cases)
    if (!same(full_rounds(c.counts, c.total), played_out(c.counts, c.total)))
      CHECK_EQ(std::string(c.name), std::string("rounds as played out"));
  std::mt19937_64 gen(3);
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::size_t> counts(1 + gen() % 7);
    // Over a quarter of the counts come out 0 on average and the rest go up to 24, while totals
    // reach 159, so tables of few lines often owe more than they hold.
    for (std::size_t& count : counts) count = gen() % 4 == 0 ? 0 : gen() % 25;
    const std::uint64_t total = gen() % 160;
    if (!same(full_rounds(counts, total), played_out(counts, total))) {
      CHECK_EQ(std::to_string(counts.size()) + " lines owing " + std::to_string(total), std::string("as played out"));
      break;
    }
  }
}

TEST("lines: bands cover every line once, none wider than asked, on any number of threads") {
  for (const int threads : {1, 2, 3}) {
    const Threads scope(threads);
    for (const std::size_t lines : {1, 2, 3, 7, 8, 9, 31, 64}) {
      for (const std::size_t widest : {1, 4, 8}) {
        const std::size_t width = band_width(lines, widest);
        CHECK(width >= 1 && width <= widest);
        // A count per line, not a flag, so a line covered twice shows as 2. Bands may run on
        // different threads, hence the atomics; relaxed order will do, as the sums are read only
        // after for_bands has returned.
        std::vector<std::atomic<int>> seen(lines);
        std::vector<std::size_t> counts(lines, 0);  // a band's width, at its first line
        for_bands(lines, widest, Work{std::size_t{1} << 20}, [&](std::size_t first, std::size_t count) {
          // Each band writes just the entry of its own first line. Entries where no band starts
          // stay 0 and pass the width check below.
          counts[first] = count;
          for (std::size_t j = first; j < first + count; ++j) seen[j].fetch_add(1, std::memory_order_relaxed);
        });
        for (std::size_t j = 0; j < lines; ++j) {
          CHECK_EQ(seen[j].load(), 1);
          CHECK(counts[j] <= width);
        }
      }
    }
  }
}

// A table with ties, -0.0, infinities and NaN of both signs, and its protected cells.
struct Table {
  DataMatrix m;
  ProtectedColumns prot;

  bool eligible(std::size_t r, std::size_t c) const { return !std::isnan(m.at(r, c)) && prot[r] != c; }
};

Table awkward_table(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  // 1.0 stands twice to make ties likelier. The signed zeros and NaNs differ only in their bits,
  // which matters to code that orders cells by an integer key.
  const double pool[] = {0.0, -0.0, 1.0, 1.0, -2.5, 3.0, kInf, -kInf, kNaN, -kNaN, 1e300, 0.25};
  Table t{DataMatrix(rows, cols), ProtectedColumns(rows)};
  // About a third of the cells come from the pool; the others are whole numbers from 0 to 39, so a
  // column of 300 rows repeats its values many times.
  for (double& v : t.m.cells) v = gen() % 3 == 0 ? pool[gen() % std::size(pool)] : static_cast<double>(gen() % 40);
  for (std::uint32_t& p : t.prot) p = static_cast<std::uint32_t>(gen() % cols);
  return t;
}

// Whether two selectors choose the same rows for the same samples, to the last one.
bool select_alike(RowSelector a, RowSelector b, const std::vector<double>& samples) {
  // The selectors are taken by value, so whatever run changes stays in these copies and the caller
  // can use its own again.
  if (a.live_count() != b.live_count()) return false;
  std::vector<std::uint32_t> ra(samples.size()), rb(samples.size());
  a.run(samples.size(), samples.data(), 1, nullptr, ra.data());
  b.run(samples.size(), samples.data(), 1, nullptr, rb.data());
  return ra == rb;
}

TEST("lines: selectors and GM distributions built a band at a time equal those of one column") {
  const std::size_t rows = 300, cols = 6;
  const Table t = awkward_table(rows, cols, 17);
  std::vector<double> samples;
  for (int i = 0; i < 320; ++i) samples.push_back(static_cast<double>(i % 45) - 2.5);  // more than any column holds
  // The inner lambdas take c by copy, since the outer parameter is gone once they are returned; t
  // outlives them and is held by reference.
  const auto value = [&](std::size_t c) { return [&t, c](std::size_t r) { return t.m.at(r, c); }; };
  const auto eligible = [&](std::size_t c) { return [&t, c](std::size_t r) { return t.eligible(r, c); }; };

  const std::vector<Gauss> whole = get_distribution(0.3, 0.7, t.m);
  const std::size_t k = centre_rank(rows, 0.3);
  // Six columns split into bands of 1, into 4 and 2, and into one of 6, so a last band narrower
  // than the width is tried too.
  for (const std::size_t width : {std::size_t{1}, std::size_t{4}, cols}) {
    for (std::size_t first = 0; first < cols; first += width) {
      const std::size_t count = std::min(width, cols - first);
      for (const bool in_place : {false, true}) {
        std::vector<RowSelector> nearest(count);
        std::vector<Gauss> dists(count);
        // The key is set before eligibility is known: the distributions compared with here come
        // from get_distribution, which is given no protected list, so protected cells count in
        // them though no selector may choose them.
        build_nearest_columns(
            rows, count,
            [&](std::size_t r, std::size_t j, std::uint64_t& key) {
              key = total_order_key(t.m.at(r, first + j));
              return t.eligible(r, first + j);
            },
            k, 0.7, nearest.data(), dists.data(), in_place);
        for (const Ordering o : {Ordering::Max, Ordering::Min}) {
          std::vector<RowSelector> ranked(count);
          // Here a cell that is not eligible leaves its key unset, as it has no part in a ranking.
          build_line_selectors(
              o, rows, count,
              [&](std::size_t r, std::size_t j, std::uint64_t& key) {
                if (!t.eligible(r, first + j)) return false;
                key = RowSelector::sort_key(o, t.m.at(r, first + j));
                return true;
              },
              ranked.data(), in_place);
          for (std::size_t j = 0; j < count; ++j)
            CHECK(select_alike(ranked[j], RowSelector::build(o, rows, eligible(first + j), value(first + j)), samples));
        }
        for (std::size_t j = 0; j < count; ++j) {
          const std::size_t c = first + j;
          // Comparing bits lets a NaN equal itself and tells -0.0 from 0.0, neither of which ==
          // would do.
          CHECK(std::bit_cast<std::uint64_t>(dists[j].mean) == std::bit_cast<std::uint64_t>(whole[c].mean));
          CHECK(std::bit_cast<std::uint64_t>(dists[j].scale) == std::bit_cast<std::uint64_t>(whole[c].scale));
          CHECK(select_alike(nearest[j], RowSelector::build(Ordering::Nearest, rows, eligible(c), value(c)), samples));
        }
      }
    }
  }
}

}  // namespace
