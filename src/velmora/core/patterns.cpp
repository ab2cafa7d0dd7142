// Block and blob passes of MNAR.
//
// Blocks: each pass draws candidate rectangles until one fits the remaining count and
// holds neither the protected column nor a missing cell. Missing cells are kept in a
// bit grid (the input's NaN plus the blocks accepted so far), so a candidate costs
// one word test per 64 columns of each of its rows, with an early exit; the matrix is
// written once, after the last pass.
//
// Blobs: every blob grows from its own generator, in parallel. A draw that lands on a
// cell the blob already holds starts a search over square rings of growing radius for
// the first free cell in ring order. Done cell by cell that costs the square of the
// distance, which inside a dense blob runs into the hundreds; here each ring is four
// word scans (its top and bottom rows in a row-major bit grid, its two side columns
// in a column-major one), and rings that cannot hold a free cell are skipped: a blob
// only grows, so the radius found from one cell, less the distance to it, bounds every
// later search from near it.
#include "velmora/core/patterns.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/parallel.hpp"

namespace velmora::core {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr double kMissing = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000ULL});
// Below this many cells a parallel region costs more than it saves.
constexpr std::size_t kParallelWork = std::size_t{1} << 14;

// Truncation toward zero after clamping at 0 (NaN gives 0), saturating at 4294967295.
std::uint32_t to_u32(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::uint32_t draw_range(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) fault("cannot sample a range wider than 4294967295");
  return static_cast<std::uint32_t>(n);
}

constexpr std::uint64_t bits_from(std::size_t b) noexcept { return ~std::uint64_t{0} << (b % 64); }
constexpr std::uint64_t bits_upto(std::size_t b) noexcept {
  return (b % 64 == 63) ? ~std::uint64_t{0} : (std::uint64_t{1} << (b % 64 + 1)) - 1;
}

// One bit per cell of a grid; each line (row) starts at a word boundary.
class BitGrid {
 public:
  BitGrid() = default;
  BitGrid(std::size_t lines, std::size_t length) : stride_((length + 63) / 64), words_(lines * stride_, 0) {}

  bool test(std::size_t line, std::size_t i) const noexcept {
    return (words_[line * stride_ + i / 64] >> (i % 64)) & 1u;
  }
  void set(std::size_t line, std::size_t i) noexcept { words_[line * stride_ + i / 64] |= std::uint64_t{1} << (i % 64); }
  void reset(std::size_t line, std::size_t i) noexcept {
    words_[line * stride_ + i / 64] &= ~(std::uint64_t{1} << (i % 64));
  }

  // First clear position of `line` in [lo, hi], or kNone.
  std::size_t first_clear(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const std::uint64_t* w = &words_[line * stride_];
    std::size_t wi = lo / 64;
    const std::size_t last = hi / 64;
    std::uint64_t x = ~w[wi] & bits_from(lo);
    for (;;) {
      if (wi == last) x &= bits_upto(hi);
      if (x != 0) return wi * 64 + static_cast<std::size_t>(std::countr_zero(x));
      if (wi == last) return kNone;
      x = ~w[++wi];
    }
  }

  // Whether `line` has a set position in [lo, hi].
  bool any_set(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const std::uint64_t* w = &words_[line * stride_];
    const std::size_t first = lo / 64, last = hi / 64;
    if (first == last) return (w[first] & bits_from(lo) & bits_upto(hi)) != 0;
    if (w[first] & bits_from(lo)) return true;
    for (std::size_t i = first + 1; i < last; ++i)
      if (w[i]) return true;
    return (w[last] & bits_upto(hi)) != 0;
  }

  void set_span(std::size_t line, std::size_t lo, std::size_t hi) noexcept {
    std::uint64_t* w = &words_[line * stride_];
    const std::size_t first = lo / 64, last = hi / 64;
    if (first == last) {
      w[first] |= bits_from(lo) & bits_upto(hi);
      return;
    }
    w[first] |= bits_from(lo);
    for (std::size_t i = first + 1; i < last; ++i) w[i] = ~std::uint64_t{0};
    w[last] |= bits_upto(hi);
  }

  std::size_t count() const noexcept {
    std::size_t total = 0;
    for (const std::uint64_t w : words_) total += static_cast<std::size_t>(std::popcount(w));
    return total;
  }

 private:
  std::size_t stride_ = 0;
  std::vector<std::uint64_t> words_;
};

// Bit grid of the cells that are NaN in the matrix, filled row by row in parallel.
BitGrid missing_cells(const DataMatrix& matrix) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  BitGrid grid(rows, cols);
  const double* cells = matrix.data();
  parallel_for(rows, std::max<std::size_t>(1, kParallelWork / std::max<std::size_t>(cols, 1)),
               [&](std::size_t r) {
                 for (std::size_t c = 0; c < cols; ++c)
                   if (cells[r * cols + c] != cells[r * cols + c]) grid.set(r, c);
               });
  return grid;
}

// ---------------------------------------------------------------- blocks

struct Block {
  std::size_t y0, x0, h, w;
};

Status block_passes(const BlockMode& mode, DataMatrix& matrix, std::size_t protected_col, std::uint32_t n,
                    Rng& rng, std::uint64_t draw_limit) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const std::uint32_t rows32 = draw_range(rows), cols32 = draw_range(cols);
  BitGrid missing = missing_cells(matrix);
  std::size_t protected_observed = 0;
  for (std::size_t r = 0; r < rows; ++r) protected_observed += missing.test(r, protected_col) ? 0 : 1;
  const std::size_t available = rows * cols - missing.count() - protected_observed;
  if (n > available) return cannot_drop(n, available);

  std::vector<Block> accepted;
  std::uint32_t dropped = 0;
  while (dropped < n) {
    const std::uint32_t rem = n - dropped;
    std::uint32_t width_cap = to_u32(static_cast<double>(cols) * mode.max_width);
    std::uint32_t height_cap = to_u32(static_cast<double>(rows) * mode.max_height);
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
      for (std::size_t r = b.y0; !rejected && r < b.y0 + b.h; ++r) rejected = missing.any_set(r, b.x0, b.x0 + b.w - 1);
      if (!rejected) {
        for (std::size_t r = b.y0; r < b.y0 + b.h; ++r) missing.set_span(r, b.x0, b.x0 + b.w - 1);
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
  if (n < kParallelWork) {
    for (std::size_t i = 0; i < accepted.size(); ++i) fill(i);
  } else {
    parallel_for_dynamic(accepted.size(), fill);
  }
  return {};
}

// ---------------------------------------------------------------- blobs

struct BlobSpec {
  std::uint64_t index;  // position among all blobs of the pass, for messages
  std::uint32_t centre_col, centre_row, size;
  std::uint64_t seed;
};

// The working state of one worker, reused from blob to blob: what the current blob
// holds (with the protected cells marked too, since neither may be added), in both
// orientations, and per tile the search that found the largest ring radius.
struct BlobScratch {
  static constexpr std::size_t kTile = 8;

  struct Anchor {
    std::uint32_t radius = 0;  // 0: no search from this tile yet
    std::uint32_t row = 0, col = 0;
  };

  BlobScratch(std::size_t rows, std::size_t cols, const std::vector<std::size_t>& protected_cols)
      : by_row(rows, cols), by_col(cols, rows), tiles_per_row((cols + kTile - 1) / kTile),
        anchors(((rows + kTile - 1) / kTile) * tiles_per_row) {
    for (std::size_t r = 0; r < rows; ++r) {
      by_row.set(r, protected_cols[r]);
      by_col.set(protected_cols[r], r);
    }
  }

  void take(std::size_t r, std::size_t c) {
    by_row.set(r, c);
    by_col.set(c, r);
    cells.push_back({r, c});
  }

  // Back to holding nothing, in time proportional to what the last blob touched.
  void clear() noexcept {
    for (const auto& [r, c] : cells) {
      by_row.reset(r, c);
      by_col.reset(c, r);
    }
    cells.clear();
    for (const std::size_t t : anchors_touched) anchors[t] = {};
    anchors_touched.clear();
  }

  BitGrid by_row, by_col;
  std::size_t tiles_per_row;
  std::vector<Anchor> anchors;
  std::vector<std::size_t> anchors_touched;
  std::vector<std::pair<std::size_t, std::size_t>> cells;
};

class BlobBuilder {
 public:
  enum class Outcome : char { Built, Stalled, Abandoned };

  BlobBuilder(const DataMatrix& matrix, const BitGrid& blocked, std::uint64_t idle_limit,
              std::atomic<std::uint64_t>& first_stalled)
      : rows_(matrix.rows), cols_(matrix.cols), blocked_(blocked), idle_limit_(idle_limit),
        first_stalled_(first_stalled) {}

  // Grows `blob` into `s` (which must hold nothing). Stops early, Abandoned, once a
  // blob earlier in the pass has stalled: the call fails with that blob's error.
  Outcome build(const BlobSpec& blob, BlobScratch& s) const {
    Rng rng = Rng::from_seed(blob.seed);
    const Gauss col_dist{static_cast<double>(blob.centre_col), 0.05 * static_cast<double>(cols_)};
    const Gauss row_dist{static_cast<double>(blob.centre_row), 0.25 * static_cast<double>(rows_)};
    s.cells.reserve(blob.size);
    std::size_t added = 0;
    std::uint64_t idle = 0;
    while (added < blob.size) {
      const std::size_t col = std::min<std::size_t>(to_u32(col_dist.sample(rng)), cols_ - 1);
      const std::size_t row = std::min<std::size_t>(to_u32(row_dist.sample(rng)), rows_ - 1);
      bool grew = false;
      if (!blocked_.test(row, col)) {
        if (!s.by_row.test(row, col)) {
          s.take(row, col);
          grew = true;
        } else {
          grew = take_nearest(row, col, s);
        }
      }
      if (grew) {
        ++added;
        idle = 0;
        continue;
      }
      if (++idle == idle_limit_) {
        std::uint64_t seen = first_stalled_.load(std::memory_order_relaxed);
        while (blob.index < seen && !first_stalled_.compare_exchange_weak(seen, blob.index)) {
        }
        return Outcome::Stalled;
      }
      if (idle % 65536 == 0 && first_stalled_.load(std::memory_order_relaxed) < blob.index) return Outcome::Abandoned;
    }
    return Outcome::Built;
  }

 private:
  // A radius below which no ring around (row, col) holds a free cell. A blob only
  // grows, so a radius d found from a cell p bounds every later search from q by
  // d - |p - q| (Chebyshev distance). Each 8 x 8 tile remembers the cell with the
  // largest radius found from it; the tiles around q's own are asked.
  std::size_t radius_bound(std::size_t row, std::size_t col, const BlobScratch& s) const noexcept {
    constexpr std::size_t T = BlobScratch::kTile;
    const std::size_t tr = row / T, tc = col / T, tile_rows = (rows_ + T - 1) / T;
    std::size_t bound = 0;
    for (std::size_t a = tr > 0 ? tr - 1 : 0; a <= std::min(tr + 1, tile_rows - 1); ++a) {
      for (std::size_t b = tc > 0 ? tc - 1 : 0; b <= std::min(tc + 1, s.tiles_per_row - 1); ++b) {
        const BlobScratch::Anchor& p = s.anchors[a * s.tiles_per_row + b];
        const std::size_t dist = std::max(row > p.row ? row - p.row : p.row - row,
                                          col > p.col ? col - p.col : p.col - col);
        if (p.radius > dist) bound = std::max<std::size_t>(bound, p.radius - dist);
      }
    }
    return bound;
  }

  // Takes the first free cell (neither in the blob nor protected; its value does not
  // matter) on the square rings of radius 0, 1, ..., cols - 1 around (row, col), in
  // ring order: rows top to bottom; the ring's top and bottom rows left to right, the
  // rows between them at its left and then its right column. False if none.
  bool take_nearest(std::size_t row, std::size_t col, BlobScratch& s) const {
    std::size_t d = radius_bound(row, col, s);
    std::size_t found_r = kNone, found_c = kNone;
    for (; d < cols_; ++d) {
      const std::size_t r_lo = row >= d ? row - d : 0, r_hi = std::min(row + d, rows_ - 1);
      const std::size_t c_lo = col >= d ? col - d : 0, c_hi = std::min(col + d, cols_ - 1);
      if (const std::size_t c = s.by_row.first_clear(r_lo, c_lo, c_hi); c != kNone) {
        found_r = r_lo, found_c = c;
        break;
      }
      if (r_hi == r_lo) continue;
      if (r_hi - r_lo >= 2) {
        const std::size_t a = s.by_col.first_clear(c_lo, r_lo + 1, r_hi - 1);
        const std::size_t b = c_hi != c_lo ? s.by_col.first_clear(c_hi, r_lo + 1, r_hi - 1) : kNone;
        if (a != kNone || b != kNone) {
          if (a <= b) found_r = a, found_c = c_lo;
          else found_r = b, found_c = c_hi;
          break;
        }
      }
      if (const std::size_t c = s.by_row.first_clear(r_hi, c_lo, c_hi); c != kNone) {
        found_r = r_hi, found_c = c;
        break;
      }
    }
    // d is the radius of the cell found, or cols when there was none.
    const std::size_t tile = (row / BlobScratch::kTile) * s.tiles_per_row + col / BlobScratch::kTile;
    if (d >= s.anchors[tile].radius) {
      if (s.anchors[tile].radius == 0) s.anchors_touched.push_back(tile);
      s.anchors[tile] = {static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)};
    }
    if (found_r == kNone) return false;
    s.take(found_r, found_c);
    return true;
  }

  std::size_t rows_, cols_;
  const BitGrid& blocked_;
  std::uint64_t idle_limit_;
  std::atomic<std::uint64_t>& first_stalled_;
};

// Draws the descriptions of one pass; only blobs with cells are kept.
std::vector<BlobSpec> describe_blobs(std::uint32_t n_blobs, std::uint32_t rem, std::uint32_t rows32,
                                     std::uint32_t cols32, Rng& rng) {
  std::vector<BlobSpec> blobs;
  std::uint32_t left = rem;
  for (std::uint64_t i = 0; i < n_blobs; ++i) {
    BlobSpec b{};
    b.index = i;
    b.centre_col = rng.uniform_index(cols32);
    b.centre_row = rng.uniform_index(rows32);
    b.size = i + 1 == n_blobs ? left : rng.uniform_inclusive(std::max<std::uint32_t>(left, 1));
    left = b.size > left ? 0 : left - b.size;
    b.seed = rng.next_u64();
    if (b.size > 0) blobs.push_back(b);
  }
  return blobs;
}

Status blob_passes(const BlobMode& mode, DataMatrix& matrix, const std::vector<std::size_t>& protected_cols,
                   std::uint32_t n, Rng& rng, std::uint64_t idle_limit) {
  if (mode.n_blobs == 0)
    return Status::value_error("A BLOB generator with no blobs cannot make cells missing (" + std::to_string(n) +
                               " cells asked)");
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const std::uint32_t rows32 = draw_range(rows), cols32 = draw_range(cols);
  double* cells = matrix.data();
  std::uint64_t dropped = 0;
  while (dropped < n) {
    const auto rem = static_cast<std::uint32_t>(n - dropped);
    const std::vector<BlobSpec> blobs = describe_blobs(mode.n_blobs, rem, rows32, cols32, rng);
    const std::size_t reachable = rows * (cols - 1);
    for (const BlobSpec& b : blobs)
      if (b.size > reachable)
        return Status::runtime_error("BLOB pattern: a blob of " + std::to_string(b.size) +
                                     " cells cannot be built; at most " + std::to_string(reachable) +
                                     " unprotected cells can be reached");

    BitGrid blocked = missing_cells(matrix);  // as the pass starts; protected cells too
    for (std::size_t r = 0; r < rows; ++r) blocked.set(r, protected_cols[r]);

    std::atomic<std::uint64_t> first_stalled{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::size_t> next{0};
    std::atomic<bool> no_memory{false};
    const BlobBuilder builder(matrix, blocked, idle_limit, first_stalled);
    std::uint64_t total = 0;
    for (const BlobSpec& b : blobs) total += b.size;
    const std::size_t workers =
        total < kParallelWork ? 1 : std::min<std::size_t>(static_cast<std::size_t>(max_threads()), blobs.size());
    // One scratch per worker, blobs handed out one at a time.
    parallel_chunks(workers, 1, [&](std::size_t, std::size_t) {
      try {
        BlobScratch scratch(rows, cols, protected_cols);
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < blobs.size();) {
          const auto outcome = builder.build(blobs[i], scratch);
          if (outcome == BlobBuilder::Outcome::Built) {
            // Blobs may share cells, hence atomic stores; nothing reads the matrix now.
            for (const auto& [r, c] : scratch.cells)
              std::atomic_ref<double>(cells[r * cols + c]).store(kMissing, std::memory_order_relaxed);
          }
          scratch.clear();
        }
      } catch (const std::bad_alloc&) {
        no_memory.store(true);
      }
    });
    if (no_memory.load()) throw std::bad_alloc();
    if (const std::uint64_t stalled = first_stalled.load(); stalled != std::numeric_limits<std::uint64_t>::max()) {
      const auto it = std::find_if(blobs.begin(), blobs.end(), [&](const BlobSpec& b) { return b.index == stalled; });
      return Status::runtime_error("BLOB pattern: blob " + std::to_string(stalled) + " (" + std::to_string(it->size) +
                                   " cells) drew " + std::to_string(idle_limit) +
                                   " times in a row without adding a cell");
    }
    dropped += total;
  }
  return {};
}

}  // namespace

Status cannot_drop(std::uint32_t n, std::size_t available) {
  return Status::runtime_error("Cannot make " + std::to_string(n) + " cells missing: only " +
                               std::to_string(available) + " cells are observed and not protected");
}

Status drop_pattern(const Mode& mode, DataMatrix& matrix, const std::vector<std::size_t>& protected_cols,
                    std::uint32_t n, Rng& rng, const PatternLimits& limits) {
  if (const auto* block = std::get_if<BlockMode>(&mode)) {
    if (n == 0) return {};
    return block_passes(*block, matrix, protected_cols.front(), n, rng, limits.block_draws);
  }
  if (const auto* blob = std::get_if<BlobMode>(&mode)) {
    if (n == 0) return {};
    return blob_passes(*blob, matrix, protected_cols, n, rng, limits.blob_idle);
  }
  return Status::invalid_input("Not a valid pattern! " + describe(mode));
}

}  // namespace velmora::core
