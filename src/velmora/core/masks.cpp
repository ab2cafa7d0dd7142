// The cap on the missing rate, the protected column of every row (`fix`), `remove`,
// which writes the missing marker into listed cells on the worker threads, and the
// error of a call that cannot drop as many cells as it asks.
#include "velmora/core/masks.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "velmora/core/decimal.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

std::uint32_t draw_range(std::size_t n) {
  // Counts of the 32-bit target stay 32-bit; wider ones cannot be drawn from.
  if (n > std::numeric_limits<std::uint32_t>::max()) fault("cannot sample a range wider than 4294967295");
  return static_cast<std::uint32_t>(n);
}

double capped_rate(double missing_rate, double cap, std::size_t cols, const Warn& warn) {
  const double limit = cap - cap / static_cast<double>(cols);
  if (missing_rate > limit) {
    warn("Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: " + decimal(limit));
    return limit;
  }
  return missing_rate;
}

double capped_rate(double missing_rate, double cap, LateTable& table, bool keep_late, const Warn& warn) {
  if (!keep_late) table.make();
  return capped_rate(missing_rate, cap, table.cells().cols, [&](const std::string& message) {
    table.make();
    warn(message);
  });
}

ProtectedColumns fix(const std::vector<std::size_t>& dims, Rng& rng, const Mode& mode) {
  if (dims.size() < 2) fault("fix() needs at least [rows, cols]");
  const std::size_t rows = dims[0];
  const std::uint32_t cols = draw_range(dims[1]);
  if (std::holds_alternative<BlockMode>(mode)) {
    return ProtectedColumns(rows, rng.uniform_index(cols));
  }
  ProtectedColumns protected_columns;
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

Status cannot_drop(std::uint32_t n, std::size_t available) {
  return Status::runtime_error("Cannot make " + std::to_string(n) + " cells missing: only " +
                               std::to_string(available) + " cells are observed and not protected");
}

}  // namespace velmora::core
