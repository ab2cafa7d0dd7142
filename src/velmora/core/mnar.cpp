// The MNAR mechanism: cap the rate, count the cells to drop, protect one cell per row,
// then drop cells by their own value (GM, MAX, MIN) or in spatial patterns (BLOCK in
// blocks.cpp, BLOB in blobs.cpp).
//
// Value passes take, per pass, the best eligible cell of each chosen column: the
// largest (MAX), the smallest (MIN) or the one nearest to a normal sample (GM), the
// lowest row on ties. Rescanning the columns every pass would cost about n x rows
// reads. Instead: while at least `cols` drops remain, every pass takes every column,
// which removes exactly one cell from each column that still has one, so the number
// of such passes follows from the eligible counts alone, and a column's choices then
// depend only on its own samples and its own removals (ColumnDrops, column_drops.hpp,
// holds what the ways of finding the cells share).
// - MAX, MIN (RankedColumns): a column loses its best k cells, k = min(eligible,
//   passes), found as ranked.hpp describes (a partial selection in a short column,
//   counting in a long one). The few cells the last passes may still take are kept in
//   order.
// - GM (NearestBatches): each column keeps a RowSelector over its eligible rows, built
//   once, which answers the plain scan's row in logarithmic time. The samples of a
//   batch of passes are drawn ahead on the calling thread, pass by pass in column
//   order as the plain loop draws them, and each column then walks through its own on
//   a worker.
// - GM on a large table (NearestColumns): the selectors of every column would be about
//   twice the table, so each worker takes one column at a time from start to end, and
//   reads that column's samples at their places in the stream.
// The last passes, which draw a random subset of the columns, run one at a time.
// When the caller hands over its cells to copy from, MAX, MIN and GM on a large table
// keep their holes as bits and make the table last, once their indexes (selectors,
// counts, the protected cells) are gone: those and the new table are never held at
// the same time.
//
// The plain loop is written out in the tests, in C++ (`literal_mnar`,
// tests/core/literal_mnar.hpp) and in Python (tests/reference/mnar.py); both are
// compared with this code on many random tables.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/column_drops.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/lines.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/mnar.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/patterns.hpp"
#include "velmora/core/ranked.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/selector.hpp"
#include "velmora/core/status.hpp"
#include "velmora/core/stream_samples.hpp"

namespace velmora::core {
namespace {

// Columns go in bands of up to eight: a cache line of doubles per row.
constexpr std::size_t kColumnBand = 8;

// Samples held at once while passes are batched.
constexpr std::size_t kSampleBatch = std::size_t{1} << 20;

// MAX, MIN: the first `full` passes take each column's best min(eligible, full) cells
// in one go; the cells the later passes may take are kept in order.
class RankedColumns {
 public:
  explicit RankedColumns(ColumnDrops& drops) : drops_(drops) {}

  Status run(std::uint32_t n) {
    drops_.count_eligible();
    VELMORA_TRY(drops_.enough(n));
    take_best_cells(drops_.full_passes(n));
    drops_.last_passes(n, nullptr, [&](std::size_t c, double) -> std::optional<std::size_t> {
      if (cursor_[c] == next_[c].size()) return std::nullopt;
      return next_[c][cursor_[c]++].row;
    });
    return {};
  }

 private:
  // The later passes take fewer than remaining() more cells per column: those are kept.
  void take_best_cells(std::size_t full) {
    // Read through a plain reference: the keys are read several times per cell, and
    // one more load on the way to each would cost a tenth of the time.
    ColumnDrops& drops = drops_;
    const std::size_t rows = drops.rows(), cols = drops.cols();
    const Ordering ordering = drops.ordering();
    const std::vector<std::size_t>& live = drops.live();
    const std::uint32_t remaining = drops.remaining();
    next_.assign(cols, {});
    for_bands(cols, kColumnBand, Work{rows * cols}, [&](std::size_t first, std::size_t count) {
      std::vector<LineTake> lines(count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = live[first + i], taken = std::min(e, full);
        lines[i] = {e, taken, std::min(e, full + remaining) - taken};
      }
      // A cell's key in the order of the passes (smaller is better), or false when the
      // cell is not eligible.
      const auto key = [&, ordering](std::size_t r, std::size_t i, std::uint64_t& k) {
        if (!drops.eligible(r, first + i)) return false;
        k = RowSelector::sort_key(ordering, drops.cell(r, first + i));
        return true;
      };
      std::vector<std::vector<Ranked>> next;
      take_best(rows, lines, key, [&](std::size_t r, std::size_t i) { drops.drop(r, first + i); }, next);
      for (std::size_t i = 0; i < count; ++i) next_[first + i] = std::move(next[i]);
    });
    cursor_.assign(cols, 0);
  }

  ColumnDrops& drops_;
  std::vector<std::vector<Ranked>> next_;  // each column's cells for the last passes
  std::vector<std::size_t> cursor_;
};

// GM, every column's selector held: the passes that take every column go in batches
// whose samples are drawn on the calling thread in the plain loop's order, and each
// column then takes its cells on a worker.
class NearestBatches {
 public:
  NearestBatches(ColumnDrops& drops, const GmMode& gm) : drops_(drops), gm_(gm) {}

  Status run(std::uint32_t n) {
    drops_.fill();  // the batched passes write into the table as they go
    build_selectors();
    VELMORA_TRY(drops_.enough(n));
    const std::size_t full = drops_.full_passes(n);
    const std::size_t step = std::max<std::size_t>(1, kSampleBatch / drops_.cols());
    for (std::size_t p0 = 0; p0 < full; p0 += step) passes(p0, std::min(full, p0 + step));
    drops_.last_passes(n, &distributions_, [&](std::size_t c, double sample) -> std::optional<std::size_t> {
      std::uint32_t row;
      selectors_[c].run(1, &sample, 1, nullptr, &row);
      if (row == RowSelector::kNone) return std::nullopt;
      return row;
    });
    return {};
  }

 private:
  // One selector and distribution per column, in bands; the eligible counts are the
  // selectors' rows.
  void build_selectors() {
    const std::size_t rows = drops_.rows(), cols = drops_.cols();
    const std::size_t k = centre_rank(rows, gm_.mean);
    selectors_.resize(cols);
    distributions_.resize(cols);
    for_bands(cols, kColumnBand, Work{rows * cols}, [&](std::size_t first, std::size_t count) {
      drops_.build_nearest(first, count, k, gm_.var, selectors_.data() + first, distributions_.data() + first, false);
    });
    std::vector<std::size_t> live(cols);
    for (std::size_t c = 0; c < cols; ++c) live[c] = selectors_[c].live_count();
    drops_.set_live(std::move(live));
  }

  // Passes p0 .. p1 - 1, all taking every column. A NaN sample faults after the whole
  // pass is drawn, as get_samples would.
  void passes(std::size_t p0, std::size_t p1) {
    const std::size_t cols = drops_.cols();
    const std::vector<std::size_t>& live = drops_.live();
    Rng& rng = drops_.rng();
    std::vector<std::vector<double>> samples(cols);
    for (std::size_t c = 0; c < cols; ++c) samples[c].reserve(std::min(p1, std::max(p0, live[c])) - p0);
    for (std::size_t p = p0; p < p1; ++p) {
      bool nan = false;
      for (std::size_t c = 0; c < cols; ++c) {
        const double s = distributions_[c].sample(rng);
        nan |= s != s;
        if (p < live[c]) samples[c].push_back(s);
      }
      if (nan) nan_sample();
    }
    parallel_for_dynamic(cols, Work{(p1 - p0) * cols * kSelectionWork}, [&](std::size_t c) {
      std::vector<std::uint32_t> rows(samples[c].size());
      selectors_[c].run(rows.size(), samples[c].data(), 1, nullptr, rows.data());
      drops_.drop_chosen(rows.data(), rows.size(), c);
    });
  }

  ColumnDrops& drops_;
  const GmMode& gm_;
  std::vector<RowSelector> selectors_;
  std::vector<Gauss> distributions_;
};

// GM, one column at a time on each worker: only the selectors of the columns in hand
// are held. A column's choices depend on its own samples alone, and those sit at known
// places of the stream: a sample reads two 64-bit values unless its u1 is 0 and is
// drawn again (one time in 2^53), so the passes that take every column draw column
// c's sample of pass p from words 4 (p cols + c) on. Those words are checked for such
// a u1 first; when one is there, run() gives nothing having changed nothing, and the
// batched passes follow the stream as it is. The last passes are drawn first, on the
// calling thread: whether a chosen column still has a cell follows from the counts,
// so their draws need no values. A NaN sample fails the call where the plain loop
// would, with the generator where it stood then.
class NearestColumns {
 public:
  NearestColumns(ColumnDrops& drops, const GmMode& gm) : drops_(drops), gm_(gm) {}

  std::optional<Status> run(std::uint32_t n) {
    drops_.count_eligible();
    VELMORA_TRY(drops_.enough(n));
    const std::size_t full = drops_.full_passes(n);
    Rng& rng = drops_.rng();
    const std::uint64_t base = rng.word_position(), drawn = std::uint64_t{full} * drops_.cols();
    if (u1_redrawn(rng, base, drawn)) return std::nullopt;
    rng.seek_word(base + 4 * drawn);
    draw_last_passes(n, full);
    take_columns(base, full);
    return Status{};
  }

 private:
  // One sample of a last pass, for the column it was drawn for: its pass (counted from
  // the first last pass) and its two 64-bit draws.
  struct LastDraw {
    std::size_t pass;
    std::uint64_t a, b;
  };

  // Draws the last passes' columns and samples, as the plain loop would after the
  // full passes, noting where the stream stands after each.
  void draw_last_passes(std::uint32_t n, std::size_t full) {
    const std::size_t cols = drops_.cols();
    const std::vector<std::size_t>& live = drops_.live();
    Rng& rng = drops_.rng();
    last_.assign(cols, {});
    std::vector<std::size_t> left(cols);
    for (std::size_t c = 0; c < cols; ++c) left[c] = live[c] - std::min(live[c], full);
    for (std::uint32_t dropped = n - drops_.remaining(); dropped < n;) {
      const std::vector<std::size_t> chosen = drops_.choose_columns(n - dropped);
      for (const std::size_t c : chosen) {
        std::uint64_t a = rng.next_u64();
        while (Gauss::redraws(a)) a = rng.next_u64();
        last_[c].push_back({last_end_.size(), a, rng.next_u64()});
      }
      last_end_.push_back(rng.word_position());
      for (const std::size_t c : chosen) {
        if (left[c] == 0) continue;
        --left[c];
        ++dropped;
      }
    }
  }

  // Every column from its first pass to its last on the workers, then the NaN-sample
  // fault of the earliest pass that drew one.
  void take_columns(std::uint64_t base, std::size_t full) {
    const std::size_t rows = drops_.rows(), cols = drops_.cols();
    const std::vector<std::size_t>& live = drops_.live();
    const std::uint64_t drawn = std::uint64_t{full} * cols;
    const std::size_t k = centre_rank(rows, gm_.mean);
    std::vector<std::size_t> nan_pass(cols, kNoNanSample), nan_last(cols, kNoNanSample);
    parallel_for_dynamic(cols, Work::saturating(std::uint64_t{rows} * cols + drawn * kSelectionWork), [&](std::size_t c) {
      RowSelector sel;
      Gauss g;
      drops_.build_nearest(c, 1, k, gm_.var, &sel, &g, true);
      // Only a non-finite mean or scale can give NaN, and then in a pass that takes
      // nothing from the column as well.
      const std::size_t used = std::min(live[c], full);
      const std::size_t read = std::isfinite(g.mean) && std::isfinite(g.scale) ? used : full;
      nan_pass[c] = take_stream_samples(drops_.rng(), base + 4 * std::uint64_t{c}, 4 * std::uint64_t{cols}, g, used,
                                        read, sel, [&](const std::uint32_t* chosen, std::size_t count) {
                                          drops_.drop_chosen(chosen, count, c);
                                        });
      if (nan_pass[c] != kNoNanSample) return;
      for (const LastDraw& d : last_[c]) {
        const double s = g.sample_from(d.a, d.b);
        if (s != s) {
          nan_last[c] = d.pass;
          return;
        }
        std::uint32_t row;
        sel.run(1, &s, 1, nullptr, &row);
        if (row != RowSelector::kNone) drops_.drop(row, c);
      }
    });

    Rng& rng = drops_.rng();
    if (const std::size_t p = *std::min_element(nan_pass.begin(), nan_pass.end()); p != kNoNanSample) {
      rng.seek_word(base + 4 * (std::uint64_t{p} + 1) * cols);
      nan_sample();
    }
    if (const std::size_t p = *std::min_element(nan_last.begin(), nan_last.end()); p != kNoNanSample) {
      rng.seek_word(last_end_[p]);
      nan_sample();
    }
  }

  ColumnDrops& drops_;
  const GmMode& gm_;
  std::vector<std::vector<LastDraw>> last_;  // per column, its samples of the last passes
  std::vector<std::uint64_t> last_end_;      // where the stream stands after each last pass
};

// Which way the value passes find their cells: MAX and MIN rank their columns; GM
// takes its columns one at a time on a large table, where its samples sit at their
// places in the stream, and in batches of passes otherwise.
Status value_passes(const Mode& mode, ColumnDrops& drops, std::uint32_t n) {
  if (drops.ordering() != Ordering::Nearest) return RankedColumns(drops).run(n);
  const GmMode& gm = std::get<GmMode>(mode);
  if (gm_by_line(drops.rows() * drops.cols()))
    if (const std::optional<Status> status = NearestColumns(drops, gm).run(n)) return *status;
  return NearestBatches(drops, gm).run(n);
}

// The value passes of a call that owes n > 0 drops, with the table made at the end.
Status drop_values(const Mode& mode, DataMatrix& matrix, LateTable& table, ProtectedColumns protected_cols, Rng& rng,
                   std::uint32_t n) {
  ColumnDrops drops(matrix, table, std::move(protected_cols), rng, ordering_of(mode));
  if (matrix.rows >= RowSelector::kNone || matrix.cols > std::numeric_limits<std::uint32_t>::max())
    fault("table too large for the value modes: " + std::to_string(matrix.rows) + " x " + std::to_string(matrix.cols));
  Status status = value_passes(mode, drops, n);
  drops.finish();
  return status;
}

}  // namespace

Status mnar_drop(const Mode& mode, double max_missing_per_column, Rng& rng, DataMatrix& matrix,
                 double missing_rate, const Warn& warn, const double* from) {
  // The value modes make the table last; the patterns work in it.
  const bool patterns = std::holds_alternative<BlockMode>(mode) || std::holds_alternative<BlobMode>(mode);
  LateTable table(matrix, from);
  missing_rate = capped_rate(missing_rate, max_missing_per_column, table, !patterns, warn);
  // The cell count is an unsigned 32-bit product, wrapping as it does on the 32-bit target.
  const std::uint32_t cells = static_cast<std::uint32_t>(matrix.rows) * static_cast<std::uint32_t>(matrix.cols);
  const std::uint32_t n = saturate_u32(std::ceil(static_cast<double>(cells) * missing_rate));

  // The distributions are made with the selectors, but a centre outside the column
  // faults here, before anything is drawn.
  if (const auto* gm = std::get_if<GmMode>(&mode); gm && matrix.cols != 0) centre_rank(matrix.rows, gm->mean);
  ProtectedColumns protected_cols = fix({matrix.rows, matrix.cols}, rng, mode);

  if (patterns) return drop_pattern(mode, matrix, std::move(protected_cols), n, rng);
  if (n == 0) {
    table.make();
    return {};
  }
  return drop_values(mode, matrix, table, std::move(protected_cols), rng, n);
}

}  // namespace velmora::core
