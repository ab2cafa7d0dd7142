// The only place that speaks OpenMP, and the one place that decides whether a loop
// runs on the worker threads: callers say how much work a loop is (`Work`), and the
// helpers stay on the calling thread below kParallelWork. Loops run over index ranges;
// no Python inside a region. An exception thrown by an item is carried out of the
// region and rethrown after it (the one of the lowest index, so which error surfaces
// never depends on the thread count). The thread count is read at call time, so
// OMP_NUM_THREADS and threadpool limits apply. Results must never depend on the
// thread count: callers write disjoint outputs by index.
//
// Workers that have had nothing to do for a few milliseconds go to sleep, and on some
// machines (virtual ones above all) waking them then takes milliseconds too: a call
// now and then on a mid-sized table would spend more time waiting for them than
// working. A loop that would find them idle therefore goes to them only when its work
// outweighs the wait last measured for them; loops soon after another go to them as
// usual. With OMP_WAIT_POLICY=active the workers never sleep, and this is skipped.
//
// A process forked after parallel work keeps the runtime's state but not its worker
// threads, which stayed behind in the parent: a region in the child would wait for
// them forever. Such a child runs every loop on its calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#include <pthread.h>
#endif

namespace velmora::core {

namespace detail {

// Set once this process has run a parallel region, and in a child forked after that.
inline std::atomic<bool> pool_started{false};
inline std::atomic<bool> forked_from_pool{false};

inline void after_fork_in_child() noexcept {
  if (pool_started.load(std::memory_order_relaxed)) forked_from_pool.store(true, std::memory_order_relaxed);
}

#ifdef _OPENMP
// Registered when the library is loaded, before any region can run.
inline const bool fork_handler_registered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
#endif

}  // namespace detail

// Below about this many cell visits a parallel region costs more than it saves.
constexpr std::size_t kParallelWork = std::size_t{1} << 14;

// How much work a whole loop is, in cell visits or their equivalent (a caller whose
// items cost more per cell scales its count).
struct Work {
  std::size_t amount;

  // A 64-bit amount (a product of counts), saturated at the word on a 32-bit target:
  // it only decides whether a loop goes parallel.
  static constexpr Work saturating(std::uint64_t amount) noexcept {
    return {static_cast<std::size_t>(std::min<std::uint64_t>(amount, std::numeric_limits<std::size_t>::max()))};
  }
};

inline int max_threads() noexcept {
#ifdef _OPENMP
  if (detail::forked_from_pool.load(std::memory_order_relaxed)) return 1;
  return omp_get_max_threads();
#else
  return 1;
#endif
}

// Threads a loop of that much work may run on: 1 below kParallelWork, else all there
// are (it runs on the calling thread alone when it would wait for idle workers for
// longer than it saves; see goes_parallel).
inline std::size_t worker_count(Work work) noexcept {
  if (work.amount < kParallelWork) return 1;
  const int n = max_threads();
  return n > 1 ? static_cast<std::size_t>(n) : 1;
}

// Carries exceptions out of a parallel region. run(i, f) calls f unless an item
// before i has failed already (it could not be the one to surface), and keeps the
// exception of the lowest index that failed; rethrow() throws it once the region is
// over: the exception a serial loop, which stops at its first failure, would throw.
class FirstFailure {
 public:
  template <class F>
  void run(std::size_t index, F&& f) noexcept {
    if (index > first_.load(std::memory_order_relaxed)) return;
    try {
      f();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (index < first_.load(std::memory_order_relaxed)) {
        error_ = std::current_exception();
        first_.store(index, std::memory_order_relaxed);
      }
    }
  }
  // Throws the carried exception, if any; call after the region.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> first_{kNone};
  std::mutex mutex_;
  std::exception_ptr error_;
};

namespace detail {

// Workers idle this long may be asleep.
inline constexpr std::int64_t kIdleNs = 5'000'000;

inline std::int64_t now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether OMP_WAIT_POLICY says "active" (in any case): idle workers then spin.
inline bool workers_spin() noexcept {
  const char* p = std::getenv("OMP_WAIT_POLICY");
  if (p == nullptr) return false;
  for (const char* want = "active"; *want != '\0'; ++p, ++want)
    if (std::tolower(static_cast<unsigned char>(*p)) != *want) return false;
  return *p == '\0';
}

struct Wakefulness {
  std::atomic<bool> heeded{!workers_spin()};
  std::atomic<std::int64_t> last_end{std::numeric_limits<std::int64_t>::min() / 2};  // of the latest region
  // How long the workers took to start, in the latest region that found them idle.
  std::atomic<std::int64_t> wake_ns{0};
};
inline Wakefulness& wakefulness() {
  static Wakefulness w;
  return w;
}

inline bool goes_parallel(std::size_t n, Work work) noexcept {
  if (n <= 1 || worker_count(work) <= 1) return false;
  Wakefulness& w = wakefulness();
  if (!w.heeded.load(std::memory_order_relaxed)) return true;
  if (now_ns() - w.last_end.load(std::memory_order_relaxed) < kIdleNs) return true;
  // Once awake, the workers serve the loops after this one too, and a call's first
  // loops read the whole table: count a unit of work as the 16 ns or so that a call
  // spends per cell of its table, of which two threads save half.
  return static_cast<double>(work.amount) * 8 > static_cast<double>(w.wake_ns.load(std::memory_order_relaxed));
}

// Runs body() on every thread of a parallel region, and measures how long the workers
// take to start when they were idle.
template <class Body>
void region(Body&& body) {
#ifdef _OPENMP
  Wakefulness& w = wakefulness();
  const std::int64_t start = now_ns();
  const bool idle = start - w.last_end.load(std::memory_order_relaxed) >= kIdleNs;
  std::atomic<std::int64_t> started{start};
  pool_started.store(true, std::memory_order_relaxed);
#pragma omp parallel
  {
    if (idle) {
      const std::int64_t t = now_ns();
      std::int64_t seen = started.load(std::memory_order_relaxed);
      while (t > seen && !started.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
      }
    }
    body();
  }
  if (idle) w.wake_ns.store(started.load(std::memory_order_relaxed) - start, std::memory_order_relaxed);
  w.last_end.store(now_ns(), std::memory_order_relaxed);
#else
  body();
#endif
}

enum class Schedule { Static, Dynamic };

template <Schedule S, class F>
void for_items(std::size_t n, Work work, F& f) {
#ifdef _OPENMP
  if (goes_parallel(n, work)) {
    FirstFailure failure;
    const auto count = static_cast<std::int64_t>(n);
    const auto item = [&](std::int64_t i) {
      const auto k = static_cast<std::size_t>(i);
      failure.run(k, [&] { f(k); });
    };
    region([&] {
      if constexpr (S == Schedule::Static) {
#pragma omp for schedule(static)
        for (std::int64_t i = 0; i < count; ++i) item(i);
      } else {
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < count; ++i) item(i);
      }
    });
    failure.rethrow();
    return;
  }
#else
  (void)work;
#endif
  for (std::size_t i = 0; i < n; ++i) f(i);
}

}  // namespace detail

// Whether loops heed idle workers (on unless OMP_WAIT_POLICY=active). Tests turn it
// off, so that every loop large enough goes to the workers whatever the timing.
inline void heed_idle_workers(bool on) noexcept { detail::wakefulness().heeded.store(on, std::memory_order_relaxed); }

// Calls f(i) for i in [0, n), in contiguous runs of indices per thread.
template <class F>
void parallel_for(std::size_t n, Work work, F&& f) {
  detail::for_items<detail::Schedule::Static>(n, work, f);
}

// Same, with dynamic scheduling for items of very uneven cost (columns, blobs).
template <class F>
void parallel_for_dynamic(std::size_t n, Work work, F&& f) {
  detail::for_items<detail::Schedule::Dynamic>(n, work, f);
}

// Splits [0, n) into one contiguous chunk per thread, in order, and calls
// f(begin, end); a single chunk [0, n) below the threshold.
template <class F>
void parallel_chunks(std::size_t n, Work work, F&& f) {
#ifdef _OPENMP
  if (detail::goes_parallel(n, work)) {
    FirstFailure failure;
    detail::region([&] {
      const auto t = static_cast<std::size_t>(omp_get_thread_num());
      const auto nt = static_cast<std::size_t>(omp_get_num_threads());
      const std::size_t begin = n * t / nt, end = n * (t + 1) / nt;
      if (begin < end) failure.run(t, [&] { f(begin, end); });
    });
    failure.rethrow();
    return;
  }
#else
  (void)work;
#endif
  if (n > 0) f(std::size_t{0}, n);
}

}  // namespace velmora::core
