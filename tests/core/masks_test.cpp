// `fix` (one protected column per row, drawn in row order) and `remove` (NaN stores
// of a mask, duplicates and already-missing cells included).
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "velmora/core/masks.hpp"

namespace {

using namespace velmora::core;

TEST("remove writes the missing marker and counts mask entries") {
  struct Case {
    const char* name;
    Mask mask;
    std::size_t count;
    std::size_t holes;  // afterwards, counting the cell (1, 0) that starts missing
  };
  const Case cases[] = {
      {"empty mask", {}, 0, 1},
      {"duplicate cell", {{0, 1}, {0, 1}}, 2, 2},
      {"cell already missing", {{1, 0}}, 1, 1},
      {"several cells", {{0, 0}, {1, 1}, {2, 0}}, 3, 4},
  };
  for (const auto& c : cases) {
    DataMatrix m(3, 2);
    m.at(1, 0) = std::nan("");
    CHECK_EQ(remove(m, c.mask), c.count);
    std::size_t holes = 0;
    for (const double v : m.cells) holes += std::isnan(v);
    CHECK_EQ(holes, c.holes);
    for (const Cell& cell : c.mask) CHECK_EQ(std::bit_cast<std::uint64_t>(m.at(cell.row, cell.col)), 0x7FF8000000000000ULL);
  }
}

TEST("remove on a large mask from several threads") {
  DataMatrix m(1000, 50);
  Mask mask;
  for (std::size_t r = 0; r < 1000; ++r)
    for (std::size_t c = r % 2; c < 50; c += 2) mask.push_back({r, c});
  mask.insert(mask.end(), mask.begin(), mask.begin() + 1000);  // duplicates too
  CHECK_EQ(remove(m, mask), mask.size());
  for (std::size_t r = 0; r < 1000; ++r)
    for (std::size_t c = 0; c < 50; ++c) CHECK_EQ(std::isnan(m.at(r, c)), (r + c) % 2 == 0);
}

TEST("fix draws one column per row, or one for all rows in BLOCK") {
  Rng rng = Rng::from_seed(3), replay = Rng::from_seed(3);
  const auto cols = fix({3, 4}, rng, MaxMode{});
  CHECK_EQ(cols.size(), std::size_t{3});
  for (const std::size_t c : cols) CHECK_EQ(c, static_cast<std::size_t>(replay.uniform_index(4)));
  CHECK_EQ(rng.next_u32(), replay.next_u32());

  const auto block = fix({3, 4}, rng, BlockMode{});
  CHECK_EQ(block.size(), std::size_t{3});
  const std::size_t drawn = replay.uniform_index(4);
  for (const std::size_t c : block) CHECK_EQ(c, drawn);
  CHECK_EQ(rng.next_u32(), replay.next_u32());

  // No rows: nothing drawn (except BLOCK, whose single draw fails on no columns).
  CHECK(fix({0, 0}, rng, GmMode{}).empty());
  CHECK_EQ(rng.next_u32(), replay.next_u32());
}

TEST("fix faults") {
  Rng rng = Rng::from_seed(1);
  CHECK_FAULT(fix({3}, rng, MaxMode{}), "fix() needs at least [rows, cols]");
  CHECK_FAULT(fix({0, 0}, rng, BlockMode{}), "cannot sample empty range");
  CHECK_FAULT(fix({2, 0}, rng, MinMode{}), "cannot sample empty range");
}

}  // namespace
