// The ring search against a brute-force one (every cell of the grid: the clear cells
// nearest by Chebyshev distance, within radius cols - 1, and of those the first in row
// order) on many small random grids that fill as a blob does: from random occupancy
// and from a dense square, each search's cell taken and more cells between searches.
// The anchors' bound is checked on its own too: never above the distance to the
// nearest clear cell, and kept by a search for the ones from near its cell. Several blobs in turn
// share one search, as a worker's do, dense ones before sparse ones, so that an anchor
// left over from the last blob would skip rings. main.cpp runs this on each vector
// path, which gives the bound's SSE2 and AVX2 forms.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "velmora/core/ring_search.hpp"

namespace {

using namespace velmora::core;

constexpr std::size_t kNone = RingSearch::kNone;

std::size_t below(std::mt19937_64& g, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(g); }

std::size_t gap(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// The taken cells of a grid, scanned cell by cell: the Lines of a ring search.
struct Taken {
  std::size_t rows, cols;
  std::vector<char> cells;

  bool at(std::size_t r, std::size_t c) const { return cells[r * cols + c] != 0; }
  void take(std::size_t r, std::size_t c) { cells[r * cols + c] = 1; }
  std::size_t first_clear_in_row(std::size_t r, std::size_t lo, std::size_t hi) const {
    for (std::size_t c = lo; c <= hi; ++c)
      if (!at(r, c)) return c;
    return kNone;
  }
  std::size_t first_clear_in_col(std::size_t c, std::size_t lo, std::size_t hi) const {
    for (std::size_t r = lo; r <= hi; ++r)
      if (!at(r, c)) return r;
    return kNone;
  }
};

// The brute-force search: the cell and its distance, or {kNone, kNone} and cols.
struct Nearest {
  RingCell cell;
  std::size_t distance;
};

Nearest brute_nearest(const Taken& t, std::size_t row, std::size_t col) {
  Nearest best{{kNone, kNone}, t.cols};  // a search reaches radius cols - 1 at most
  for (std::size_t r = 0; r < t.rows; ++r)
    for (std::size_t c = 0; c < t.cols; ++c) {
      const std::size_t d = std::max(gap(r, row), gap(c, col));
      if (!t.at(r, c) && d < best.distance) best = {{r, c}, d};  // strict: the first in row order wins a tie
    }
  return best;
}

std::string cell_text(RingCell c) {
  return c.row == kNone ? std::string("none") : "(" + std::to_string(c.row) + ", " + std::to_string(c.col) + ")";
}

// A blob's worth of searches on `t` through `search`, each checked against the brute
// force; returns false at the first mismatch, after reporting it.
bool grow(RingSearch& search, Taken& t, std::mt19937_64& g, std::size_t searches, const std::string& where) {
  for (std::size_t k = 0; k < searches; ++k) {
    const std::size_t row = below(g, t.rows), col = below(g, t.cols);
    const Nearest want = brute_nearest(t, row, col);
    const RingCell got = search.nearest(t, row, col);
    const std::string from = where + " from (" + std::to_string(row) + ", " + std::to_string(col) + ")";
    if (got.row != want.cell.row || got.col != want.cell.col) {
      CHECK_EQ(from + ": " + cell_text(got), from + ": " + cell_text(want.cell));
      return false;
    }
    // The anchors are kept on tables of 16 columns or more. The radius a search
    // reached (cols when it found nothing) is then kept by its 8 x 8 tile, from its
    // own cell or one with a larger radius, and bounds the searches from its cell
    // but for the distance between the two.
    if (t.cols >= 16 && search.bound(row, col) + 7 < want.distance) {
      CHECK_EQ(from + " bound " + std::to_string(search.bound(row, col)),
               from + " bound of at least " + std::to_string(want.distance - 7));
    }
    if (got.row != kNone) t.take(got.row, got.col);
    for (std::size_t extra = below(g, 3); extra > 0; --extra) t.take(below(g, t.rows), below(g, t.cols));
  }
  // No bound may skip a ring that holds a clear cell, from anywhere.
  for (std::size_t q = 0; q < 40; ++q) {
    const std::size_t row = below(g, t.rows), col = below(g, t.cols);
    if (search.bound(row, col) > brute_nearest(t, row, col).distance) {
      CHECK_EQ(where + " bound at (" + std::to_string(row) + ", " + std::to_string(col) + ")",
               std::string("at most the nearest clear cell's distance"));
      return false;
    }
  }
  return true;
}

}  // namespace

TEST("ring search: the nearest clear cell, as every cell of the grid gives it, while blobs fill grids in turn") {
  struct Shape {
    std::size_t rows, cols;
  };
  // Single rows and columns, tables narrower than the anchors are kept for (15) and
  // just wide enough (16), tile edges (8, 9, 64, 65), and rows past the last radius a
  // search reaches (more rows than columns); then random shapes.
  std::vector<Shape> shapes = {{1, 1},  {1, 40}, {40, 1},  {2, 2},  {9, 15}, {30, 16}, {17, 17},
                               {8, 64}, {65, 9}, {100, 20}, {24, 65}, {3, 80}, {50, 33}};
  std::mt19937_64 g(2718);
  for (int k = 0; k < 40; ++k) shapes.push_back({1 + below(g, 48), 1 + below(g, 72)});
  for (const Shape& shape : shapes) {
    RingSearch search(shape.rows, shape.cols);
    const std::string where = std::to_string(shape.rows) + " x " + std::to_string(shape.cols);
    // Dense blobs, then sparse ones: a bound kept from a dense blob is too large for a
    // sparse one.
    const std::uint32_t percents[] = {95, 60, 10, 90, 0};
    bool ok = true;
    for (std::size_t blob = 0; blob < std::size(percents) && ok; ++blob) {
      Taken t{shape.rows, shape.cols, std::vector<char>(shape.rows * shape.cols, 0)};
      for (char& cell : t.cells) cell = below(g, 100) < percents[blob];
      // A dense square around a random centre, where searches reach large radii.
      const std::size_t half = below(g, std::max<std::size_t>(shape.cols / 2, 1));
      const std::size_t centre_r = below(g, shape.rows), centre_c = below(g, shape.cols);
      for (std::size_t r = centre_r - std::min(centre_r, half); r <= std::min(centre_r + half, shape.rows - 1); ++r)
        for (std::size_t c = centre_c - std::min(centre_c, half); c <= std::min(centre_c + half, shape.cols - 1); ++c)
          t.take(r, c);
      ok = grow(search, t, g, 60 + shape.rows * shape.cols / 8, where + " blob " + std::to_string(blob));
      search.clear();
    }
  }
}

TEST("ring search: ties go to the first cell in row order, at every corner of a ring") {
  // A 9 x 20 grid with everything taken but a chosen set of cells at radius 3 from
  // (4, 10); the search must pick the first of them in row order.
  struct Case {
    const char* name;
    std::vector<RingCell> clear;  // the clear cells; the first listed is the answer
  };
  const Case cases[] = {
      {"top row beats the sides and bottom", {{1, 13}, {2, 7}, {4, 13}, {7, 7}}},
      {"left of the top row beats its right", {{1, 7}, {1, 13}}},
      {"a side's upper cell beats the other side's lower", {{3, 13}, {5, 7}}},
      {"the left side wins a tie in its row", {{5, 7}, {5, 13}, {7, 10}}},
      {"the bottom row when nothing else is clear", {{7, 8}, {7, 12}}},
      {"nearer beats first in row order", {{5, 12}, {1, 10}, {0, 0}}},
  };
  for (const Case& c : cases) {
    Taken t{9, 20, std::vector<char>(9 * 20, 1)};
    for (const RingCell& cell : c.clear) t.cells[cell.row * t.cols + cell.col] = 0;
    RingSearch search(t.rows, t.cols);
    const RingCell got = search.nearest(t, 4, 10);
    CHECK_EQ(std::string(c.name) + ": " + cell_text(got), std::string(c.name) + ": " + cell_text(c.clear.front()));
  }
}
