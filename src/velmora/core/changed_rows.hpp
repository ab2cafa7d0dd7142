// ChangedRows: the rows of a line whose value turned NaN during a call. They all hold
// the same value, so among them only the lowest live row can be selected: a min-heap
// by row whose top is always live, with a flag per row for membership. The flags are
// allocated on first use, since most lines never see a value change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::core {

class ChangedRows {
 public:
  bool empty() const noexcept { return heap_.empty(); }
  // The lowest live row; only when !empty().
  std::uint32_t top() const noexcept { return heap_.front(); }
  bool contains(std::size_t row) const noexcept { return !live_.empty() && live_[row]; }

  // Allocates the flags of rows [0, row_count) and room for `capacity` rows, so that
  // the first `capacity` adds neither allocate nor throw.
  void prepare(std::size_t row_count, std::size_t capacity) {
    if (live_.empty()) live_.assign(row_count, 0);
    heap_.reserve(capacity);
  }

  // `row` (never held before) joins; needs prepare first.
  void add(std::uint32_t row) {
    live_[row] = 1;
    heap_.push_back(row);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<std::uint32_t>());
  }

  // Takes `row` out when it is held; says whether it was.
  bool erase(std::size_t row) noexcept {
    if (!contains(row)) return false;
    live_[row] = 0;
    // Dead rows stay in the heap until they reach its top.
    auto greater = std::greater<std::uint32_t>();
    while (!heap_.empty() && !live_[heap_.front()]) {
      std::pop_heap(heap_.begin(), heap_.end(), greater);
      heap_.pop_back();
    }
    return true;
  }

 private:
  std::vector<std::uint32_t> heap_;  // min-heap by row, top live
  std::vector<std::uint8_t> live_;   // per row, once allocated
};

}  // namespace velmora::core
