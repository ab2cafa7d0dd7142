// ColumnDrops: what MNAR's value passes (GM, MAX, MIN) share, whichever way they find
// their cells (mnar.cpp): the call's table, which may still be the caller's cells, and
// its holes kept as bits until it is made; which cells are eligible (observed, not
// their row's protected cell) and how many each column has; the passes that take
// every column, counted from those numbers; and the last passes, which take a random
// subset of the columns one pass at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/core/gauss.hpp"
#include "velmora/core/lines.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

class ColumnDrops {
 public:
  // `table`: the matrix's, which may still be the caller's cells.
  ColumnDrops(DataMatrix& matrix, LateTable& table, ProtectedColumns protected_cols, Rng& rng, Ordering ordering);

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  Ordering ordering() const noexcept { return ordering_; }
  Rng& rng() noexcept { return rng_; }
  // A cell as read: the caller's while the table is late.
  double cell(std::size_t r, std::size_t c) const noexcept { return cells_[r * cols_ + c]; }

  bool eligible(std::size_t r, std::size_t c) const noexcept {
    const double v = cell(r, c);
    return v == v && protected_[r] != c;
  }

  // Makes cell (r, c) missing, or sets its bit while the table is late.
  void drop(std::size_t r, std::size_t c) noexcept {
    if (table_.late()) set_hole(holes_[c], r);
    else matrix_.data()[r * cols_ + c] = kMissing;
  }

  // Drops the rows a column's selector chose, up to the first kNone.
  void drop_chosen(const std::uint32_t* rows, std::size_t count, std::size_t c) noexcept;

  // Makes the table from the caller's cells and the holes so far, when it is still to
  // be made; the cells are then read from it.
  void fill();
  // Once the passes are done: drops the protected columns, which are not needed beside
  // a table made last, then makes the table.
  void finish();

  // Each column's eligible cells before the passes: counted in one sweep over the rows
  // (MAX, MIN), or given (GM counts them as it builds its selectors).
  void count_eligible();
  // GM: the selectors (out) and distributions (dists) of columns first .. first +
  // count - 1 over their eligible rows, as build_nearest_columns makes them. Here, so
  // that a caller's constant count shapes the loop over the rows.
  void build_nearest(std::size_t first, std::size_t count, std::size_t k, double var, RowSelector* out, Gauss* dists,
                     bool in_place) const {
    const auto key = [&](std::size_t r, std::size_t j, std::uint64_t& key_of) {
      key_of = total_order_key(cell(r, first + j));
      return eligible(r, first + j);
    };
    build_nearest_columns(rows_, count, key, k, var, out, dists, in_place);
  }
  void set_live(std::vector<std::size_t> live) noexcept { live_ = std::move(live); }
  const std::vector<std::size_t>& live() const noexcept { return live_; }
  std::size_t available() const noexcept;
  // The failure of a call owing more than the eligible cells, or nothing.
  Status enough(std::uint32_t n) const;

  // The number of passes that take every column, made while at least `cols` of the
  // `n` drops remain; pass p drops one cell from every column with more than p
  // eligible cells. Keeps the drops still owed after them for remaining().
  std::size_t full_passes(std::uint32_t n);
  std::uint32_t remaining() const noexcept { return remaining_; }

  // The columns of a pass that owes `rem` drops: all when rem >= cols, else rem of them
  // by reservoir sampling.
  std::vector<std::size_t> choose_columns(std::uint32_t rem);

  // The passes after the full ones, until `n` drops are made: each draws its columns,
  // then (with `distributions`, GM) one sample per column in column order, and drops
  // take(c, sample), the best remaining cell of column c, where there is one.
  template <class Take>
  void last_passes(std::uint32_t n, const std::vector<Gauss>* distributions, Take&& take) {
    for (std::uint32_t dropped = n - remaining_; dropped < n;) {
      const std::vector<std::size_t> chosen = choose_columns(n - dropped);
      const std::vector<double> samples =
          distributions ? get_samples(chosen, *distributions, rng_) : std::vector<double>(chosen.size(), 0.0);
      for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (samples[i] != samples[i]) nan_sample();
        if (const std::optional<std::size_t> row = take(chosen[i], samples[i])) {
          drop(*row, chosen[i]);
          ++dropped;
        }
      }
    }
  }

 private:
  DataMatrix& matrix_;
  LateTable& table_;
  ProtectedColumns protected_;
  Rng& rng_;
  Ordering ordering_;
  std::size_t rows_, cols_;
  const double* cells_;              // the cells read: the caller's while the table is late
  std::vector<HoleBits> holes_;      // while the table is late: per column, a bit per row
  std::vector<std::size_t> live_;    // eligible cells per column before the passes
  std::uint32_t remaining_ = 0;      // drops owed after the passes that take every column
};

}  // namespace velmora::core
