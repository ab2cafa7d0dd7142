// BLOB: holes grown as blobs around random centres, each from its own generator, in
// parallel. A draw that lands on a cell the blob already holds starts a search over
// square rings of growing radius for the first free cell in ring order. Done cell by
// cell that costs the square of the distance, which inside a dense blob runs into the
// hundreds; here each ring is four word scans (its top and bottom rows in a row-major
// bit grid, its two side columns in a column-major one), and rings that cannot hold a
// free cell are skipped: a blob only grows, so the radius found from one cell, less
// the distance to it, bounds every later search from near it. In a large blob a side
// that starts inside the run of taken cells through the blob's centre (per row, per
// column) needs no scan at all: its first free cell is the one past the run's end.
// On a table narrower than a word a ring spans at most a few packed words of the
// row-major grid, which then answers its sides too. The attempts themselves are
// drawn ahead in draw_ahead.cpp.
#include "velmora/core/blobs.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/core/draw_ahead.hpp"
#include "velmora/core/grids.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/vector_code.hpp"

namespace velmora::core {
namespace {

// How a blob's searches read its cells. Plain: a row-major grid for the rows of a
// ring and a column-major one for its sides. Runs: the same, answered where they can
// be from the runs through the blob's centre. Narrow: a table narrower than a word
// packs its rows, so the few rows a ring's side spans share a word or two of the
// row-major grid, and no column-major grid is kept.
enum class Search : char { Plain, Runs, Narrow };

// The working state of one worker, reused from blob to blob: what the current blob
// holds (with the protected cells marked too, since neither may be added), in both
// orientations (row-major only on a narrow table), and per 8 x 8 tile the search that
// found the largest ring radius.
struct BlobScratch {
  static constexpr std::size_t kTile = 8;
  // An anchor packs that radius (saturated: a smaller radius is still a bound) with
  // the searched cell's place in its tile; 0 when the tile has no search yet.
  static constexpr std::uint32_t kMaxRadius = (std::uint32_t{1} << 26) - 1;
  // A search asks the anchors of the tiles kUp above to kDown below its own and kLeft
  // left to kRight right of it. The anchor grid has that margin of empty anchors
  // around the table, so the window is never cut.
  static constexpr std::size_t kUp = 1, kDown = 1, kLeft = 3, kRight = 4;
  // A search ends at radius cols - 1, so on a narrow table the bound saves a few
  // short rings at most, while the anchors (with their margin) would take more memory
  // than the grids.
  static constexpr std::size_t kAnchorsFrom = 16;

  BlobScratch(std::size_t rows, std::size_t cols, const BitGrid& prot)
      : protected_cells(prot), narrow(cols < 64), by_row(rows, cols), by_col(narrow ? 0 : cols, rows),
        keeps_runs(rows > 64 && cols > 64),
        row_runs(keeps_runs ? rows : 0, cols), col_runs(keeps_runs ? cols : 0, rows),
        keeps_anchors(cols >= kAnchorsFrom), anchor_stride((cols + kTile - 1) / kTile + kLeft + kRight),
        anchors(keeps_anchors ? ((rows + kTile - 1) / kTile + kUp + kDown) * anchor_stride : 0, 0) {
    mark_protected();
  }

  // Calls f(row, col) for every cell of the blob.
  template <class F>
  void for_each_cell(F&& f) const {
    if (!sweep()) {
      for (const auto& [r, c] : cells) f(r, c);
      return;
    }
    by_row.for_each_set(f, &protected_cells);
  }

  // Index of the anchor of tile (tr, tc); the window around it starts kUp rows and
  // kLeft anchors before, at tr * anchor_stride + tc.
  std::size_t anchor_at(std::size_t tr, std::size_t tc) const noexcept { return (tr + kUp) * anchor_stride + tc + kLeft; }

  // Made ready for `blob`. A blob that will cover much of the table is swept from the
  // grid, in row order, rather than listed in the order its cells came, which is all
  // over the table; its cells are then not listed at all. A blob with at least as
  // many cells as the table has rows and columns follows the runs through its centre
  // row and column, which costs a pass over them. Runs are kept only on tables with
  // more than 64 rows and columns: on others a ring's short sides span a word or two,
  // and the runs along the long ones would take as much memory as the grid.
  void start(const BlobSpec& blob) {
    sweep_ = blob.size > by_row.word_count() / 2;
    if (!sweep_) cells.reserve(blob.size);
    if (keeps_runs && blob.size >= by_row.lines() + by_col.lines()) {
      row_runs.follow(by_row, blob.centre_col);
      col_runs.follow(by_col, blob.centre_row);
    }
  }
  Search search() const noexcept {
    return narrow ? Search::Narrow : keeps_runs && row_runs.following() ? Search::Runs : Search::Plain;
  }

  // The functions below come in the kinds of search, chosen per blob (search()), so
  // that a blob pays only for what its kind keeps.
  template <Search kS>
  void take(std::size_t r, std::size_t c) {
    by_row.set(r, c);
    if constexpr (kS != Search::Narrow) by_col.set(c, r);
    if constexpr (kS == Search::Runs) {
      row_runs.grew(by_row, r, c);
      col_runs.grew(by_col, c, r);
    }
    if (!sweep_) cells.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
  }

  // The first cell of row r in columns [lo, hi] that the blob may still take, or
  // kNone; the same for column c in rows [lo, hi]. From a start inside the run
  // through the centre that is the cell past the run, found without a scan.
  template <Search kS>
  std::size_t first_clear_in_row(std::size_t r, std::size_t lo, std::size_t hi) const noexcept {
    if constexpr (kS == Search::Runs) return row_runs.first_clear(by_row, r, lo, hi);
    else return by_row.first_clear(r, lo, hi);
  }
  template <Search kS>
  std::size_t first_clear_in_col(std::size_t c, std::size_t lo, std::size_t hi) const noexcept {
    if constexpr (kS == Search::Runs) {
      return col_runs.first_clear(by_col, c, lo, hi);
    } else if constexpr (kS == Search::Narrow) {
      for (std::size_t r = lo; r <= hi; ++r)
        if (!by_row.test(r, c)) return r;
      return BitGrid::kNone;
    } else {
      return by_col.first_clear(c, lo, hi);
    }
  }

  // Back to holding nothing, in time proportional to what the last blob touched (or
  // to the table, for a blob that covers much of it).
  void clear() noexcept {
    if (sweep()) {
      by_col.reset_all();
      mark_protected();
    } else {
      for (const auto& [r, c] : cells) {
        by_row.reset(r, c);
        if (!narrow) by_col.reset(c, r);
      }
    }
    cells.clear();
    sweep_ = false;
    row_runs.clear();
    col_runs.clear();
    for (const std::size_t t : anchors_touched) anchors[t] = 0;
    anchors_touched.clear();
  }

  const BitGrid& protected_cells;  // laid out as by_row
  bool narrow;                     // rows packed in by_row; by_col holds nothing
  OccupancyGrid by_row, by_col;
  bool keeps_runs;              // the runs below have a line per row and per column, else none
  LineRuns row_runs, col_runs;  // per row, the run through the blob's centre column; per column, through its centre row
  bool keeps_anchors;  // else `anchors` is empty and every search starts at radius 0
  std::size_t anchor_stride;
  std::vector<std::uint32_t> anchors;
  std::vector<std::size_t> anchors_touched;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;

 private:
  bool sweep_ = false;

  bool sweep() const noexcept { return sweep_; }
  // by_row holds the protected cells and nothing else; they are added to by_col.
  void mark_protected() noexcept {
    by_row.assign(protected_cells);
    if (!narrow) protected_cells.for_each_set([&](std::size_t r, std::size_t c) { by_col.set(c, r); });
  }
};

class BlobBuilder {
 public:
  enum class Outcome : char { Built, Stalled, Abandoned };

  // `missing` holds the cells that were NaN as the pass started, packed (cell (r, c) at
  // r * cols + c of its one line; nullptr: none were).
  BlobBuilder(const DataMatrix& matrix, const BitGrid& protected_cells, const BitGrid* missing,
              const PatternLimits& limits, std::atomic<std::uint64_t>& first_stalled)
      : rows_(matrix.rows), cols_(matrix.cols), protected_(protected_cells), missing_(missing),
        idle_limit_(limits.blob_idle), literal_from_(limits.blob_literal_from), widen_(limits.blob_near_widen),
        avx2_(simd() == Simd::Avx2), first_stalled_(first_stalled) {}

  // Grows blob `at` of the pass into `s` (which must hold nothing), drawing through
  // lane `self`, which stays open meanwhile, and helping busier lanes between chunks.
  // Stops early, Abandoned, once a blob earlier in the pass has stalled: the call
  // fails with that blob's error.
  Outcome build(std::uint64_t at, const BlobSpec& blob, BlobScratch& s, Lanes& lanes, std::size_t self) const {
    const BlobDraws draws(blob, rows_, cols_, widen_);
    Lane& lane = lanes[self];
    const OpenLane open(lane, at, blob, draws);
    Rng rng = Rng::from_seed(blob.seed);
    s.start(blob);
    const Search kind = s.search();
    Progress p;
    Step step = Step::More;
    for (std::uint64_t c = 0; step == Step::More; ++c) {
      const std::uint64_t start = chunk_start(c), end = start + chunk_len(c);
      if (lane.claim(c)) {
        // Ours to draw: only as much as is sure to be used, since every attempt
        // adds at most one cell.
        Draw* const slot = lane.slot(c);
        for (std::uint64_t a = start; a < end && step == Step::More;) {
          const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end - a, blob.size - p.added));
          draws.fill(rng, a, slot + (a - start), count);
          step = with_search(kind, [&](auto k) { return run<k()>(blob, slot + (a - start), count, p, s); });
          a += count;
        }
      } else {
        step = with_search(kind, [&](auto k) { return run<k()>(blob, lane.wait(c), chunk_len(c), p, s); });
      }
      lane.passed(c, p.attempt + (blob.size - p.added), blob.size - p.added);
      if (step == Step::More) lanes.help_busier(self);
    }
    if (step == Step::Literal) {
      lane.stop_helpers();
      rng.seek_word(8 * p.attempt);
      do {
        ++p.attempt;
        step = with_search(kind, [&](auto k) { return attempt<k()>(blob, draws.next(rng), p, s); });
      } while (step == Step::More);
    }
    return step == Step::Built ? Outcome::Built : step == Step::Stalled ? Outcome::Stalled : Outcome::Abandoned;
  }

 private:
  enum class Step : char { More, Built, Stalled, Abandoned, Literal };

  // f(k) with the kind of search as a constant k() of the call.
  template <class F>
  static Step with_search(Search kind, F&& f) {
    switch (kind) {
      case Search::Runs: return f(std::integral_constant<Search, Search::Runs>{});
      case Search::Narrow: return f(std::integral_constant<Search, Search::Narrow>{});
      case Search::Plain: break;
    }
    return f(std::integral_constant<Search, Search::Plain>{});
  }

  // Keeps a lane open for one build, and closes it however the build ends: no helper
  // may be left drawing into it.
  class OpenLane {
   public:
    OpenLane(Lane& lane, std::uint64_t at, const BlobSpec& blob, const BlobDraws& draws) : lane_(lane) {
      lane_.open(at, blob, draws);
    }
    ~OpenLane() { lane_.close(); }
    OpenLane(const OpenLane&) = delete;
    OpenLane& operator=(const OpenLane&) = delete;

   private:
    Lane& lane_;
  };

  struct Progress {
    std::uint64_t attempt = 0, added = 0, idle = 0;
  };

  // The attempts of `count` draws in order, until the blob is done or the draws stop
  // lining up with the stream (Literal, with p.attempt the attempt to draw literally).
  template <Search kS>
  Step run(const BlobSpec& blob, const Draw* d, std::size_t count, Progress& progress, BlobScratch& s) const {
    constexpr std::size_t kAhead = 8;  // the cells tested next are fetched while this one is handled
    Progress p = progress;  // a copy the loop can keep in registers
    Step step = Step::More;
    for (std::size_t i = 0; i < count && step == Step::More; ++i) {
      if (i + kAhead < count && d[i + kAhead].row != kRedrawn) {
        __builtin_prefetch(s.by_row.word(d[i + kAhead].row, d[i + kAhead].col));
        __builtin_prefetch(protected_.word(d[i + kAhead].row, d[i + kAhead].col));
        if (missing_) __builtin_prefetch(missing_->word(0, d[i + kAhead].row * cols_ + d[i + kAhead].col));
      }
      if (d[i].row == kRedrawn || p.attempt == literal_from_) {
        step = Step::Literal;
      } else {
        ++p.attempt;
        step = attempt<kS>(blob, d[i], p, s);
      }
    }
    progress = p;
    return step;
  }

  // One attempt at the drawn cell. Forced into run's loop, with take_nearest: as calls
  // they made a blob pass about 4% slower.
  template <Search kS>
  [[gnu::always_inline]] Step attempt(const BlobSpec& blob, Draw d, Progress& p, BlobScratch& s) const {
    const std::size_t row = d.row, col = d.col;
    bool grew = false;
    // The blob's grid holds the protected cells too: only a cell it holds can be one.
    if (!(missing_ && missing_->test(0, row * cols_ + col))) {
      if (!s.by_row.test(row, col)) {
        s.take<kS>(row, col);
        grew = true;
      } else if (!protected_.test(row, col)) {
        grew = take_nearest<kS>(row, col, s);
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
  template <Search kS>
  [[gnu::always_inline]] bool take_nearest(std::size_t row, std::size_t col, BlobScratch& s) const {
    std::size_t d = 0;
    if (s.keeps_anchors) {
#if defined(VELMORA_HAS_AVX2_PATH)
      d = avx2_ ? radius_bound_avx2(row, col, s) : radius_bound(row, col, s);
#else
      d = radius_bound(row, col, s);
#endif
    }
    std::size_t found_r = BitGrid::kNone, found_c = BitGrid::kNone;
    for (; d < cols_; ++d) {
      const std::size_t r_lo = row >= d ? row - d : 0, r_hi = std::min(row + d, rows_ - 1);
      const std::size_t c_lo = col >= d ? col - d : 0, c_hi = std::min(col + d, cols_ - 1);
      if (const std::size_t c = s.first_clear_in_row<kS>(r_lo, c_lo, c_hi); c != BitGrid::kNone) {
        found_r = r_lo, found_c = c;
        break;
      }
      if (r_hi == r_lo) continue;
      if (r_hi - r_lo >= 2) {
        const std::size_t a = s.first_clear_in_col<kS>(c_lo, r_lo + 1, r_hi - 1);
        const std::size_t b =
            c_hi != c_lo ? s.first_clear_in_col<kS>(c_hi, r_lo + 1, r_hi - 1) : BitGrid::kNone;
        if (a != BitGrid::kNone || b != BitGrid::kNone) {
          if (a <= b) found_r = a, found_c = c_lo;
          else found_r = b, found_c = c_hi;
          break;
        }
      }
      if (const std::size_t c = s.first_clear_in_row<kS>(r_hi, c_lo, c_hi); c != BitGrid::kNone) {
        found_r = r_hi, found_c = c;
        break;
      }
    }
    // d is the radius of the cell found, or cols when there was none.
    if (s.keeps_anchors) {
      constexpr std::size_t T = BlobScratch::kTile;
      const std::size_t tile = s.anchor_at(row / T, col / T);
      std::uint32_t& anchor = s.anchors[tile];
      if (d >= (anchor >> 6)) {
        if (anchor == 0) s.anchors_touched.push_back(tile);
        const auto radius = static_cast<std::uint32_t>(std::min<std::size_t>(d, BlobScratch::kMaxRadius));
        anchor = radius << 6 | static_cast<std::uint32_t>((row % T) << 3 | col % T);
      }
    }
    if (found_r == BitGrid::kNone) return false;
    s.take<kS>(found_r, found_c);
    return true;
  }

  std::size_t rows_, cols_;
  const BitGrid& protected_;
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

}  // namespace

Status blob_passes(const BlobMode& mode, DataMatrix& matrix, ProtectedColumns protected_cols,
                   std::uint32_t n, Rng& rng, const PatternLimits& limits) {
  if (mode.n_blobs == 0)
    return Status::value_error("A BLOB generator with no blobs cannot make cells missing (" + std::to_string(n) +
                               " cells asked)");
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const std::uint32_t rows32 = draw_range(rows), cols32 = draw_range(cols);
  double* cells = matrix.data();
  // The protected cells as a grid laid out as the builders' own, a bit a cell; the list
  // (32 bits a row) is let go before the builders take their memory. Runs of 64 rows
  // start on a word, so they are filled in parallel.
  BitGrid protected_cells(rows, cols);
  parallel_for((rows + 63) / 64, Work{rows}, [&](std::size_t k) {
    for (std::size_t r = 64 * k; r < std::min(rows, 64 * k + 64); ++r) protected_cells.set(r, protected_cols[r]);
  });
  ProtectedColumns().swap(protected_cols);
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
    const BlobBuilder builder(matrix, protected_cells, any_missing ? &missing : nullptr, limits, first_stalled);
    // Every worker builds blobs, one at a time, and once none is left to start
    // draws ahead for the builds still running.
    const Work work = Work::saturating(total);  // the cells to build
    Lanes lanes(worker_count(work));
    parallel_for(lanes.size(), work, [&](std::size_t self) {
      std::optional<BlobScratch> scratch;
      for (std::size_t i; (i = next.fetch_add(1)) < blobs.size(); finished.fetch_add(1)) {
        failure.run(i, [&] {
          if (!scratch) scratch.emplace(rows, cols, protected_cells);
          if (builder.build(i, blobs[i], *scratch, lanes, self) == BlobBuilder::Outcome::Built) {
            // Blobs may share cells, hence atomic stores; nothing reads the matrix now.
            scratch->for_each_cell([&](std::size_t r, std::size_t c) {
              std::atomic_ref<double>(cells[r * cols + c]).store(kMissing, std::memory_order_relaxed);
            });
          }
        });
        if (scratch) scratch->clear();
      }
      lanes.help_until(self, finished, blobs.size());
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

}  // namespace velmora::core
