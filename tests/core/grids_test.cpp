// The bit grids' searches against a plain scan of the bits, on random grids with
// lines both shorter and longer than the 4096 positions one word of the full-word
// index covers, and on grids filled up to whole runs of full words.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "velmora/core/grids.hpp"

namespace {

using namespace velmora::core;

constexpr std::size_t kNone = BitGrid::kNone;

std::size_t below(std::mt19937_64& g, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(g); }

struct Plain {
  std::size_t length;
  std::vector<std::vector<bool>> bits;
  std::size_t first_clear(std::size_t line, std::size_t lo, std::size_t hi) const {
    for (std::size_t i = lo; i <= hi; ++i)
      if (!bits[line][i]) return i;
    return kNone;
  }
  bool any_set(std::size_t line, std::size_t lo, std::size_t hi) const {
    for (std::size_t i = lo; i <= hi; ++i)
      if (bits[line][i]) return true;
    return false;
  }
};

}  // namespace

TEST("grids: searches equal a plain scan of the bits") {
  std::mt19937_64 g(31);
  const std::size_t lengths[] = {1, 63, 64, 65, 130, 4096, 4097, 9000};
  for (const std::size_t length : lengths) {
    for (const std::uint32_t density : {0u, 50u, 97u, 100u}) {  // percent of positions set
      const std::size_t lines = 3;
      Plain plain{length, std::vector<std::vector<bool>>(lines, std::vector<bool>(length, false))};
      BitGrid grid(lines, length);
      OccupancyGrid occupied(lines, length);
      for (std::size_t line = 0; line < lines; ++line) {
        for (std::size_t i = 0; i < length; ++i) {
          // Long full runs, so that whole index words are full.
          const bool set = below(g, 100) < density || (density >= 97 && i < length - 5);
          if (!set) continue;
          plain.bits[line][i] = true;
          grid.set(line, i);
          occupied.set(line, i);
        }
      }
      // Clearing some again must clear the index too.
      for (int k = 0; k < 3 && density > 0; ++k) {
        const std::size_t line = below(g, lines), i = below(g, length);
        plain.bits[line][i] = false;
        grid.reset(line, i);
        occupied.reset(line, i);
      }
      for (int q = 0; q < 300; ++q) {
        const std::size_t line = below(g, lines);
        std::size_t lo = below(g, length);
        std::size_t hi = below(g, length);
        if (lo > hi) std::swap(lo, hi);
        const std::string where = "length " + std::to_string(length) + " density " + std::to_string(density) +
                                  " [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
        const std::size_t want = plain.first_clear(line, lo, hi);
        CHECK_EQ(where + " " + std::to_string(grid.first_clear(line, lo, hi)), where + " " + std::to_string(want));
        CHECK_EQ(where + " " + std::to_string(occupied.first_clear(line, lo, hi)), where + " " + std::to_string(want));
        CHECK_EQ(where + (grid.any_set(line, lo, hi) ? " set" : " clear"),
                 where + (plain.any_set(line, lo, hi) ? " set" : " clear"));
      }
    }
  }
}

TEST("grids: spans and counts") {
  BitGrid grid(2, 200);
  grid.set_span(0, 3, 3);
  grid.set_span(0, 60, 130);
  grid.set_span(1, 0, 199);
  CHECK_EQ(grid.count(), std::size_t{1 + 71 + 200});
  CHECK_EQ(grid.first_clear(0, 60, 199), std::size_t{131});
  CHECK_EQ(grid.first_clear(1, 0, 199), kNone);
  std::size_t seen = 0, sum = 0;
  grid.for_each_set([&](std::size_t line, std::size_t i) {
    ++seen;
    if (line == 0) sum += i;
  });
  CHECK_EQ(seen, std::size_t{272});
  CHECK_EQ(sum, std::size_t{3 + (60 + 130) * 71 / 2});
}

TEST("grids: the missing cells of a table, by line and packed") {
  std::mt19937_64 g(12);
  const std::size_t shapes[][2] = {{1, 1}, {7, 3}, {33, 10}, {5, 64}, {9, 65}, {300, 2}, {64, 129}, {0, 4}};
  for (const auto& shape : shapes) {
    DataMatrix m(shape[0], shape[1]);
    for (double& v : m.cells) v = below(g, 3) == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
    const BitGrid by_line = missing_cells(m), packed = missing_cells_packed(m);
    std::size_t nan = 0;
    for (std::size_t r = 0; r < m.rows; ++r) {
      for (std::size_t c = 0; c < m.cols; ++c) {
        const bool want = m.at(r, c) != m.at(r, c);
        nan += want;
        CHECK_EQ(by_line.test(r, c), want);
        CHECK_EQ(packed.test(0, r * m.cols + c), want);
      }
    }
    CHECK_EQ(by_line.count(), nan);
    CHECK_EQ(packed.count(), nan);
  }
}
