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
// depend only on its own samples and its own removals.
// - MAX, MIN: a column loses its best k cells, k = min(eligible, passes), found as
//   ranked.hpp describes (a partial selection in a short column, counting in a long
//   one). The few cells the last passes may still take are kept in order.
// - GM: each column keeps a RowSelector over its eligible rows, built once, which
//   answers the plain scan's row in logarithmic time. The samples of a batch of
//   passes are drawn ahead on the calling thread, pass by pass in column order as the
//   plain loop draws them, and each column then walks through its own on a worker.
// - GM on a large table: the selectors of every column would be about twice the
//   table, so each worker takes one column at a time from start to end, and reads
//   that column's samples at their places in the stream (see nearest_by_column).
// The last passes, which draw a random subset of the columns, run one at a time.
// When the caller hands over its cells to copy from, MAX, MIN and GM on a large table
// keep their holes as bits and make the table last, once their indexes (selectors,
// counts, the protected cells) are gone: those and the new table are never held at
// the same time.
//
// The plain loop is written out in the tests, in C++ (`Literal`,
// tests/core/mnar_test.cpp) and in Python (tests/reference/mnar.py); both are compared
// with this code on many random tables.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/mnar.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/patterns.hpp"
#include "velmora/core/radix.hpp"
#include "velmora/core/ranked.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/selector.hpp"
#include "velmora/core/status.hpp"
#include "velmora/core/stream_samples.hpp"

namespace velmora::core {
namespace {

// Samples held at once while passes are batched.
constexpr std::size_t kSampleBatch = std::size_t{1} << 20;

// GM takes the columns one by one from this many cells on (tests lower it).
std::atomic<std::size_t> gm_by_column_cells{std::size_t{1} << 18};

// One sample of a last pass, for the column it was drawn for: its pass (counted from
// the first last pass) and its two 64-bit draws.
struct LastDraw {
  std::size_t pass;
  std::uint64_t a, b;
};

Ordering ordering_of(const Mode& mode) {
  if (std::holds_alternative<GmMode>(mode)) return Ordering::Nearest;
  if (std::holds_alternative<MaxMode>(mode)) return Ordering::Max;
  if (std::holds_alternative<MinMode>(mode)) return Ordering::Min;
  fault(std::string("Cmp function required for this mode: [") + variant_name(mode) + "]");
}

[[noreturn]] void nan_sample() { fault("Sample is nan"); }

class ValuePasses {
 public:
  // `table`: the matrix, which may still be the caller's cells.
  ValuePasses(const Mode& mode, DataMatrix& matrix, LateTable& table, ProtectedColumns protected_cols, Rng& rng)
      : mode_(mode), ordering_(ordering_of(mode)), matrix_(matrix), table_(table),
        protected_(std::move(protected_cols)), rng_(rng), rows_(matrix.rows), cols_(matrix.cols),
        cells_(table.cells().data()) {
    if (table_.late()) holes_.assign(cols_, std::vector<std::uint64_t>((rows_ + 63) / 64, 0));
  }

  Status run(std::uint32_t n) {
    Status status = passes(n);
    ProtectedColumns().swap(protected_);  // not needed beside a table made last
    fill();
    return status;
  }

 private:
  Status passes(std::uint32_t n) {
    if (rows_ >= RowSelector::kNone || cols_ > std::numeric_limits<std::uint32_t>::max())
      fault("table too large for the value modes: " + std::to_string(rows_) + " x " + std::to_string(cols_));
    const bool nearest = ordering_ == Ordering::Nearest;
    if (nearest && rows_ * cols_ >= gm_by_column_cells.load(std::memory_order_relaxed)) {
      count_eligible();
      if (n > available()) return cannot_drop(n, available());
      if (nearest_by_column(n, full_passes(n))) return {};
      // A sample of the passes draws its u1 again: the batched passes follow the stream.
    }
    if (nearest) {
      fill();  // the batched passes write into the table as they go
      build_selectors();
    } else {
      count_eligible();
    }
    if (n > available()) return cannot_drop(n, available());

    const std::size_t full = full_passes(n);
    if (nearest) {
      const std::size_t step = std::max<std::size_t>(1, kSampleBatch / cols_);
      for (std::size_t p0 = 0; p0 < full; p0 += step) nearest_passes(p0, std::min(full, p0 + step));
    } else {
      ranked_passes(full);
    }
    std::uint32_t dropped = n - remaining_;
    while (dropped < n) dropped += last_pass(n - dropped);
    return {};
  }

  // Makes the table from the caller's cells and the holes so far, when it is still
  // to be made.
  void fill() {
    if (!table_.late()) return;
    table_.make(holes_);
    cells_ = matrix_.data();
    std::vector<std::vector<std::uint64_t>>().swap(holes_);
  }

  bool eligible(std::size_t r, std::size_t c) const noexcept {
    const double v = cells_[r * cols_ + c];
    return v == v && protected_[r] != c;
  }

  void drop(std::size_t r, std::size_t c) noexcept {
    if (table_.late()) holes_[c][r >> 6] |= std::uint64_t{1} << (r & 63);
    else matrix_.data()[r * cols_ + c] = kMissing;
  }

  std::size_t available() const noexcept {
    std::size_t total = 0;
    for (const std::size_t e : live_) total += e;
    return total;
  }

  // Drops the rows a column's selector chose, up to the first kNone.
  void drop_chosen(const std::uint32_t* rows, std::size_t count, std::size_t c) noexcept {
    constexpr std::size_t kAhead = 16;  // the rows are all over the table: fetch ahead
    for (std::size_t i = 0; i < count; ++i) {
      if (!table_.late() && i + kAhead < count && rows[i + kAhead] != RowSelector::kNone)
        __builtin_prefetch(matrix_.data() + rows[i + kAhead] * cols_ + c, 1);
      if (rows[i] == RowSelector::kNone) break;  // cannot happen: the column had more eligible rows than passes
      drop(rows[i], c);
    }
  }

  // Columns are handled in bands of up to eight (a cache line of doubles per row), so
  // that the table is read row by row once per band; narrower when that keeps every
  // thread busy.
  std::size_t band_width() const noexcept {
    return std::clamp<std::size_t>(cols_ / static_cast<std::size_t>(max_threads()), 1, 8);
  }

  // GM: one selector per column over the rows that are observed and not protected,
  // and the column's distribution, whose order statistics come from the selector's
  // sorted keys and the few other cells' keys: the column is sorted once.
  void build_selectors() {
    const GmMode& gm = std::get<GmMode>(mode_);
    const std::size_t k = centre_rank(rows_, gm.mean);
    selectors_.resize(cols_);
    distributions_.resize(cols_);
    const std::size_t width = band_width(), bands = (cols_ + width - 1) / width;
    parallel_for_dynamic(bands, Work{rows_ * cols_}, [&](std::size_t band) {
      build_columns(band * width, std::min(width, cols_ - band * width), k, gm.var);
    });
    live_.resize(cols_);
    for (std::size_t c = 0; c < cols_; ++c) live_[c] = selectors_[c].live_count();
  }

  // The selectors and distributions of columns first .. first + count - 1, sorted in
  // place when memory comes first.
  void build_columns(std::size_t first, std::size_t count, std::size_t k, double var, bool in_place = false) {
    std::vector<BulkVector<std::uint32_t>> rows(count);
    std::vector<BulkVector<std::uint64_t>> keys(count), others(count);
    for (std::size_t j = 0; j < count; ++j) {
      rows[j].reserve(rows_);
      keys[j].reserve(rows_);
    }
    for (std::size_t r = 0; r < rows_; ++r) {
      const double* row = cells_ + r * cols_ + first;
      for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t key = total_order_key(row[j]);
        if (row[j] == row[j] && protected_[r] != first + j) {
          rows[j].push_back(static_cast<std::uint32_t>(r));
          keys[j].push_back(key);
        } else {
          others[j].push_back(key);
        }
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      RowSelector& sel = selectors_[first + j];
      sel = RowSelector::from_keys(ordering_, rows_, std::move(rows[j]), std::move(keys[j]), in_place);
      sort_keys(others[j]);
      const BulkVector<std::uint64_t>& sorted = sel.sorted_keys();
      distributions_[first + j] =
          gauss_of_sorted(sorted.data(), sorted.size(), others[j].data(), others[j].size(), k, var);
    }
  }

  // MAX, MIN: eligible cells per column, in one sweep over the rows.
  void count_eligible() {
    live_ = count_keys(rows_, cols_, [&](std::size_t r, std::size_t c) { return eligible(r, c); });
  }

  // The number of passes made while at least `cols` drops remain. Pass p (from 0)
  // drops one cell from every column with more than p eligible rows, so the counts
  // alone decide it. Leaves the drops still owed after them in remaining_.
  std::size_t full_passes(std::uint32_t n) {
    std::vector<std::size_t> sorted = live_;
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t rem = n;
    std::size_t passes = 0, exhausted = 0;
    while (rem >= cols_) {
      while (exhausted < cols_ && sorted[exhausted] <= passes) ++exhausted;
      rem -= cols_ - exhausted;  // at least 1: n was checked against the eligible total
      ++passes;
    }
    remaining_ = static_cast<std::uint32_t>(rem);
    return passes;
  }

  // MAX, MIN: the first `full` passes take each column's best min(eligible, full)
  // cells; the later passes take fewer than `remaining_` more per column, in order.
  void ranked_passes(std::size_t full) {
    next_.assign(cols_, {});
    const std::size_t width = band_width(), bands = (cols_ + width - 1) / width;
    parallel_for_dynamic(bands, Work{rows_ * cols_}, [&](std::size_t band) {
      const std::size_t first = band * width, count = std::min(width, cols_ - first);
      std::vector<LineTake> lines(count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = live_[first + i], taken = std::min(e, full);
        lines[i] = {e, taken, std::min(e, full + remaining_) - taken};
      }
      std::vector<std::vector<Ranked>> next;
      take_best(
          rows_, lines,
          [&](std::size_t r, std::size_t i, std::uint64_t& key) { return ranked_key(r, first + i, key); },
          [&](std::size_t r, std::size_t i) { drop(r, first + i); }, next);
      for (std::size_t i = 0; i < count; ++i) next_[first + i] = std::move(next[i]);
    });
    cursor_.assign(cols_, 0);
  }

  // The key a column's cell has in the order of the passes (smaller is better), or
  // false when the cell is not eligible.
  bool ranked_key(std::size_t r, std::size_t c, std::uint64_t& key) const noexcept {
    if (!eligible(r, c)) return false;
    key = RowSelector::sort_key(ordering_, cells_[r * cols_ + c]);
    return true;
  }

  // GM, passes p0 .. p1 - 1, all taking every column: draws their samples on the
  // calling thread in the plain loop's order, then lets each column take its cells.
  void nearest_passes(std::size_t p0, std::size_t p1) {
    std::vector<std::vector<double>> samples(cols_);
    for (std::size_t c = 0; c < cols_; ++c) samples[c].reserve(std::min(p1, std::max(p0, live_[c])) - p0);
    for (std::size_t p = p0; p < p1; ++p) {
      bool nan = false;
      for (std::size_t c = 0; c < cols_; ++c) {
        const double s = distributions_[c].sample(rng_);
        nan |= s != s;
        if (p < live_[c]) samples[c].push_back(s);
      }
      if (nan) nan_sample();  // after the whole pass is drawn, as get_samples would
    }
    parallel_for_dynamic(cols_, Work{(p1 - p0) * cols_ * kSelectionWork}, [&](std::size_t c) {
      std::vector<std::uint32_t> rows(samples[c].size());
      selectors_[c].run(rows.size(), samples[c].data(), 1, nullptr, rows.data());
      drop_chosen(rows.data(), rows.size(), c);
    });
  }

  // GM, every pass, one column at a time on each worker: only the selectors of the
  // columns in hand are held. A column's choices depend on its own samples alone, and
  // those sit at known places of the stream: a sample reads two 64-bit values unless
  // its u1 is 0 and is drawn again (one time in 2^53), so the passes that take every
  // column draw column c's sample of pass p from words 4 (p cols + c) on. Those words
  // are checked for such a u1 first; when one is there, this returns false having
  // changed nothing, and the batched passes follow the stream as it is. The last
  // passes are drawn first, on the calling thread: whether a chosen column still has
  // a cell follows from the counts, so their draws need no values. A NaN sample
  // fails the call where the plain loop would, with the generator where it stood then.
  bool nearest_by_column(std::uint32_t n, std::size_t full) {
    const std::uint64_t base = rng_.word_position(), drawn = std::uint64_t{full} * cols_;
    if (u1_redrawn(rng_, base, drawn)) return false;

    rng_.seek_word(base + 4 * drawn);
    std::vector<std::vector<LastDraw>> last(cols_);
    std::vector<std::uint64_t> last_end;  // where the stream stands after each last pass
    std::vector<std::size_t> left(cols_);
    for (std::size_t c = 0; c < cols_; ++c) left[c] = live_[c] - std::min(live_[c], full);
    for (std::uint32_t dropped = n - remaining_; dropped < n;) {
      const std::vector<std::size_t> chosen = choose_columns(n - dropped);
      for (const std::size_t c : chosen) {
        std::uint64_t a = rng_.next_u64();
        while (Gauss::redraws(a)) a = rng_.next_u64();
        last[c].push_back({last_end.size(), a, rng_.next_u64()});
      }
      last_end.push_back(rng_.word_position());
      for (const std::size_t c : chosen) {
        if (left[c] == 0) continue;
        --left[c];
        ++dropped;
      }
    }

    const GmMode& gm = std::get<GmMode>(mode_);
    const std::size_t k = centre_rank(rows_, gm.mean);
    std::vector<std::size_t> nan_pass(cols_, kNoNanSample), nan_last(cols_, kNoNanSample);
    selectors_.resize(cols_);
    distributions_.resize(cols_);
    parallel_for_dynamic(cols_, Work::saturating(std::uint64_t{rows_} * cols_ + drawn * kSelectionWork), [&](std::size_t c) {
      build_columns(c, 1, k, gm.var, true);
      RowSelector& sel = selectors_[c];
      const Gauss g = distributions_[c];
      // Only a non-finite mean or scale can give NaN, and then in a pass that takes
      // nothing from the column as well.
      const std::size_t used = std::min(live_[c], full);
      const std::size_t read = std::isfinite(g.mean) && std::isfinite(g.scale) ? used : full;
      nan_pass[c] = take_stream_samples(rng_, base + 4 * std::uint64_t{c}, 4 * std::uint64_t{cols_}, g, used, read,
                                        sel, [&](const std::uint32_t* rows, std::size_t count) {
                                          drop_chosen(rows, count, c);
                                        });
      if (nan_pass[c] == kNoNanSample) {
        for (const LastDraw& d : last[c]) {
          const double s = g.sample_from(d.a, d.b);
          if (s != s) {
            nan_last[c] = d.pass;
            break;
          }
          std::uint32_t row;
          sel.run(1, &s, 1, nullptr, &row);
          if (row != RowSelector::kNone) drop(row, c);
        }
      }
      sel = RowSelector();
    });

    if (const std::size_t p = *std::min_element(nan_pass.begin(), nan_pass.end()); p != kNoNanSample) {
      rng_.seek_word(base + 4 * (std::uint64_t{p} + 1) * cols_);
      nan_sample();
    }
    if (const std::size_t p = *std::min_element(nan_last.begin(), nan_last.end()); p != kNoNanSample) {
      rng_.seek_word(last_end[p]);
      nan_sample();
    }
    return true;
  }

  // The best remaining cell of column c, taken out of the running; nothing when the
  // column has none left.
  std::optional<std::size_t> take(std::size_t c, double sample) {
    if (ordering_ == Ordering::Nearest) {
      std::uint32_t row;
      selectors_[c].run(1, &sample, 1, nullptr, &row);
      if (row == RowSelector::kNone) return std::nullopt;
      return row;
    }
    if (cursor_[c] == next_[c].size()) return std::nullopt;
    return next_[c][cursor_[c]++].row;
  }

  // The columns of a pass that owes `rem` drops: all when rem >= cols, else rem of them
  // by reservoir sampling.
  std::vector<std::size_t> choose_columns(std::uint32_t rem) {
    std::vector<std::size_t> chosen;
    if (rem >= cols_) {
      for (std::size_t c = 0; c < cols_; ++c) chosen.push_back(c);
    } else {
      for (std::size_t c = 0; c < rem; ++c) chosen.push_back(c);
      for (std::size_t e = rem; e < cols_; ++e) {
        const std::uint32_t j = rng_.uniform_index(static_cast<std::uint32_t>(e + 1));
        if (j < rem) chosen[j] = e;
      }
    }
    return chosen;
  }

  // One pass over `rem` < cols columns chosen by reservoir sampling; returns its drops.
  std::uint32_t last_pass(std::uint32_t rem) {
    const std::vector<std::size_t> chosen = choose_columns(rem);
    const std::vector<double> samples = ordering_ == Ordering::Nearest
                                            ? get_samples(chosen, distributions_, rng_)
                                            : std::vector<double>(chosen.size(), 0.0);
    return drop_cols(chosen, samples);
  }

  // Makes the best remaining cell of each listed column missing (nothing for a column
  // without one); returns how many were made missing.
  std::uint32_t drop_cols(const std::vector<std::size_t>& columns, const std::vector<double>& samples) {
    std::uint32_t dropped = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (samples[i] != samples[i]) nan_sample();
      if (const auto row = take(columns[i], samples[i])) {
        drop(*row, columns[i]);
        ++dropped;
      }
    }
    return dropped;
  }

  const Mode& mode_;
  Ordering ordering_;
  std::vector<Gauss> distributions_;    // GM, one per column
  DataMatrix& matrix_;
  LateTable& table_;
  ProtectedColumns protected_;
  Rng& rng_;
  std::size_t rows_, cols_;
  const double* cells_;    // the cells read: the caller's while the table is late
  std::vector<std::vector<std::uint64_t>> holes_;  // while it is late: per column, a bit per row
  std::vector<std::size_t> live_;       // eligible cells per column before the passes
  std::uint32_t remaining_ = 0;         // drops owed after the passes that take every column
  std::vector<RowSelector> selectors_;  // GM
  std::vector<std::vector<Ranked>> next_;  // MAX, MIN: each column's cells for the last passes
  std::vector<std::size_t> cursor_;
};

}  // namespace

std::size_t gm_by_column_from(std::size_t cells) noexcept {
  return gm_by_column_cells.exchange(cells, std::memory_order_relaxed);
}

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
  return ValuePasses(mode, matrix, table, std::move(protected_cols), rng).run(n);
}

}  // namespace velmora::core
