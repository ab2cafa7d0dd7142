// BLOCK. Each pass draws candidate rectangles until one fits the remaining count and
// holds neither the protected column nor a missing cell. Missing cells are kept in a
// bit grid (the input's NaN plus the blocks accepted so far), so a candidate costs
// one word test per 64 columns of each of its rows, with an early exit; the matrix is
// written once, after the last pass.
#include "velmora/core/blocks.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/core/grids.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::core {
namespace {

struct Block {
  std::size_t y0, x0, h, w;
};

}  // namespace

Status block_passes(const BlockMode& mode, DataMatrix& matrix, std::size_t protected_col, std::uint32_t n,
                    Rng& rng, std::uint64_t draw_limit) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const std::uint32_t rows32 = draw_range(rows), cols32 = draw_range(cols);
  // Cell (r, c) at position r * cols + c of the grid's one line.
  BitGrid missing = missing_cells(matrix);
  std::size_t protected_observed = 0;
  for (std::size_t r = 0; r < rows; ++r) protected_observed += missing.test(0, r * cols + protected_col) ? 0 : 1;
  const std::size_t available = rows * cols - missing.count() - protected_observed;
  if (n > available) return cannot_drop(n, available);

  std::vector<Block> accepted;
  std::uint32_t dropped = 0;
  while (dropped < n) {
    const std::uint32_t rem = n - dropped;
    std::uint32_t width_cap = saturate_u32(static_cast<double>(cols) * mode.max_width);
    std::uint32_t height_cap = saturate_u32(static_cast<double>(rows) * mode.max_height);
    std::uint64_t draws = 0;
    for (;;) {
      --height_cap;  // every attempt, the first included; 0 wraps to no cap at all
      Block b{};
      for (;;) {
        if (draws == draw_limit)
          return Status::runtime_error("BLOCK pattern: no block could be placed after " +
                                       std::to_string(draw_limit) + " candidate draws in one pass (" +
                                       std::to_string(rem) + " cells still to drop)");
        ++draws;
        b.x0 = rng.uniform_index(cols32);
        b.y0 = rng.uniform_index(rows32);
        const std::size_t bw = std::max<std::size_t>(1, std::min<std::size_t>(cols - b.x0, width_cap));
        b.w = 1 + static_cast<std::size_t>(rng.uniform_index(static_cast<std::uint32_t>(bw)));
        const std::size_t bh = std::max<std::size_t>(1, std::min<std::size_t>(rows - b.y0, height_cap));
        b.h = 1 + static_cast<std::size_t>(rng.uniform_index(static_cast<std::uint32_t>(bh)));
        if (b.w * b.h <= rem) break;
      }
      bool rejected = b.x0 <= protected_col && protected_col < b.x0 + b.w;
      for (std::size_t r = b.y0; !rejected && r < b.y0 + b.h; ++r)
        rejected = missing.any_set(0, r * cols + b.x0, r * cols + b.x0 + b.w - 1);
      if (!rejected) {
        for (std::size_t r = b.y0; r < b.y0 + b.h; ++r) missing.set_span(0, r * cols + b.x0, r * cols + b.x0 + b.w - 1);
        accepted.push_back(b);
        dropped += static_cast<std::uint32_t>(b.w * b.h);
        break;
      }
      --width_cap;
    }
  }

  double* cells = matrix.data();
  const auto fill = [&](std::size_t i) {
    const Block& b = accepted[i];
    for (std::size_t r = b.y0; r < b.y0 + b.h; ++r) std::fill_n(cells + r * cols + b.x0, b.w, kMissing);
  };
  parallel_for_dynamic(accepted.size(), Work{n}, fill);
  return {};
}

}  // namespace velmora::core
