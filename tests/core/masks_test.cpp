// `fix` (one protected column per row, drawn in row order) and `remove` (NaN stores
// of a mask, duplicates and already-missing cells included).
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "data.hpp"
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

// The known uniform indices in [0, n) of seed 7 (n = 7 and n = 10), from `first` on,
// then the word after them: where `rng` stands shows how much `fix` drew.
void check_rest_of_stream(Rng& rng, std::uint32_t n, std::size_t first) {
  for (const auto& v : velmora::testing::vectors().indices) {
    if (v.seed != 7 || v.n != n) continue;
    for (std::size_t i = first; i < v.values.size(); ++i) CHECK_EQ(rng.uniform_index(n), v.values[i]);
    CHECK_EQ(rng.next_u32(), v.next_u32_after);
    return;
  }
  velmora::testing::report(__FILE__, __LINE__, "no known indices for seed 7 and n = " + std::to_string(n));
}

TEST("fix draws one column per row, or one for all rows in BLOCK") {
  const velmora::core::ProtectedColumns per_row = {2, 0, 0, 2, 0, 0, 4, 3, 4, 1, 5};  // seed 7, n = 7
  for (const Mode& mode : {Mode{MaxMode{}}, Mode{MinMode{}}, Mode{GmMode{}}, Mode{BlobMode{}}}) {
    Rng rng = Rng::from_seed(7);
    CHECK(fix({per_row.size(), 7}, rng, mode) == per_row);
    check_rest_of_stream(rng, 7, per_row.size());
  }
  // BLOCK: the first index in [0, 10) of seed 7 is 4, for every row.
  Rng rng = Rng::from_seed(7);
  CHECK(fix({5, 10}, rng, BlockMode{}) == velmora::core::ProtectedColumns(5, 4));
  check_rest_of_stream(rng, 10, 1);
  // No rows: nothing drawn (except BLOCK, whose single draw fails on no columns).
  rng = Rng::from_seed(7);
  CHECK(fix({0, 7}, rng, GmMode{}).empty());
  check_rest_of_stream(rng, 7, 0);
}

TEST("fix faults") {
  Rng rng = Rng::from_seed(1);
  CHECK_FAULT(fix({3}, rng, MaxMode{}), "fix() needs at least [rows, cols]");
  CHECK_FAULT(fix({0, 0}, rng, BlockMode{}), "cannot sample empty range");
  CHECK_FAULT(fix({2, 0}, rng, MinMode{}), "cannot sample empty range");
}

}  // namespace
