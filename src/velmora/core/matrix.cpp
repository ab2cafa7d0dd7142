// Where the cells of a table live: large tables on huge-page-aligned memory that the
// kernel is asked to back with huge pages, small ones from malloc.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "velmora/core/matrix.hpp"

namespace velmora::core {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

}  // namespace

void* bulk_allocate(std::size_t bytes) {
  void* p = nullptr;
  if (bytes >= 2 * kHuge) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    p = std::aligned_alloc(kHuge, rounded);
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes ? bytes : 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void bulk_free(void* p) noexcept { std::free(p); }

}  // namespace velmora::core
