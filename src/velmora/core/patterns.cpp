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
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(VELMORA_HAS_AVX2_PATH)
#include <immintrin.h>
#endif

#include "velmora/core/masks.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::core {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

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
  const std::uint64_t* word(std::size_t line, std::size_t i) const noexcept { return &words_[line * stride_ + i / 64]; }
  void set(std::size_t line, std::size_t i) noexcept { words_[line * stride_ + i / 64] |= std::uint64_t{1} << (i % 64); }
  // Word j of `line` (positions 64 j ...), as one value.
  void set_word(std::size_t line, std::size_t j, std::uint64_t bits) noexcept { words_[line * stride_ + j] = bits; }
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

// The cells a blob holds, one bit each, as a BitGrid, plus one bit per word that is
// set while the word is full. Deep inside a blob most words are full, so a search
// for a free cell reads the small index, 64 words to a bit, instead of the grid.
class OccupancyGrid {
 public:
  OccupancyGrid(std::size_t lines, std::size_t length)
      : stride_((length + 63) / 64), index_stride_((stride_ + 63) / 64), words_(lines * stride_, 0),
        full_(lines * index_stride_, 0) {}

  bool test(std::size_t line, std::size_t i) const noexcept {
    return (words_[line * stride_ + i / 64] >> (i % 64)) & 1u;
  }
  const std::uint64_t* word(std::size_t line, std::size_t i) const noexcept { return &words_[line * stride_ + i / 64]; }

  void set(std::size_t line, std::size_t i) noexcept {
    std::uint64_t& w = words_[line * stride_ + i / 64];
    w |= std::uint64_t{1} << (i % 64);
    if (w == ~std::uint64_t{0}) mark(line, i / 64, true);
  }

  std::size_t word_count() const noexcept { return words_.size(); }
  // Calls f(line, i) for every set position, line by line.
  template <class F>
  void for_each_set(F&& f) const {
    if (stride_ == 0) return;
    for (std::size_t line = 0; line < words_.size() / stride_; ++line)
      for (std::size_t j = 0; j < stride_; ++j)
        for (std::uint64_t w = words_[line * stride_ + j]; w != 0; w &= w - 1)
          f(line, j * 64 + static_cast<std::size_t>(std::countr_zero(w)));
  }
  void reset_all() noexcept {
    std::fill(words_.begin(), words_.end(), 0);
    std::fill(full_.begin(), full_.end(), 0);
  }
  void reset(std::size_t line, std::size_t i) noexcept {
    words_[line * stride_ + i / 64] &= ~(std::uint64_t{1} << (i % 64));
    mark(line, i / 64, false);
  }

  // First clear position of `line` in [lo, hi], or kNone. Reads the first word, then
  // finds the first word after it that is not full in the index and reads that one.
  std::size_t first_clear(std::size_t line, std::size_t lo, std::size_t hi) const noexcept {
    const std::uint64_t* w = &words_[line * stride_];
    const std::size_t first = lo / 64, last = hi / 64;
    std::uint64_t x = ~w[first] & bits_from(lo);
    if (first == last) x &= bits_upto(hi);
    if (x != 0) return first * 64 + static_cast<std::size_t>(std::countr_zero(x));
    if (first == last) return kNone;
    const std::uint64_t* full = &full_[line * index_stride_];
    std::size_t j = first + 1;
    std::uint64_t open = ~full[j / 64] & bits_from(j);
    while (open == 0 && (j | 63) < last) {  // ranges longer than 4096 positions only
      j = (j | 63) + 1;
      open = ~full[j / 64];
    }
    const std::size_t k = (j & ~std::size_t{63}) + static_cast<std::size_t>(std::countr_zero(open));
    if (open == 0 || k > last) return kNone;
    // Before `last` a word that is not full holds the answer: every such word lies
    // wholly inside the range (only a line's last word has bits past its length).
    x = ~w[k];
    if (k == last) x &= bits_upto(hi);
    return x != 0 ? k * 64 + static_cast<std::size_t>(std::countr_zero(x)) : kNone;
  }

 private:
  void mark(std::size_t line, std::size_t j, bool is_full) noexcept {
    std::uint64_t& f = full_[line * index_stride_ + j / 64];
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    f = is_full ? (f | bit) : (f & ~bit);
  }

  std::size_t stride_ = 0, index_stride_ = 0;
  std::vector<std::uint64_t> words_, full_;
};

// Bit grid of the cells that are NaN in the matrix, filled row by row in parallel.
BitGrid missing_cells(const DataMatrix& matrix) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  BitGrid grid(rows, cols);
  const double* cells = matrix.data();
  parallel_for(rows, Work{rows * cols}, [&](std::size_t r) {
    const double* row = cells + r * cols;
    for (std::size_t first = 0; first < cols; first += 64) {
      const std::size_t n = std::min<std::size_t>(64, cols - first);
      std::uint64_t bits = 0;
      std::size_t i = 0;
#if defined(__SSE2__)
      for (; i + 2 <= n; i += 2) {  // a NaN is unordered with itself
        const __m128d v = _mm_loadu_pd(row + first + i);
        bits |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpunord_pd(v, v))) << i;
      }
#endif
      for (; i < n; ++i) bits |= static_cast<std::uint64_t>(row[first + i] != row[first + i]) << i;
      grid.set_word(r, first / 64, bits);
    }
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
  parallel_for_dynamic(accepted.size(), Work{n}, fill);
  return {};
}

// ---------------------------------------------------------------- blobs

struct BlobSpec {
  std::uint64_t index;  // position among all blobs of the pass, for messages
  std::uint32_t centre_col, centre_row, size;
  std::uint64_t seed;
};

// The cell one attempt of a blob lands on.
struct Draw {
  std::uint32_t row, col;
};
// `row` of an attempt whose sample redrew u1: from there on the words no longer line up.
constexpr std::uint32_t kRedrawn = std::numeric_limits<std::uint32_t>::max();

// The draws of one blob: a column sample, then a row sample. Each sample reads two
// 64-bit values unless its u1 is 0 and is drawn again (one time in 2^53), so as long
// as that has not happened attempt k reads exactly words [8k, 8k + 8) of the blob's
// stream, and any run of attempts can be drawn ahead from a copy moved to its words.
class BlobDraws {
 public:
  // `widen` scales the tolerance of the near samples (tests widen it to reach the
  // exact ones).
  BlobDraws(const BlobSpec& blob, std::size_t rows, std::size_t cols, double widen)
      : col_dist_{static_cast<double>(blob.centre_col), 0.05 * static_cast<double>(cols)},
        row_dist_{static_cast<double>(blob.centre_row), 0.25 * static_cast<double>(rows)},
        col_tolerance_(col_dist_.near_tolerance() * widen), row_tolerance_(row_dist_.near_tolerance() * widen),
        row_max_(rows - 1), col_max_(cols - 1) {}

  // The next attempt, drawn as written, redraws included.
  Draw next(Rng& rng) const {
    const std::uint32_t col = to_index(col_dist_.sample(rng), col_max_);
    return {to_index(row_dist_.sample(rng), row_max_), col};
  }

  // Attempts [first, first + count), from `rng` moved to word 8 * first. An attempt
  // with a sample that would redraw is marked kRedrawn and ends the run; the rest of
  // `out` is marked too, so that every entry of it is written.
  void fill(Rng& rng, std::uint64_t first, Draw* out, std::size_t count) const {
    if (rng.word_position() != 8 * first) rng.seek_word(8 * first);
    constexpr std::size_t kBatch = 64;
    std::uint32_t raw[8 * kBatch];
    std::uint64_t words[4][kBatch];  // per attempt: the column's u1 and u2, the row's u1 and u2
    double col_near[kBatch], row_near[kBatch];
    for (std::size_t done = 0; done < count;) {
      std::size_t n = std::min(kBatch, count - done);
      rng.next_words(raw, 8 * n);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 4; ++k)
          words[k][i] = std::uint64_t{raw[8 * i + 2 * k + 1]} << 32 | raw[8 * i + 2 * k];  // low word first
      bool redrawn = false;
      for (std::size_t i = 0; i < n; ++i) {
        if ((words[0][i] >> 11) == 0 || (words[2][i] >> 11) == 0) {
          n = i;  // words past it are drawn for nothing: the caller seeks before drawing again
          redrawn = true;
        }
      }
      col_dist_.sample_near(words[0], words[1], col_near, n);
      row_dist_.sample_near(words[2], words[3], row_near, n);
      for (std::size_t i = 0; i < n; ++i)
        out[done + i] = {index_of(row_dist_, row_near[i], row_tolerance_, words[2][i], words[3][i], row_max_),
                         index_of(col_dist_, col_near[i], col_tolerance_, words[0][i], words[1][i], col_max_)};
      done += n;
      if (redrawn) {
        std::fill(out + done, out + count, Draw{kRedrawn, 0});
        return;
      }
    }
  }

 private:
  static std::uint32_t to_index(double v, std::size_t max) noexcept {
    return static_cast<std::uint32_t>(std::min<std::size_t>(saturate_u32(v), max));
  }

  // The index of the sample drawn from (a, b), known from its near value unless an
  // index boundary lies within the tolerance around it, which is rare: the tolerance
  // is about 2^-30 of the largest sample.
  static std::uint32_t index_of(const Gauss& g, double near, double tolerance, std::uint64_t a, std::uint64_t b,
                                std::size_t max) {
    const std::uint32_t lo = to_index(near - tolerance, max);
    if (lo == to_index(near + tolerance, max)) return lo;
    return to_index(g.sample_from(a, b), max);
  }

  Gauss col_dist_, row_dist_;
  double col_tolerance_, row_tolerance_;
  std::size_t row_max_, col_max_;
};

// Draws come in chunks, small at first so that a small blob draws little ahead, then
// larger. Whoever claims a chunk first draws it: the thread building the blob, or
// another one (with no blob left to build, or building a blob with less left, between
// its own chunks). A lane is one builder's window of chunks.
constexpr std::size_t kChunkMin = 256, kGrowth = 4, kChunkMax = kChunkMin << kGrowth, kWindow = 8;

constexpr std::uint64_t chunk_start(std::uint64_t c) noexcept {
  return c <= kGrowth ? kChunkMin * ((std::uint64_t{1} << c) - 1)
                      : kChunkMin * ((std::uint64_t{1} << kGrowth) - 1) + (c - kGrowth) * kChunkMax;
}
constexpr std::size_t chunk_len(std::uint64_t c) noexcept {
  return kChunkMin << static_cast<unsigned>(std::min<std::uint64_t>(c, kGrowth));
}

struct alignas(64) Lane {
  static constexpr std::uint64_t kIdle = std::numeric_limits<std::uint64_t>::max();

  // The window is not cleared: every draw is written before it is read, and the
  // pages a small blob never reaches are never touched.
  Lane() : draws(std::make_unique_for_overwrite<Draw[]>(kWindow * kChunkMax)) {}

  Draw* slot(std::uint64_t c) noexcept { return draws.get() + (c % kWindow) * kChunkMax; }

  // Whether chunk c (the next to claim) may be drawn now: its slot is free and the
  // blob is sure to use all of it.
  bool due(std::uint64_t c) const noexcept {
    return c < consumed.load(std::memory_order_acquire) + kWindow &&
           chunk_start(c) + chunk_len(c) <= limit.load(std::memory_order_relaxed);
  }
  bool due() const noexcept { return due(claimed.load(std::memory_order_relaxed)); }

  // Made ready for a blob by its builder while no helper can be inside.
  void open(std::uint64_t blob_at, std::uint64_t size) {
    limit.store(size);
    left.store(size);
    claimed.store(0);
    consumed.store(0);
    for (auto& r : ready) r.store(0);
    blob.store(blob_at);
  }
  // No helper touches the lane once this returns.
  void close() {
    left.store(0);
    blob.store(kIdle);
    while (helpers.load() != 0) pause();
  }

  static void pause() noexcept {
#if defined(__SSE2__)
    _mm_pause();
#endif
  }

  std::atomic<std::uint64_t> blob{kIdle};  // build position of the blob, or kIdle
  std::atomic<std::uint64_t> limit{0};     // attempts the blob needs at least; helpers draw only below
  std::atomic<std::uint64_t> claimed{0};   // chunks claimed so far, in order
  std::atomic<std::uint64_t> consumed{0};  // chunks the builder is done with
  std::atomic<std::uint64_t> left{0};      // cells the blob still needs, as of the last chunk
  std::atomic<int> helpers{0};             // threads inside the lane
  std::array<std::atomic<std::uint64_t>, kWindow> ready{};  // per slot: 1 + the chunk drawn into it
  std::unique_ptr<Draw[]> draws;
};

// The working state of one worker, reused from blob to blob: what the current blob
// holds (with the protected cells marked too, since neither may be added), in both
// orientations, and per 8 x 8 tile the search that found the largest ring radius.
struct BlobScratch {
  static constexpr std::size_t kTile = 8;
  // An anchor packs that radius (saturated: a smaller radius is still a bound) with
  // the searched cell's place in its tile; 0 when the tile has no search yet.
  static constexpr std::uint32_t kMaxRadius = (std::uint32_t{1} << 26) - 1;
  // A search asks the anchors of the tiles kUp above to kDown below its own and kLeft
  // left to kRight right of it. The anchor grid has that margin of empty anchors
  // around the table, so the window is never cut.
  static constexpr std::size_t kUp = 1, kDown = 1, kLeft = 3, kRight = 4;

  BlobScratch(std::size_t rows, std::size_t cols, const std::vector<std::size_t>& prot)
      : protected_cols(prot), by_row(rows, cols), by_col(cols, rows),
        anchor_stride((cols + kTile - 1) / kTile + kLeft + kRight),
        anchors(((rows + kTile - 1) / kTile + kUp + kDown) * anchor_stride, 0) {
    mark_protected();
  }

  // Calls f(row, col) for every cell of the blob.
  template <class F>
  void for_each_cell(F&& f) const {
    if (!sweep()) {
      for (const auto& [r, c] : cells) f(r, c);
      return;
    }
    by_row.for_each_set([&](std::size_t r, std::size_t c) {
      if (c != protected_cols[r]) f(r, c);
    });
  }

  // Index of the anchor of tile (tr, tc); the window around it starts kUp rows and
  // kLeft anchors before, at tr * anchor_stride + tc.
  std::size_t anchor_at(std::size_t tr, std::size_t tc) const noexcept { return (tr + kUp) * anchor_stride + tc + kLeft; }

  // Made ready for a blob of `size` cells. A blob that will cover much of the table
  // is swept from the grid, in row order, rather than listed in the order its cells
  // came, which is all over the table; its cells are then not listed at all.
  void start(std::size_t size) {
    sweep_ = size > by_row.word_count() / 2;
    if (!sweep_) cells.reserve(size);
  }

  void take(std::size_t r, std::size_t c) {
    by_row.set(r, c);
    by_col.set(c, r);
    if (!sweep_) cells.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
  }

  // Back to holding nothing, in time proportional to what the last blob touched (or
  // to the table, for a blob that covers much of it).
  void clear() noexcept {
    if (sweep()) {
      by_row.reset_all();
      by_col.reset_all();
      mark_protected();
    } else {
      for (const auto& [r, c] : cells) {
        by_row.reset(r, c);
        by_col.reset(c, r);
      }
    }
    cells.clear();
    sweep_ = false;
    for (const std::size_t t : anchors_touched) anchors[t] = 0;
    anchors_touched.clear();
  }

  const std::vector<std::size_t>& protected_cols;
  OccupancyGrid by_row, by_col;
  std::size_t anchor_stride;
  std::vector<std::uint32_t> anchors;
  std::vector<std::size_t> anchors_touched;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;

 private:
  bool sweep_ = false;

  bool sweep() const noexcept { return sweep_; }
  void mark_protected() noexcept {
    for (std::size_t r = 0; r < protected_cols.size(); ++r) {
      by_row.set(r, protected_cols[r]);
      by_col.set(protected_cols[r], r);
    }
  }
};

class BlobBuilder {
 public:
  enum class Outcome : char { Built, Stalled, Abandoned };

  // `missing` holds the cells that were NaN as the pass started (nullptr: none were).
  BlobBuilder(const DataMatrix& matrix, const std::vector<std::size_t>& protected_cols, const BitGrid* missing,
              const PatternLimits& limits, std::atomic<std::uint64_t>& first_stalled)
      : rows_(matrix.rows), cols_(matrix.cols), protected_(protected_cols), missing_(missing),
        idle_limit_(limits.blob_idle), literal_from_(limits.blob_literal_from), widen_(limits.blob_near_widen),
        avx2_(simd() == Simd::Avx2), first_stalled_(first_stalled) {}

  // Grows `blob` into `s` (which must hold nothing), taking draws from `lane`, which
  // the caller has opened for it, and calling between_chunks() after each chunk.
  // Stops early, Abandoned, once a blob earlier in the pass has stalled: the call
  // fails with that blob's error.
  template <class BetweenChunks>
  Outcome build(const BlobSpec& blob, BlobScratch& s, Lane& lane, BetweenChunks&& between_chunks) const {
    const BlobDraws draws(blob, rows_, cols_, widen_);
    Rng rng = Rng::from_seed(blob.seed);
    s.start(blob.size);
    Progress p;
    Step step = Step::More;
    for (std::uint64_t c = 0; step == Step::More; ++c) {
      const std::uint64_t start = chunk_start(c), end = start + chunk_len(c);
      Draw* const slot = lane.slot(c);
      std::uint64_t unclaimed = c;
      if (lane.ready[c % kWindow].load(std::memory_order_acquire) != c + 1 &&
          lane.claimed.compare_exchange_strong(unclaimed, c + 1)) {
        // Ours to draw: only as much as is sure to be used, since every attempt
        // adds at most one cell.
        for (std::uint64_t at = start; at < end && step == Step::More;) {
          const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, blob.size - p.added));
          draws.fill(rng, at, slot + (at - start), count);
          step = run(blob, slot + (at - start), count, p, s);
          at += count;
        }
      } else {
        while (lane.ready[c % kWindow].load(std::memory_order_acquire) != c + 1) Lane::pause();
        step = run(blob, slot, chunk_len(c), p, s);
      }
      lane.consumed.store(c + 1, std::memory_order_release);
      lane.limit.store(p.attempt + (blob.size - p.added), std::memory_order_relaxed);
      lane.left.store(blob.size - p.added, std::memory_order_relaxed);
      if (step == Step::More) between_chunks();
    }
    if (step == Step::Literal) {
      lane.limit.store(0);  // helpers stop: the drawn chunks no longer line up
      rng.seek_word(8 * p.attempt);
      do {
        ++p.attempt;
        step = attempt(blob, draws.next(rng), p, s);
      } while (step == Step::More);
    }
    return step == Step::Built ? Outcome::Built : step == Step::Stalled ? Outcome::Stalled : Outcome::Abandoned;
  }

  // Draws one chunk for the builder of `lane`, if one is due and no one has claimed
  // it yet. False when there was nothing to do.
  bool help(Lane& lane, const std::vector<BlobSpec>& blobs) const {
    const std::uint64_t at = lane.blob.load();
    if (at == Lane::kIdle || !lane.due()) return false;  // looked at without writing to the lane
    bool drew = false;
    lane.helpers.fetch_add(1);
    if (lane.blob.load() == at) {  // still the same blob: the lane cannot be reopened while we are inside
      std::uint64_t c = lane.claimed.load();
      if (lane.due(c) && lane.claimed.compare_exchange_strong(c, c + 1)) {
        const BlobSpec& blob = blobs[at];
        Rng rng = Rng::from_seed(blob.seed);
        BlobDraws(blob, rows_, cols_, widen_).fill(rng, chunk_start(c), lane.slot(c), chunk_len(c));
        lane.ready[c % kWindow].store(c + 1, std::memory_order_release);
        drew = true;
      }
    }
    lane.helpers.fetch_sub(1);
    return drew;
  }

 private:
  enum class Step : char { More, Built, Stalled, Abandoned, Literal };

  struct Progress {
    std::uint64_t attempt = 0, added = 0, idle = 0;
  };

  // The attempts of `count` draws in order, until the blob is done or the draws stop
  // lining up with the stream (Literal, with p.attempt the attempt to draw literally).
  Step run(const BlobSpec& blob, const Draw* d, std::size_t count, Progress& p, BlobScratch& s) const {
    constexpr std::size_t kAhead = 8;  // the cells tested next are fetched while this one is handled
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count && d[i + kAhead].row != kRedrawn) {
        __builtin_prefetch(s.by_row.word(d[i + kAhead].row, d[i + kAhead].col));
        if (missing_) __builtin_prefetch(missing_->word(d[i + kAhead].row, d[i + kAhead].col));
      }
      if (d[i].row == kRedrawn || p.attempt == literal_from_) return Step::Literal;
      ++p.attempt;
      if (const Step step = attempt(blob, d[i], p, s); step != Step::More) return step;
    }
    return Step::More;
  }

  // One attempt at the drawn cell.
  Step attempt(const BlobSpec& blob, Draw d, Progress& p, BlobScratch& s) const {
    const std::size_t row = d.row, col = d.col;
    bool grew = false;
    if (protected_[row] != col && !(missing_ && missing_->test(row, col))) {
      if (!s.by_row.test(row, col)) {
        s.take(row, col);
        grew = true;
      } else {
        grew = take_nearest(row, col, s);
      }
    }
    if (grew) {
      p.idle = 0;
      return ++p.added == blob.size ? Step::Built : Step::More;
    }
    if (++p.idle == idle_limit_) {
      std::uint64_t seen = first_stalled_.load(std::memory_order_relaxed);
      while (blob.index < seen && !first_stalled_.compare_exchange_weak(seen, blob.index)) {
      }
      return Step::Stalled;
    }
    if (p.idle % 65536 == 0 && first_stalled_.load(std::memory_order_relaxed) < blob.index) return Step::Abandoned;
    return Step::More;
  }

  // A radius below which no ring around (row, col) holds a free cell. A blob only
  // grows, so a radius d found from a cell p bounds every later search from q by
  // d - |p - q| (Chebyshev distance). Each 8 x 8 tile remembers the cell with the
  // largest radius found from it; the tiles in a window around q's own are asked.
  // Only differences within the window enter, so the arithmetic stays small.
  static std::size_t radius_bound(std::size_t row, std::size_t col, const BlobScratch& s) noexcept {
    constexpr std::size_t T = BlobScratch::kTile, kRows = BlobScratch::kUp + 1 + BlobScratch::kDown;
    const std::uint32_t* window = s.anchors.data() + (row / T) * s.anchor_stride + col / T;
    const int r_in = static_cast<int>(row % T), c_in = static_cast<int>(col % T);
#if defined(__SSE2__)
    static_assert(BlobScratch::kLeft + 1 + BlobScratch::kRight == 8, "two vectors of anchors per window row");
    const auto abs32 = [](__m128i x) {
      const __m128i sign = _mm_srai_epi32(x, 31);
      return _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
    };
    const __m128i seven = _mm_set1_epi32(7);
    const __m128i left_cols = _mm_setr_epi32(-24 - c_in, -16 - c_in, -8 - c_in, -c_in);
    const __m128i right_cols = _mm_add_epi32(left_cols, _mm_set1_epi32(32));
    __m128i best = _mm_setzero_si128();
    for (std::size_t k = 0; k < kRows; ++k) {
      const __m128i row_off = _mm_set1_epi32((static_cast<int>(k) - static_cast<int>(BlobScratch::kUp)) * 8 - r_in);
      for (int half = 0; half < 2; ++half) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + k * s.anchor_stride + 4 * half));
        const __m128i dr = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(p, 3), seven), row_off);
        const __m128i dc = _mm_add_epi32(_mm_and_si128(p, seven), half ? right_cols : left_cols);
        // Both distances are below 2^15, so a 16-bit maximum is the 32-bit one.
        const __m128i bound = _mm_sub_epi32(_mm_srli_epi32(p, 6), _mm_max_epi16(abs32(dr), abs32(dc)));
        const __m128i more = _mm_cmpgt_epi32(bound, best);
        best = _mm_or_si128(_mm_and_si128(more, bound), _mm_andnot_si128(more, best));
      }
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
    return static_cast<std::size_t>(std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3])));
#else
    std::int64_t best = 0;
    for (std::size_t k = 0; k < kRows; ++k) {
      for (std::size_t j = 0; j < BlobScratch::kLeft + 1 + BlobScratch::kRight; ++j) {
        const std::uint32_t p = window[k * s.anchor_stride + j];
        const std::int64_t dr = (static_cast<std::int64_t>(k) - static_cast<std::int64_t>(BlobScratch::kUp)) * 8 +
                                ((p >> 3) & 7) - r_in;
        const std::int64_t dc = (static_cast<std::int64_t>(j) - static_cast<std::int64_t>(BlobScratch::kLeft)) * 8 +
                                (p & 7) - c_in;
        best = std::max(best, static_cast<std::int64_t>(p >> 6) - std::max(dr < 0 ? -dr : dr, dc < 0 ? -dc : dc));
      }
    }
    return static_cast<std::size_t>(best);
#endif
  }

#if defined(VELMORA_HAS_AVX2_PATH)
  // The same bound with AVX2: a window row of anchors is one vector.
  [[gnu::target("avx2")]] static std::size_t radius_bound_avx2(std::size_t row, std::size_t col,
                                                               const BlobScratch& s) noexcept {
    constexpr std::size_t T = BlobScratch::kTile, kRows = BlobScratch::kUp + 1 + BlobScratch::kDown;
    const std::uint32_t* window = s.anchors.data() + (row / T) * s.anchor_stride + col / T;
    const int r_in = static_cast<int>(row % T), c_in = static_cast<int>(col % T);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i cols = _mm256_add_epi32(_mm256_setr_epi32(-24, -16, -8, 0, 8, 16, 24, 32), _mm256_set1_epi32(-c_in));
    __m256i best = _mm256_setzero_si256();
    for (std::size_t k = 0; k < kRows; ++k) {
      const __m256i row_off = _mm256_set1_epi32((static_cast<int>(k) - static_cast<int>(BlobScratch::kUp)) * 8 - r_in);
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + k * s.anchor_stride));
      const __m256i dr = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 3), seven), row_off);
      const __m256i dc = _mm256_add_epi32(_mm256_and_si256(p, seven), cols);
      const __m256i bound = _mm256_sub_epi32(_mm256_srli_epi32(p, 6), _mm256_max_epi32(_mm256_abs_epi32(dr), _mm256_abs_epi32(dc)));
      best = _mm256_max_epi32(best, bound);
    }
    const __m128i half = _mm_max_epi32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    const __m128i quarter = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    return static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_max_epi32(quarter, _mm_shuffle_epi32(quarter, 0xB1))));
  }
#endif

  // Takes the first free cell (neither in the blob nor protected; its value does not
  // matter) on the square rings of radius 0, 1, ..., cols - 1 around (row, col), in
  // ring order: rows top to bottom; the ring's top and bottom rows left to right, the
  // rows between them at its left and then its right column. False if none.
  bool take_nearest(std::size_t row, std::size_t col, BlobScratch& s) const {
#if defined(VELMORA_HAS_AVX2_PATH)
    std::size_t d = avx2_ ? radius_bound_avx2(row, col, s) : radius_bound(row, col, s);
#else
    std::size_t d = radius_bound(row, col, s);
#endif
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
    constexpr std::size_t T = BlobScratch::kTile;
    const std::size_t tile = s.anchor_at(row / T, col / T);
    std::uint32_t& anchor = s.anchors[tile];
    if (d >= (anchor >> 6)) {
      if (anchor == 0) s.anchors_touched.push_back(tile);
      const auto radius = static_cast<std::uint32_t>(std::min<std::size_t>(d, BlobScratch::kMaxRadius));
      anchor = radius << 6 | static_cast<std::uint32_t>((row % T) << 3 | col % T);
    }
    if (found_r == kNone) return false;
    s.take(found_r, found_c);
    return true;
  }

  std::size_t rows_, cols_;
  const std::vector<std::size_t>& protected_;
  const BitGrid* missing_;
  std::uint64_t idle_limit_, literal_from_;
  double widen_;
  bool avx2_;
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
                   std::uint32_t n, Rng& rng, const PatternLimits& limits) {
  if (mode.n_blobs == 0)
    return Status::value_error("A BLOB generator with no blobs cannot make cells missing (" + std::to_string(n) +
                               " cells asked)");
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const std::uint32_t rows32 = draw_range(rows), cols32 = draw_range(cols);
  double* cells = matrix.data();
  std::uint64_t dropped = 0;
  while (dropped < n) {
    const auto rem = static_cast<std::uint32_t>(n - dropped);
    std::vector<BlobSpec> blobs = describe_blobs(mode.n_blobs, rem, rows32, cols32, rng);
    const std::size_t reachable = rows * (cols - 1);
    for (const BlobSpec& b : blobs)
      if (b.size > reachable)
        return Status::runtime_error("BLOB pattern: a blob of " + std::to_string(b.size) +
                                     " cells cannot be built; at most " + std::to_string(reachable) +
                                     " unprotected cells can be reached");
    std::uint64_t total = 0;
    for (const BlobSpec& b : blobs) total += b.size;
    // Largest first, so that the longest builds start at once. The order of building
    // changes nothing else: every blob has its own generator.
    std::stable_sort(blobs.begin(), blobs.end(), [](const BlobSpec& a, const BlobSpec& b) { return a.size > b.size; });

    const BitGrid missing = missing_cells(matrix);  // as the pass starts
    const bool any_missing = missing.count() != 0;

    std::atomic<std::uint64_t> first_stalled{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::size_t> next{0}, finished{0};
    // Failures by place in `blobs`; a worker goes on claiming blobs after one, so that
    // every blob is counted finished and no worker waits for it.
    FirstFailure failure;
    const BlobBuilder builder(matrix, protected_cols, any_missing ? &missing : nullptr, limits, first_stalled);
    // Every worker builds blobs, one at a time, and once none is left to start
    // draws ahead for the builds still running.
    const Work work{total};
    std::vector<Lane> lanes(worker_count(work));
    parallel_for(lanes.size(), work, [&](std::size_t self) {
      std::optional<BlobScratch> scratch;
      Lane& lane = lanes[self];
      for (std::size_t i; (i = next.fetch_add(1)) < blobs.size(); finished.fetch_add(1)) {
        failure.run(i, [&] {
          if (!scratch) scratch.emplace(rows, cols, protected_cols);
          lane.open(i, blobs[i].size);
          BlobBuilder::Outcome outcome;
          try {
            // The build with the most left decides when the pass ends, so between
            // chunks of its own a builder draws ahead for any such build, as far as
            // its window allows: a build that draws for itself or waits is late.
            outcome = builder.build(blobs[i], *scratch, lane, [&] {
              const std::uint64_t own = lane.left.load(std::memory_order_relaxed);
              for (std::size_t k = 1; k < lanes.size(); ++k) {
                Lane& other = lanes[(self + k) % lanes.size()];
                if (other.left.load(std::memory_order_relaxed) > own)
                  while (builder.help(other, blobs)) {
                  }
              }
            });
          } catch (...) {
            lane.close();  // no helper may be left drawing into it
            throw;
          }
          lane.close();
          if (outcome == BlobBuilder::Outcome::Built) {
            // Blobs may share cells, hence atomic stores; nothing reads the matrix now.
            scratch->for_each_cell([&](std::size_t r, std::size_t c) {
              std::atomic_ref<double>(cells[r * cols + c]).store(kMissing, std::memory_order_relaxed);
            });
          }
        });
        if (scratch) scratch->clear();
      }
      for (unsigned spins = 0; finished.load() < blobs.size();) {
        bool drew = false;
        for (std::size_t k = 1; k < lanes.size() && !drew; ++k)
          drew = builder.help(lanes[(self + k) % lanes.size()], blobs);
        if (drew) {
          spins = 0;
        } else if (++spins < 64) {
          Lane::pause();
        } else {
          std::this_thread::yield();
        }
      }
    });
    failure.rethrow();
    if (const std::uint64_t stalled = first_stalled.load(); stalled != std::numeric_limits<std::uint64_t>::max()) {
      const auto it = std::find_if(blobs.begin(), blobs.end(), [&](const BlobSpec& b) { return b.index == stalled; });
      return Status::runtime_error("BLOB pattern: blob " + std::to_string(stalled) + " (" + std::to_string(it->size) +
                                   " cells) drew " + std::to_string(limits.blob_idle) +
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
    return blob_passes(*blob, matrix, protected_cols, n, rng, limits);
  }
  return Status::invalid_input("Not a valid pattern! " + describe(mode));
}

}  // namespace velmora::core
