// DataMatrix: the dense row-major table of 64-bit floats every call works on.
// It owns its cells and never shares memory with a Python object.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace velmora::core {

// Memory for the cells of a table and for large working arrays (matrix.cpp).
// - Cells: from 4 MiB on, huge-page-aligned memory, since a fresh table is otherwise
//   dominated by page faults; malloc below.
// - Working arrays (Pages::Own): from kOwnPages bytes on, pages of their own, handed
//   back to the system when freed. A worker thread's malloc would keep them for
//   itself, and a call that makes its table last would then hold them beside it.
// Throws std::bad_alloc; bulk_free takes what bulk_allocate returned, with its size.
enum class Pages { Cells, Own };
inline constexpr std::size_t kOwnPages = std::size_t{256} << 10;
void* bulk_allocate(std::size_t bytes, Pages pages);
void bulk_free(void* p, std::size_t bytes, Pages pages) noexcept;

// Allocates through bulk_allocate and leaves elements uninitialised when no value is
// given, so a table that is about to be filled is written once, not twice.
template <class T, Pages P = Pages::Own>
struct BulkAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = BulkAllocator<U, P>;
  };

  BulkAllocator() noexcept = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U, P>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) { return static_cast<T*>(bulk_allocate(n * sizeof(T), P)); }
  void deallocate(T* p, std::size_t n) noexcept { bulk_free(p, n * sizeof(T), P); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: no zeroing pass
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const BulkAllocator<U, P>&) const noexcept { return true; }
};

// A working array. Elements are left uninitialised by resize(n) and the size
// constructor.
template <class T>
using BulkVector = std::vector<T, BulkAllocator<T, Pages::Own>>;

using Cells = std::vector<double, BulkAllocator<double, Pages::Cells>>;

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
  // The shape alone, for a call that fills the cells itself (see fill_with_holes).
  static DataMatrix shape_only(std::size_t r, std::size_t c) {
    DataMatrix m;
    m.rows = r;
    m.cols = c;
    return m;
  }

  double at(std::size_t i, std::size_t j) const { return cells[i * cols + j]; }
  double& at(std::size_t i, std::size_t j) { return cells[i * cols + j]; }
  double* data() noexcept { return cells.data(); }
  const double* data() const noexcept { return cells.data(); }
};

// Read access to the cells of a table: a matrix's, or a caller's not copied yet.
struct TableView {
  const double* cells;
  std::size_t rows, cols;

  TableView(const DataMatrix& m) noexcept : cells(m.data()), rows(m.rows), cols(m.cols) {}  // NOLINT: a matrix reads as one
  TableView(const double* c, std::size_t r, std::size_t k) noexcept : cells(c), rows(r), cols(k) {}

  double at(std::size_t i, std::size_t j) const noexcept { return cells[i * cols + j]; }
  const double* data() const noexcept { return cells; }
};

// Gives a matrix made with shape_only its cells, those of `from` (rows x cols,
// row-major), or, with `from` null, keeps the cells it has; then makes missing the
// cells whose row has its bit set in holes[c] (holes holds nothing, or an empty
// vector or a bit per row for each column).
void fill_with_holes(DataMatrix& m, const double* from, const std::vector<std::vector<std::uint64_t>>& holes);

}  // namespace velmora::core
