// The parts of ColumnDrops that run once per call or per pass: making the table,
// counting the eligible cells and the passes that take every column, and choosing the
// columns of a last pass.
#include "velmora/core/column_drops.hpp"

#include <utility>

#include "velmora/core/ranked.hpp"

namespace velmora::core {

ColumnDrops::ColumnDrops(DataMatrix& matrix, LateTable& table, ProtectedColumns protected_cols, Rng& rng,
                         Ordering ordering)
    : matrix_(matrix), table_(table), protected_(std::move(protected_cols)), rng_(rng), ordering_(ordering),
      rows_(matrix.rows), cols_(matrix.cols), cells_(table.cells().data()) {
  if (table_.late()) holes_.assign(cols_, hole_bits(rows_));
}

void ColumnDrops::drop_chosen(const std::uint32_t* rows, std::size_t count, std::size_t c) noexcept {
  constexpr std::size_t kAhead = 16;  // the rows are all over the table: fetch ahead
  for (std::size_t i = 0; i < count; ++i) {
    if (!table_.late() && i + kAhead < count && rows[i + kAhead] != RowSelector::kNone)
      __builtin_prefetch(matrix_.data() + rows[i + kAhead] * cols_ + c, 1);
    if (rows[i] == RowSelector::kNone) break;  // cannot happen: the column had more eligible rows than passes
    drop(rows[i], c);
  }
}

void ColumnDrops::fill() {
  if (!table_.late()) return;
  table_.make(holes_);
  cells_ = matrix_.data();
  std::vector<HoleBits>().swap(holes_);
}

void ColumnDrops::finish() {
  ProtectedColumns().swap(protected_);
  fill();
}

void ColumnDrops::count_eligible() {
  live_ = count_keys(rows_, cols_, [&](std::size_t r, std::size_t c) { return eligible(r, c); });
}

std::size_t ColumnDrops::available() const noexcept {
  std::size_t total = 0;
  for (const std::size_t e : live_) total += e;
  return total;
}

Status ColumnDrops::enough(std::uint32_t n) const {
  if (n > available()) return cannot_drop(n, available());
  return {};
}

std::size_t ColumnDrops::full_passes(std::uint32_t n) {
  // Never stalled: n was checked against the eligible total.
  const FullRounds full = full_rounds(live_, n);
  remaining_ = static_cast<std::uint32_t>(full.owed);
  return static_cast<std::size_t>(full.rounds);
}

std::vector<std::size_t> ColumnDrops::choose_columns(std::uint32_t rem) {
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

}  // namespace velmora::core
