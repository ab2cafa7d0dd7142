// Where the cells of a table and the large working arrays live. Tables of 4 MiB and
// more go on huge-page-aligned memory; working arrays of kOwnPages bytes and more
// get pages of their own (huge-page aligned and backed from 4 MiB on); the rest
// comes from malloc.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "velmora/core/matrix.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::core {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t page_size() noexcept {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// The length of the mapping of a block of that many bytes.
std::size_t mapped_length(std::size_t bytes) noexcept {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

void* from_malloc(std::size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* map(std::size_t length) {
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

}  // namespace

void* bulk_allocate(std::size_t bytes, Pages pages) {
  if (pages == Pages::Cells && bytes >= 2 * kHuge) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (!p) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
  if (pages == Pages::Cells || bytes < kOwnPages) return from_malloc(bytes);
  if (bytes > SIZE_MAX - 2 * kHuge) throw std::bad_alloc();
  const std::size_t length = mapped_length(bytes);
  if (bytes < 2 * kHuge) return map(length);
  // Mapped a huge page longer, then cut to the aligned part.
  char* const raw = static_cast<char*>(map(length + kHuge));
  char* const start = raw + (kHuge - reinterpret_cast<std::uintptr_t>(raw) % kHuge) % kHuge;
  char* const end = start + length;
  if (start != raw) ::munmap(raw, static_cast<std::size_t>(start - raw));
  if (end != raw + length + kHuge) ::munmap(end, static_cast<std::size_t>(raw + length + kHuge - end));
  ::madvise(start, length, MADV_HUGEPAGE);
  return start;
}

void bulk_free(void* p, std::size_t bytes, Pages pages) noexcept {
  if (pages == Pages::Cells || bytes < kOwnPages) std::free(p);
  else ::munmap(p, mapped_length(bytes));
}

void fill_with_holes(DataMatrix& m, const double* from, const std::vector<std::vector<std::uint64_t>>& holes) {
  const std::size_t rows = m.rows, cols = m.cols;
  if (!from && holes.empty()) return;
  if (from) m.cells = Cells(rows * cols);
  if (m.cells.empty()) return;
  double* to = m.data();
  // Blocks of 64 rows, so that each reads whole words of the holes.
  const std::size_t blocks = (rows + 63) / 64;
  parallel_chunks(blocks, Work{rows * cols}, [&](std::size_t first, std::size_t last) {
    const std::size_t r0 = first * 64, r1 = std::min(rows, last * 64);
    if (from) std::memcpy(to + r0 * cols, from + r0 * cols, (r1 - r0) * cols * sizeof(double));
    for (std::size_t c = 0; c < holes.size(); ++c)
      for (std::size_t w = first; w < last && !holes[c].empty(); ++w)
        for (std::uint64_t bits = holes[c][w]; bits; bits &= bits - 1)
          to[(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))) * cols + c] = kMissing;
  });
}

}  // namespace velmora::core
