// The only place that speaks OpenMP. Loops over index ranges with static
// scheduling; no exceptions and no Python inside a region. The thread count is
// read at call time, so OMP_NUM_THREADS and threadpool limits apply. Results must
// never depend on the thread count: callers write disjoint outputs by index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace velmora::core {

// Below about this many cell visits a parallel region costs more than it saves.
constexpr std::size_t kParallelWork = std::size_t{1} << 14;

// No exception may leave a parallel region, but the work inside may run out of
// memory: guard(f) runs f and records a std::bad_alloc, rethrow() raises it once the
// region is over.
class MemoryGuard {
 public:
  template <class F>
  void operator()(F&& f) noexcept {
    try {
      f();
    } catch (const std::bad_alloc&) {
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
  void rethrow() const {
    if (failed()) throw std::bad_alloc();
  }

 private:
  std::atomic<bool> failed_{false};
};

inline int max_threads() noexcept {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

// Calls f(i) for i in [0, n). Runs serially when n is below `grain`.
template <class F>
void parallel_for(std::size_t n, std::size_t grain, F&& f) {
#ifdef _OPENMP
  if (n >= grain && n > 1 && max_threads() > 1) {
    const auto count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i) f(static_cast<std::size_t>(i));
    return;
  }
#else
  (void)grain;
#endif
  for (std::size_t i = 0; i < n; ++i) f(i);
}

// Same, with dynamic scheduling for items of very uneven cost (columns, blobs).
template <class F>
void parallel_for_dynamic(std::size_t n, F&& f) {
#ifdef _OPENMP
  if (n > 1 && max_threads() > 1) {
    const auto count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < count; ++i) f(static_cast<std::size_t>(i));
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) f(i);
}

// Splits [0, n) into one contiguous chunk per thread and calls f(begin, end).
template <class F>
void parallel_chunks(std::size_t n, std::size_t grain, F&& f) {
#ifdef _OPENMP
  if (n >= grain && n > 1 && max_threads() > 1) {
#pragma omp parallel
    {
      const auto t = static_cast<std::size_t>(omp_get_thread_num());
      const auto nt = static_cast<std::size_t>(omp_get_num_threads());
      const std::size_t begin = n * t / nt, end = n * (t + 1) / nt;
      if (begin < end) f(begin, end);
    }
    return;
  }
#else
  (void)grain;
#endif
  if (n > 0) f(std::size_t{0}, n);
}

}  // namespace velmora::core
