// DataMatrix: the dense row-major table of 64-bit floats every call works on.
// It owns its cells and never shares memory with a Python object.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "velmora/core/parallel.hpp"

namespace velmora::core {

// Allocates large tables on huge-page-aligned memory (a fresh table is otherwise
// dominated by page faults) and leaves elements uninitialised when no value is
// given, so a table that is about to be filled is written once, not twice.
template <class T>
struct BulkAllocator {
  using value_type = T;
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  BulkAllocator() noexcept = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= 2 * kHuge) {
      p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
      if (p) ::madvise(p, (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: no zeroing pass
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const BulkAllocator<U>&) const noexcept { return true; }
};

using Cells = std::vector<double, BulkAllocator<double>>;

// The marker written into a missing cell: the quiet NaN with a clear sign bit and no
// payload.
inline constexpr std::uint64_t kMissingBits = 0x7FF8000000000000ULL;
inline constexpr double kMissing = std::bit_cast<double>(kMissingBits);

struct DataMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  Cells cells;  // cell (i, j) at i * cols + j; NaN marks a missing cell

  struct Uninitialized {};

  DataMatrix() = default;
  DataMatrix(std::size_t r, std::size_t c) : rows(r), cols(c), cells(r * c, 0.0) {}
  // For a table that is filled completely right after.
  DataMatrix(std::size_t r, std::size_t c, Uninitialized) : rows(r), cols(c), cells(r * c) {}

  double at(std::size_t i, std::size_t j) const { return cells[i * cols + j]; }
  double& at(std::size_t i, std::size_t j) { return cells[i * cols + j]; }
  double* data() noexcept { return cells.data(); }
  const double* data() const noexcept { return cells.data(); }
};

// Writes the cells column after column into `out` (rows * cols values), in parallel
// over bands of rows: per-column work then reads contiguous memory.
inline void copy_by_columns(const DataMatrix& m, double* out) {
  const std::size_t rows = m.rows, cols = m.cols;
  const double* in = m.data();
  constexpr std::size_t kBand = 256;
  parallel_for((rows + kBand - 1) / kBand, 16, [&](std::size_t band) {
    const std::size_t r0 = band * kBand, r1 = std::min(rows, r0 + kBand);
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t r = r0; r < r1; ++r) out[c * rows + r] = in[r * cols + c];
  });
}

}  // namespace velmora::core
