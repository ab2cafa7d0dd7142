// The cap on the missing rate, the protected column of every row (`fix`) and `remove`,
// which writes the missing marker into listed cells on the worker threads.
#include "velmora/core/masks.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <variant>

#include "velmora/core/decimal.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {
namespace {

std::uint32_t column_range(std::size_t cols) {
  // Counts of the 32-bit target stay 32-bit; wider ones cannot be drawn from.
  if (cols > std::numeric_limits<std::uint32_t>::max()) fault("cannot sample a range wider than 4294967295");
  return static_cast<std::uint32_t>(cols);
}

}  // namespace

double capped_rate(double missing_rate, double cap, std::size_t cols, const Warn& warn) {
  const double limit = cap - cap / static_cast<double>(cols);
  if (missing_rate > limit) {
    warn("Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: " + decimal(limit));
    return limit;
  }
  return missing_rate;
}

std::vector<std::size_t> fix(const std::vector<std::size_t>& dims, Rng& rng, const Mode& mode) {
  if (dims.size() < 2) fault("fix() needs at least [rows, cols]");
  const std::size_t rows = dims[0];
  const std::uint32_t cols = column_range(dims[1]);
  if (std::holds_alternative<BlockMode>(mode)) {
    const std::size_t c = rng.uniform_index(cols);
    return std::vector<std::size_t>(rows, c);
  }
  std::vector<std::size_t> protected_columns;
  protected_columns.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) protected_columns.push_back(rng.uniform_index(cols));
  return protected_columns;
}

std::size_t remove(DataMatrix& matrix, const Mask& mask) {
  double* cells = matrix.data();
  const std::size_t cols = matrix.cols;
  // A cell may be listed twice; relaxed atomic stores make the duplicate writes of the
  // same value well defined.
  parallel_for(mask.size(), Work{mask.size()}, [&](std::size_t i) {
    std::atomic_ref<double>(cells[mask[i].row * cols + mask[i].col]).store(kMissing, std::memory_order_relaxed);
  });
  return mask.size();
}

}  // namespace velmora::core
