// The MAR mechanism: cap the rate, pick target columns by a random column order,
// pair each with its most correlated candidate column, then remove one cell per pair
// and iteration, chosen by the predictor's value (largest, smallest, or nearest to a
// normal sample), until enough cells are gone.
//
// Exactness: the result equals the plain loop that rescans every pair's rows in each
// iteration. MAX and MIN, when no pair reads a column that another pair's removals
// change, need no iterations at all (RankedPairs below); GM in that case, on a large
// table, takes one pair at a time from its first iteration to its last (NearestPairs),
// so that not every pair's index is held at once. Otherwise each pair keeps a
// RowSelector over its eligible rows; a pair's choices depend only on its own
// samples and its own removals, except that column 0 serves as predictor by default
// and may itself be a target, whose removals turn predictor values into NaN between
// iterations. Iterations therefore run in batches: the
// samples of a batch are drawn ahead on the calling thread, every pair walks through
// the batch on its own, and the pairs reading column 0 follow the column-0 target's
// choices one iteration behind. A batch never crosses the iteration where fewer than
// all pairs take part, and draws made beyond the point where the plain loop would
// have stopped are undone from a copy of the generator.
//
// The plain loop is written out in the tests, in C++ (`literal_mar`,
// tests/core/mar_test.cpp) and in Python (tests/reference/mar.py); both are compared
// with this code on many random tables.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/core/correlations.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/lines.hpp"
#include "velmora/core/mar.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/ranked.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/selector.hpp"
#include "velmora/core/status.hpp"
#include "velmora/core/stream_samples.hpp"

namespace velmora::core {
namespace {

constexpr std::uint32_t kNoRow = RowSelector::kNone;

// Pairs go in bands of up to four: two cells of a row each.
constexpr std::size_t kPairBand = 4;

// What a pair reads of a row: whether its target cell is observed (the row is
// eligible), and then the key of its predictor's value.
struct PairCells {
  PairCells(TableView matrix, const std::vector<std::size_t>& target_cols, const std::vector<std::size_t>& predictor_cols,
            Ordering order) noexcept
      : cells(matrix.data()), cols(matrix.cols), targets(target_cols.data()), predictors(predictor_cols.data()),
        ordering(order) {}

  bool observed(std::size_t r, std::size_t k) const noexcept {
    const double target = cells[r * cols + targets[k]];
    return target == target;
  }
  // Pair k's key of row r (smaller is better), or false when its target cell is NaN.
  bool ranked_key(std::size_t r, std::size_t k, std::uint64_t& key) const noexcept {
    if (!observed(r, k)) return false;
    key = RowSelector::sort_key(ordering, cells[r * cols + predictors[k]]);
    return true;
  }

  const double* cells;
  std::size_t cols;
  const std::size_t* targets;
  const std::size_t* predictors;
  Ordering ordering;
};

// The selectors of pairs first .. first + count - 1 into out[0 .. count), the table
// read row by row once for all of them; `in_place` sorts without a second copy of the
// keys.
void build_pair_selectors(const PairCells& pairs, std::size_t rows, std::size_t first, std::size_t count,
                          RowSelector* out, bool in_place) {
  build_line_selectors(
      pairs.ordering, rows, count,
      [&](std::size_t r, std::size_t j, std::uint64_t& key) { return pairs.ranked_key(r, first + j, key); }, out,
      in_place);
}

// The per-call state of the iteration loop.
class MarLoop {
 public:
  MarLoop(std::vector<std::size_t> targets, std::vector<std::size_t> predictors, Ordering ordering,
          DataMatrix& matrix, Rng& rng, std::vector<Gauss> distributions, std::uint32_t total)
      : targets_(std::move(targets)), ordering_(ordering), matrix_(matrix), rng_(rng),
        distributions_(std::move(distributions)), total_(total), n_(targets_.size()) {
    build_selectors(predictors);
  }

  Status run();

 private:
  void build_selectors(const std::vector<std::size_t>& predictors);
  bool gm() const noexcept { return ordering_ == Ordering::Nearest; }
  // Draws `iterations` iterations of n samples into `out`, stopping right after the
  // first iteration with a NaN among its first `per` samples; returns the number of
  // iterations before that one (== iterations when none).
  std::size_t draw(std::size_t iterations, std::size_t per, std::vector<double>& out);
  // The same without the samples: the generator moved past them, computing only those
  // that can be NaN (skip_rounds).
  std::uint64_t skip(std::uint64_t iterations, std::size_t per);
  // Runs `iterations` iterations in which pairs [0, per) take part; fills chosen_.
  void choose(std::size_t iterations, std::size_t per, const double* samples);
  // Ends a call whose iteration `stalled` removed nothing: the draws the plain loop
  // would still make up to its bound, then IterationLimit or the NaN-sample fault.
  Status stall(std::uint64_t stalled, std::size_t per);

  std::vector<std::size_t> targets_;
  Ordering ordering_;
  DataMatrix& matrix_;
  Rng& rng_;
  std::vector<Gauss> distributions_;
  std::uint32_t total_;
  std::size_t n_;
  std::vector<RowSelector> selectors_;
  std::vector<std::size_t> leaders_;    // pairs whose predictor values never change
  std::vector<std::size_t> followers_;  // pairs reading column 0 while column 0 is a target
  std::size_t column0_pair_ = SIZE_MAX;  // the pair whose target is column 0
  std::vector<std::uint32_t> chosen_;    // chosen_[k * iterations + j]
};

void MarLoop::build_selectors(const std::vector<std::size_t>& predictors) {
  const std::size_t rows = matrix_.rows;
  for (std::size_t k = 0; k < n_; ++k)
    if (targets_[k] == 0) column0_pair_ = k;
  for (std::size_t k = 0; k < n_; ++k) {
    const bool follows = column0_pair_ != SIZE_MAX && k != column0_pair_ && predictors[k] == 0;
    (follows ? followers_ : leaders_).push_back(k);
  }
  selectors_.resize(n_);
  const PairCells pairs(matrix_, targets_, predictors, ordering_);
  for_bands(n_, kPairBand, Work{n_ * rows}, [&](std::size_t first, std::size_t count) {
    build_pair_selectors(pairs, rows, first, count, selectors_.data() + first, false);
  });
  for (const std::size_t k : followers_) selectors_[k].prepare_value_changes();
}

std::size_t MarLoop::draw(std::size_t iterations, std::size_t per, std::vector<double>& out) {
  out.clear();
  for (std::size_t j = 0; j < iterations; ++j) {
    bool nan = false;
    for (std::size_t k = 0; k < n_; ++k) {
      const double s = distributions_[targets_[k]].sample(rng_);
      if (k < per && std::isnan(s)) nan = true;
      out.push_back(s);
    }
    if (nan) return j;
  }
  return iterations;
}

std::uint64_t MarLoop::skip(std::uint64_t iterations, std::size_t per) {
  std::vector<Gauss> lines;
  for (const std::size_t t : targets_) lines.push_back(distributions_[t]);
  return skip_rounds(rng_, lines, per, iterations);
}

void MarLoop::choose(std::size_t iterations, std::size_t per, const double* samples) {
  chosen_.assign(n_ * iterations, kNoRow);
  auto walk = [&](std::size_t k, const std::uint32_t* leader) {
    RowSelector& sel = selectors_[k];
    if (k < per) {
      sel.run(iterations, samples ? samples + k : nullptr, n_, leader, chosen_.data() + k * iterations);
      return;
    }
    // Not taking part, but column 0 still loses cells under this pair's predictor.
    for (std::size_t j = 0; leader && j < iterations; ++j)
      if (leader[j] != kNoRow) sel.set_value_nan(leader[j]);
  };
  const auto work = [&](std::size_t pairs) { return Work{pairs * iterations * kSelectionWork}; };
  parallel_for_dynamic(leaders_.size(), work(leaders_.size()), [&](std::size_t i) { walk(leaders_[i], nullptr); });
  if (followers_.empty()) return;
  const std::uint32_t* leader = chosen_.data() + column0_pair_ * iterations;
  parallel_for_dynamic(followers_.size(), work(followers_.size()), [&](std::size_t i) { walk(followers_[i], leader); });
}

Status MarLoop::stall(std::uint64_t stalled, std::size_t per) {
  if (gm() && stalled < kIterationLimit) {
    const std::uint64_t remaining = kIterationLimit - stalled;
    if (skip(remaining, per) < remaining) nan_sample();
  }
  return iteration_limit();
}

Status MarLoop::run() {
  if (n_ == 0) return stall(0, 0);  // no pair ever takes part
  // Batches start small and double, so that a call that stops early wastes little
  // work; the cap (in cells) keeps the rewind of an overdrawn batch cheap and the
  // per-batch records small.
  const std::size_t max_batch = std::max<std::size_t>(1, (std::size_t{1} << 18) / n_);
  std::size_t next_batch = 16;
  std::uint64_t removed = 0, i = 0;
  std::vector<double> samples;
  Mask mask;
  while (removed < total_) {
    const std::uint64_t remaining = total_ - removed;
    // Full batches while every pair takes part in every iteration; single iterations
    // once fewer than n cells are missing.
    const std::size_t per = static_cast<std::size_t>(std::min<std::uint64_t>(n_, remaining));
    std::size_t batch = 1;
    if (per == n_) {
      batch = static_cast<std::size_t>(std::min<std::uint64_t>(remaining / n_, std::min(next_batch, max_batch)));
      next_batch = std::min(next_batch * 2, max_batch);
    }
    const Rng before = rng_;
    std::size_t clean = batch;  // iterations before the first NaN sample
    if (gm()) clean = draw(batch, per, samples);
    choose(clean, per, gm() ? samples.data() : nullptr);

    mask.clear();
    std::size_t stalled = clean;
    for (std::size_t j = 0; j < clean; ++j) {
      std::size_t count = 0;
      for (std::size_t k = 0; k < per; ++k) {
        const std::uint32_t row = chosen_[k * clean + j];
        if (row == kNoRow) continue;
        mask.push_back({row, targets_[k]});
        ++count;
      }
      if (count == 0) {
        stalled = j;
        break;
      }
    }
    removed += remove(matrix_, mask);

    if (stalled < clean) {
      // The plain loop draws on after a stall up to its bound; this batch drew up to
      // `i + clean` (NaN at clean) or `i + batch - 1`.
      const std::uint64_t stop = std::max<std::uint64_t>(i + stalled, kIterationLimit);
      const std::uint64_t drawn_to = clean < batch ? i + clean : i + batch - 1;
      if (!gm()) return iteration_limit();
      if (drawn_to <= stop) {
        if (clean < batch) nan_sample();
        return stall(drawn_to, per);
      }
      rng_ = before;
      const std::uint64_t redo = stop - i + 1;
      if (skip(redo, per) < redo) nan_sample();
      return iteration_limit();
    }
    if (clean < batch) nan_sample();
    i += batch;
  }
  return Status{};
}

// How the iterations go when no pair reads a target column, from the pairs' eligible
// counts alone: every iteration takes one cell from each pair taking part that has one
// left (every pair while at least n cells remain to go, then the first total -
// removed), until total cells are gone or an iteration takes none.
struct PairSchedule {
  std::vector<std::size_t> taken;   // cells each pair loses
  std::uint64_t iterations = 0;     // iterations the plain loop draws samples for (GM)
  bool stalled = false;             // an iteration took nothing: the call fails
};

// Each of n pairs' eligible rows: those whose target cell is observed.
std::vector<std::size_t> observed_targets(const PairCells& pairs, std::size_t rows, std::size_t n) {
  return count_keys(rows, n, [&](std::size_t r, std::size_t k) { return pairs.observed(r, k); });
}

// The schedule of at least one pair.
PairSchedule pair_schedule(const std::vector<std::size_t>& eligible, std::uint64_t total) {
  const std::size_t n = eligible.size();
  PairSchedule out;
  const FullRounds full = full_rounds(eligible, total);
  std::uint64_t removed = total - full.owed, i = full.rounds;
  out.stalled = full.stalled;
  out.taken.resize(n);
  for (std::size_t k = 0; k < n; ++k) out.taken[k] = static_cast<std::size_t>(std::min<std::uint64_t>(eligible[k], i));
  while (removed < total && !out.stalled) {
    const auto per = static_cast<std::size_t>(total - removed);
    std::size_t got = 0;
    for (std::size_t k = 0; k < per; ++k) got += out.taken[k] < eligible[k];
    out.stalled = got == 0;
    if (out.stalled) break;
    for (std::size_t k = 0; k < per; ++k) out.taken[k] += out.taken[k] < eligible[k];
    removed += got;
    ++i;
  }
  out.iterations = i;
  // Iteration i took nothing: the plain loop draws on to its bound.
  if (out.stalled) out.iterations = std::max<std::uint64_t>(i, kIterationLimit) + 1;
  return out;
}

// MAX, MIN when no pair reads a target column: a pair's rows then keep their order
// from the first iteration to the last, and every iteration takes one cell from each
// taking part that has one left, so the eligible counts alone say how many cells each
// pair loses (or that an iteration would remove nothing). A pair loses its best cells
// by (key, row), found without holding the pair's column (ranked.hpp).
class RankedPairs {
 public:
  RankedPairs(const std::vector<std::size_t>& targets, const std::vector<std::size_t>& predictors, Ordering ordering,
              DataMatrix& matrix)
      : targets_(targets), pairs_(matrix, targets, predictors, ordering), matrix_(matrix), n_(targets.size()) {}

  // Whether some pair reads a column that another pair's removals change: column 0,
  // the default predictor, when it is also a target.
  static bool reads_a_target(const std::vector<std::size_t>& targets, const std::vector<std::size_t>& predictors) {
    const bool column0_is_target = std::find(targets.begin(), targets.end(), 0) != targets.end();
    for (std::size_t k = 0; k < targets.size(); ++k)
      if (column0_is_target && targets[k] != 0 && predictors[k] == 0) return true;
    return false;
  }

  Status run(std::uint32_t total) {
    const std::size_t rows = matrix_.rows, cols = matrix_.cols;
    const std::vector<std::size_t> eligible = observed_targets(pairs_, rows, n_);
    const PairSchedule schedule = pair_schedule(eligible, total);
    const std::vector<std::size_t>& taken = schedule.taken;
    double* cells = matrix_.data();
    for_bands(n_, kPairBand, Work{n_ * rows}, [&](std::size_t first, std::size_t count) {
      std::vector<LineTake> lines(count);
      for (std::size_t i = 0; i < count; ++i) lines[i] = {eligible[first + i], taken[first + i], 0};
      std::vector<std::vector<Ranked>> none;
      take_best(
          rows, lines,
          [&](std::size_t r, std::size_t i, std::uint64_t& key) { return pairs_.ranked_key(r, first + i, key); },
          [&](std::size_t r, std::size_t i) { cells[r * cols + targets_[first + i]] = kMissing; }, none);
    });
    return schedule.stalled ? iteration_limit() : Status{};
  }

 private:
  const std::vector<std::size_t>& targets_;
  const PairCells pairs_;
  DataMatrix& matrix_;
  std::size_t n_;
};

// GM when no pair reads a target column and every target's distribution is finite
// (so that no sample is NaN), on a large table: one pair at a time on each worker,
// from its first iteration to its last, so that only the selectors of the pairs in
// hand are held (MarLoop holds every pair's). Which pairs take a cell in which
// iteration follows from the counts (pair_schedule), and pair k's sample of
// iteration i sits at words 4 (i n + k) of the stream (stream_samples.hpp), so each
// pair reads its own. The cells are read from `cells` and the holes kept as bits,
// made in the table at the end (where the table is made from the caller's cells, once
// the selectors are gone).
class NearestPairs {
 public:
  NearestPairs(const std::vector<std::size_t>& targets, const std::vector<std::size_t>& predictors,
               const std::vector<Gauss>& distributions, TableView cells, Rng& rng)
      : targets_(targets), distributions_(distributions), pairs_(cells, targets, predictors, Ordering::Nearest),
        rows_(cells.rows), cols_(cells.cols), rng_(rng), n_(targets.size()) {}

  static bool finite(const std::vector<std::size_t>& targets, const std::vector<Gauss>& distributions) {
    return std::all_of(targets.begin(), targets.end(), [&](std::size_t t) {
      return std::isfinite(distributions[t].mean) && std::isfinite(distributions[t].scale);
    });
  }

  // The call's status, with holes[c] a bit per row for each target c; nothing, having
  // changed nothing, when some sample of the iterations draws its u1 again (MarLoop
  // then follows the stream as it is).
  std::optional<Status> run(std::uint32_t total, std::vector<HoleBits>& holes) {
    const PairSchedule schedule = pair_schedule(observed_targets(pairs_, rows_, n_), total);
    const std::uint64_t base = rng_.word_position(), samples = schedule.iterations * n_;
    if (u1_redrawn(rng_, base, samples)) return std::nullopt;
    holes.assign(cols_, {});
    for (const std::size_t t : targets_) holes[t] = hole_bits(rows_);
    parallel_for_dynamic(n_, Work::saturating(std::uint64_t{rows_} * n_ + samples * kSelectionWork), [&](std::size_t k) {
      const std::size_t t = targets_[k];
      RowSelector sel;
      build_pair_selectors(pairs_, rows_, k, 1, &sel, true);
      const std::size_t take = schedule.taken[k];
      take_stream_samples(rng_, base + 4 * std::uint64_t{k}, 4 * std::uint64_t{n_}, distributions_[t], take, take, sel,
                          [&](const std::uint32_t* chosen, std::size_t count) {
                            for (std::size_t j = 0; j < count && chosen[j] != kNoRow; ++j) set_hole(holes[t], chosen[j]);
                          });
    });
    rng_.seek_word(base + 4 * samples);
    return schedule.stalled ? iteration_limit() : Status{};
  }

 private:
  const std::vector<std::size_t>& targets_;
  const std::vector<Gauss>& distributions_;
  const PairCells pairs_;
  std::size_t rows_, cols_;
  Rng& rng_;
  std::size_t n_;
};

}  // namespace

Status iteration_limit() {
  return {Code::IterationLimit, "After " + std::to_string(kIterationLimit) +
                                    " iterations the desired amount of missing_rate has not been reached stopping now!"};
}

Status mar_supports(const Mode& mode) {
  if (std::holds_alternative<BlockMode>(mode) || std::holds_alternative<BlobMode>(mode))
    return Status::value_error(std::string("Mode ") + variant_name(mode) + " not supported for MAR yet.");
  return {};
}

Status mar_drop(const Mode& mode, double max_missing_per_column, Rng& rng, DataMatrix& matrix,
                double missing_rate, const Warn& warn, const double* from) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const double cap = max_missing_per_column;
  LateTable table(matrix, from);  // only GM one pair at a time makes the table last
  const double rate = capped_rate(missing_rate, cap, table, std::holds_alternative<GmMode>(mode), warn);
  const TableView cells = table.cells();
  const std::uint32_t total = saturate_u32(std::ceil(static_cast<double>(rows * cols) * rate));
  const std::uint32_t n = saturate_u32(std::ceil(static_cast<double>(cols) * rate / cap));

  std::vector<std::size_t> order(cols);
  for (std::size_t c = 0; c < cols; ++c) order[c] = c;
  permute(order, rng);
  if (n > cols) fault("mid > len");
  std::vector<std::size_t> targets(order.begin(), order.begin() + n);
  std::vector<std::size_t> candidates(order.begin() + n, order.end());

  if (rows == 0 || cols == 0) fault("Failed to calculate pearson_correlation");
  if (rows >= RowSelector::kNone) fault("MAR supports at most 4294967294 rows");
  if (Status refused = mar_supports(mode); !refused.ok()) fault(refused.message());  // the constructor refuses these modes
  const Ordering ordering = ordering_of(mode);
  std::vector<Gauss> distributions;
  if (const auto* gm = std::get_if<GmMode>(&mode))
    distributions = get_distribution(gm->mean, gm->var, cells, &targets);  // only targets draw samples

  std::vector<std::size_t> predictors(n, 0);
  if (n > 0 && !candidates.empty()) {
    const std::vector<double> corr = correlations(cells, targets, candidates);
    for (std::size_t k = 0; k < n; ++k) {
      double best = 0.0;
      for (std::size_t j = 0; j < candidates.size(); ++j) {
        const double a = std::fabs(corr[k * candidates.size() + j]);
        if (a > best) {
          best = a;
          predictors[k] = candidates[j];
        }
      }
    }
  }
  const bool independent = n > 0 && !RankedPairs::reads_a_target(targets, predictors);
  if (total != 0 && ordering == Ordering::Nearest && independent && NearestPairs::finite(targets, distributions) &&
      gm_by_line(rows * cols)) {
    std::vector<HoleBits> holes;
    if (const auto status = NearestPairs(targets, predictors, distributions, cells, rng).run(total, holes)) {
      table.make(holes);
      return *status;
    }
  }
  table.make();
  if (total == 0) return Status{};
  if (ordering != Ordering::Nearest && independent)
    return RankedPairs(targets, predictors, ordering, matrix).run(total);
  MarLoop loop(std::move(targets), std::move(predictors), ordering, matrix, rng, std::move(distributions), total);
  return loop.run();
}

}  // namespace velmora::core
