// BLOB: holes grown as blobs around random centres, each from its own generator, in
// parallel. A draw that lands on a cell the blob already holds takes the nearest free
// cell instead, found by a search over square rings of growing radius
// (ring_search.hpp). Done cell by cell that costs the square of the distance, which
// inside a dense blob runs into the hundreds; here each ring is four word scans (its
// top and bottom rows in a row-major bit grid, its two side columns in a column-major
// one). In a large blob a side that starts inside the run of taken cells through the
// blob's centre (per row, per column) needs no scan at all: its first free cell is the
// one past the run's end. On a table narrower than a word a ring spans at most a few
// packed words of the row-major grid, which then answers its sides too. The attempts
// themselves are drawn ahead in draw_ahead.cpp. A blob whose draws can only land on
// missing or protected cells is found after a few thousand draws, not at its valve.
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
#include "velmora/core/ring_search.hpp"
#include "velmora/core/testing/pattern_limits.hpp"

namespace velmora::core {
namespace {

// How a blob's searches read its cells. Plain: a row-major grid for the rows of a
// ring and a column-major one for its sides. Runs: the same, answered where they can
// be from the runs through the blob's centre. Narrow: a table narrower than a word
// packs its rows, so the few rows a ring's side spans share a word or two of the
// row-major grid, and no column-major grid is kept.
enum class Search : char { Plain, Runs, Narrow };

// f(k) with the kind of search as a constant k() of the call.
template <class F>
auto with_search(Search kind, F&& f) {
  switch (kind) {
    case Search::Runs: return f(std::integral_constant<Search, Search::Runs>{});
    case Search::Narrow: return f(std::integral_constant<Search, Search::Narrow>{});
    case Search::Plain: break;
  }
  return f(std::integral_constant<Search, Search::Plain>{});
}

// The working state of one worker, reused from blob to blob: what the current blob
// holds (with the protected cells marked too, since neither may be added), in both
// orientations (row-major only on a narrow table), and its ring searches.
struct BlobScratch {
  BlobScratch(std::size_t rows, std::size_t cols, const BitGrid& prot)
      : protected_cells(prot), narrow(cols < 64), by_row(rows, cols), by_col(narrow ? 0 : cols, rows),
        keeps_runs(rows > 64 && cols > 64),
        row_runs(keeps_runs ? rows : 0, cols), col_runs(keeps_runs ? cols : 0, rows),
        ring(rows, cols) {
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
    ring.clear();
  }

  const BitGrid& protected_cells;  // laid out as by_row
  bool narrow;                     // rows packed in by_row; by_col holds nothing
  OccupancyGrid by_row, by_col;
  bool keeps_runs;              // the runs below have a line per row and per column, else none
  LineRuns row_runs, col_runs;  // per row, the run through the blob's centre column; per column, through its centre row
  RingSearch ring;  // the blob's ring searches and their anchors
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

// The scans of a ring search in the blob's grids, for its kind of search kS: the
// first cell of row r in columns [lo, hi] that the blob may still take, or kNone; the
// same for column c in rows [lo, hi]. From a start inside the run through the centre
// that is the cell past the run, found without a scan.
template <Search kS>
struct BlobLines {
  const BlobScratch& s;

  std::size_t first_clear_in_row(std::size_t r, std::size_t lo, std::size_t hi) const noexcept {
    if constexpr (kS == Search::Runs) return s.row_runs.first_clear(s.by_row, r, lo, hi);
    else return s.by_row.first_clear(r, lo, hi);
  }
  std::size_t first_clear_in_col(std::size_t c, std::size_t lo, std::size_t hi) const noexcept {
    if constexpr (kS == Search::Runs) {
      return s.col_runs.first_clear(s.by_col, c, lo, hi);
    } else if constexpr (kS == Search::Narrow) {
      for (std::size_t r = lo; r <= hi; ++r)
        if (!s.by_row.test(r, c)) return r;
      return BitGrid::kNone;
    } else {
      return s.by_col.first_clear(c, lo, hi);
    }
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
        idle_limit_(limits.blob_idle), dead_end_after_(limits.blob_dead_end_after),
        literal_from_(limits.blob_literal_from), widen_(limits.blob_near_widen), first_stalled_(first_stalled) {}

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

  // One attempt at the drawn cell. Forced into run's loop, with the ring search: as
  // calls they made a blob pass about 4% slower.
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
        // The nearest free cell instead; its value does not matter.
        if (const RingCell near = s.ring.nearest(BlobLines<kS>{s}, row, col); near.row != RingSearch::kNone) {
          s.take<kS>(near.row, near.col);
          grew = true;
        }
      }
    }
    if (grew) {
      p.idle = 0;
      return ++p.added == blob.size ? Step::Built : Step::More;
    }
    if (++p.idle == idle_limit_) return stall(blob);
    // Only a blob that holds nothing can be at a dead end: a cell it took was open.
    if (p.idle == dead_end_after_ && p.added == 0 &&
        blob_dead_end(BlobDraws(blob, rows_, cols_, widen_), protected_, missing_, cols_))
      return stall(blob);
    if (p.idle % 65536 == 0 && first_stalled_.load(std::memory_order_relaxed) < blob.index) return Step::Abandoned;
    return Step::More;
  }

  // The blob gives up; the pass fails with the first such blob's error.
  Step stall(const BlobSpec& blob) const noexcept {
    std::uint64_t seen = first_stalled_.load(std::memory_order_relaxed);
    while (blob.index < seen && !first_stalled_.compare_exchange_weak(seen, blob.index)) {
    }
    return Step::Stalled;
  }

  std::size_t rows_, cols_;
  const BitGrid& protected_;
  const BitGrid* missing_;
  std::uint64_t idle_limit_, dead_end_after_, literal_from_;
  double widen_;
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

bool blob_dead_end(const BlobDraws& draws, const BitGrid& protected_cells, const BitGrid* missing, std::size_t cols) {
  const auto [lowest, highest] = draws.reach();
  for (std::size_t r = lowest.row; r <= highest.row; ++r)
    for (std::size_t c = lowest.col; c <= highest.col; ++c) {
      if (missing) {  // past the missing cells: the first open or protected one
        const std::size_t q = missing->first_clear(0, r * cols + c, r * cols + highest.col);
        if (q == BitGrid::kNone) break;
        c = q - r * cols;
      }
      if (!protected_cells.test(r, c)) return false;
    }
  return true;
}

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
