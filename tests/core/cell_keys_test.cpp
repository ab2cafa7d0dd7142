// The keys of MCAR against the sequential word stream: single keys, runs of keys, and
// the tiles of rows times slabs of columns, in every region, at places that cross
// block and row boundaries and the far end of a region; and the cut into slabs.
#include "velmora/core/cell_keys.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include "check.hpp"
#include "literal_mcar.hpp"
#include "threads.hpp"
#include "velmora/core/rng.hpp"

namespace {

using namespace velmora::core;
using velmora::testing::literal_key;

const std::uint64_t kSeeds[] = {0, 7, 0xFEDCBA9876543210ULL, ~std::uint64_t{0}};

// The key as a generator reads it: seek to word 2m, then one 64-bit draw.
std::uint64_t sequential_key(std::uint64_t seed, unsigned region, std::uint64_t p) {
  Rng rng = Rng::from_seed(seed);
  rng.seek_word(2 * (std::uint64_t{region} * kRegionPositions + p));
  return rng.next_u64();
}

}  // namespace

TEST("cell_keys: a key at any position of each region is the generator's draw there") {
  const std::uint64_t positions[] = {0, 1, 7, 8, 9, 63, 64, 1000003, kRegionPositions - 9, kRegionPositions - 1};
  for (const std::uint64_t seed : kSeeds)
    for (unsigned region = 0; region < kKeyRegions; ++region)
      for (const std::uint64_t p : positions) {
        const std::uint64_t want = sequential_key(seed, region, p);
        CHECK_EQ(key_at(Rng::from_seed(seed).key(), region, p), want);
        CHECK_EQ(literal_key(Rng::from_seed(seed).key(), region, p), want);
      }
}

TEST("cell_keys: runs of keys from any first position, on one thread and several") {
  struct Run {
    std::uint64_t first;
    std::size_t count;
  };
  const Run runs[] = {{0, 0}, {0, 1}, {5, 3}, {3, 64}, {7, 130}, {64, 64}, {kRegionPositions - 70, 70}, {11, 40000}};
  for (const std::uint64_t seed : {std::uint64_t{3}, ~std::uint64_t{0}})
    for (unsigned region = 0; region < kKeyRegions; ++region)
      for (const Run& run : runs) {
        const auto key = Rng::from_seed(seed).key();
        std::vector<std::uint64_t> serial(run.count), parallel(run.count);
        {
          const Threads one(1);
          region_keys(key, region, run.first, run.count, serial.data());
        }
        {
          const Threads four(4);
          region_keys(key, region, run.first, run.count, parallel.data());
        }
        CHECK(serial == parallel);
        Rng rng = Rng::from_seed(seed);
        rng.seek_word(2 * (std::uint64_t{region} * kRegionPositions + run.first));
        bool same = true;
        for (std::size_t j = 0; j < run.count; ++j) same = same && serial[j] == rng.next_u64();
        CHECK(same);
      }
}

TEST("cell_keys: slabs keep neighbouring columns together, split far ones and long spans") {
  struct Case {
    std::vector<std::uint64_t> columns;
    std::vector<std::pair<std::size_t, std::size_t>> slabs;  // [begin, end)
  };
  const Case cases[] = {
      {{}, {}},
      {{4}, {{0, 1}}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0, 10}}},
      {{0, 15, 31}, {{0, 2}, {2, 3}}},           // 15 after 0 joins, 16 after 15 starts a slab
      {{0, 10, 20, 30, 40, 50, 60, 70}, {{0, 7}, {7, 8}}},  // 70 is 64 or more past the slab's first
      {{2, 1000, 1001, 5000}, {{0, 1}, {1, 3}, {3, 4}}},
  };
  for (const Case& c : cases) {
    const std::vector<Slab> slabs = slabs_of(c.columns);
    CHECK_EQ(slabs.size(), c.slabs.size());
    for (std::size_t s = 0; s < slabs.size() && s < c.slabs.size(); ++s) {
      CHECK_EQ(slabs[s].begin, c.slabs[s].first);
      CHECK_EQ(slabs[s].end, c.slabs[s].second);
      CHECK_EQ(slabs[s].first, c.columns[slabs[s].begin]);
      CHECK_EQ(slabs[s].last, c.columns[slabs[s].end - 1]);
    }
  }
}

TEST("cell_keys: a tile's keys are the single keys of its rows and columns") {
  std::mt19937_64 gen(11);
  const std::uint64_t widths[] = {1, 2, 3, 7, 8, 9, 10, 64, 100, 1000};
  for (const std::uint64_t width : widths)
    for (unsigned trial = 0; trial < 6; ++trial) {
      const std::uint64_t seed = gen();
      const unsigned region = static_cast<unsigned>(gen() % kKeyRegions);
      // A slab of the chosen columns, and rows from the start, mid-table or the region's end.
      std::vector<std::uint64_t> columns;
      for (std::uint64_t j = 0; j < width; ++j)
        if (gen() % 3 != 0) columns.push_back(j);
      if (columns.empty()) columns.push_back(width - 1);
      const std::vector<Slab> slabs = slabs_of(columns);
      const std::uint64_t last_row = kRegionPositions / width - 1;
      const std::uint64_t first_rows[] = {0, gen() % 5000, last_row - 63};
      const auto key = Rng::from_seed(seed).key();
      KeyTile tile(key, region, width);
      for (const std::uint64_t first : first_rows)
        for (const Slab& slab : slabs) {
          const auto rows = static_cast<unsigned>(1 + gen() % KeyTile::kRows);
          tile.make(first, rows, slab);
          bool same = true;
          for (unsigned r = 0; r < rows; ++r)
            for (std::size_t t = slab.begin; t < slab.end; ++t)
              same = same && tile.at(r, columns[t]) == key_at(key, region, (first + r) * width + columns[t]);
          CHECK(same);
        }
    }
}
