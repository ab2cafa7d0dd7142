// The loop helpers: every index visited once, on the calling thread or the workers,
// and a failure inside a loop surfaces after it as the exception of the lowest index,
// whatever the thread count.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "check.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace {

using namespace velmora::core;

// Runs f(threads) with each of a few thread counts, then restores the count.
template <class F>
void for_thread_counts(F&& f) {
#ifdef _OPENMP
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 2, 3, 5}) {
    omp_set_num_threads(threads);
    f(threads);
  }
  omp_set_num_threads(saved);
#else
  f(1);
#endif
}

// The three helpers as one shape: calls item(i) for every i in [0, n).
enum class Helper { For, Dynamic, Chunks };

template <class Item>
void run_helper(Helper h, std::size_t n, Work work, Item&& item) {
  switch (h) {
    case Helper::For:
      parallel_for(n, work, item);
      break;
    case Helper::Dynamic:
      parallel_for_dynamic(n, work, item);
      break;
    case Helper::Chunks:
      parallel_chunks(n, work, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) item(i);
      });
      break;
  }
}

const Helper kHelpers[] = {Helper::For, Helper::Dynamic, Helper::Chunks};
// Below the threshold (the calling thread), and far above it (the workers).
const Work kWorks[] = {Work{1}, Work{kParallelWork * 64}};

std::string describe(Helper h, Work work, int threads) {
  const char* name = h == Helper::For ? "parallel_for" : h == Helper::Dynamic ? "parallel_for_dynamic" : "parallel_chunks";
  return std::string(name) + " work " + std::to_string(work.amount) + " threads " + std::to_string(threads);
}

}  // namespace

TEST("parallel: every index is visited exactly once") {
  for_thread_counts([](int threads) {
    for (const Helper h : kHelpers) {
      for (const Work work : kWorks) {
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
          std::vector<std::atomic<int>> visits(n);
          run_helper(h, n, work, [&](std::size_t i) { visits[i].fetch_add(1); });
          for (std::size_t i = 0; i < n; ++i)
            if (visits[i].load() != 1) CHECK_EQ(describe(h, work, threads) + " index " + std::to_string(i), std::string("one visit"));
        }
      }
    }
  });
}

TEST("parallel: the failure of the lowest index surfaces, after every item before it ran") {
  struct Case {
    const char* name;
    std::size_t first;  // the lowest failing index
    void (*fail)(std::size_t i);
  };
  // Later failures are of other kinds, so a wrong pick shows in the exception's type.
  const Case cases[] = {
      {"fault first", 5,
       [](std::size_t i) {
         if (i == 5) fault("item 5");
         if (i == 11 || i == 300) throw std::bad_alloc();
       }},
      {"out of memory first", 3,
       [](std::size_t i) {
         if (i == 3) throw std::bad_alloc();
         if (i % 50 == 7) fault("item " + std::to_string(i));
       }},
      {"the last item", 999, [](std::size_t i) {
         if (i == 999) fault("item 999");
       }},
  };
  for_thread_counts([&](int threads) {
    for (const Case& c : cases) {
      for (const Helper h : kHelpers) {
        for (const Work work : kWorks) {
          const std::string where = std::string(c.name) + ", " + describe(h, work, threads);
          std::vector<std::atomic<int>> ran(1000);
          std::string caught = "nothing";
          try {
            run_helper(h, 1000, work, [&](std::size_t i) {
              ran[i].store(1);
              c.fail(i);
            });
          } catch (const InternalFault& e) {
            caught = e.what();
          } catch (const std::bad_alloc&) {
            caught = "bad_alloc";
          }
          const std::string want = c.first == 3 ? "bad_alloc" : "item " + std::to_string(c.first);
          CHECK_EQ(where + ": " + caught, where + ": " + want);
          for (std::size_t i = 0; i <= c.first; ++i)
            if (ran[i].load() != 1) CHECK_EQ(where + " index " + std::to_string(i), std::string("ran"));
        }
      }
    }
  });
}

TEST("parallel: a loop runs on the workers from the threshold on, and only then") {
#ifdef _OPENMP
  for_thread_counts([](int threads) {
    for (const Helper h : kHelpers) {
      for (const std::size_t amount : {kParallelWork - 1, kParallelWork}) {
        std::atomic<int> inside{0};
        run_helper(h, 100, Work{amount}, [&](std::size_t) { inside.fetch_add(omp_in_parallel()); });
        const bool want = amount >= kParallelWork && threads > 1;
        CHECK_EQ(describe(h, Work{amount}, threads) + (inside.load() > 0 ? ": workers" : ": caller"),
                 describe(h, Work{amount}, threads) + (want ? ": workers" : ": caller"));
      }
    }
  });
#endif
}

TEST("parallel: a loop that would find the workers idle goes to them only when worth their wake-up") {
#ifdef _OPENMP
  detail::Wakefulness& w = detail::wakefulness();
  const int saved_threads = omp_get_max_threads();
  omp_set_num_threads(2);
  const Work mid{std::size_t{1} << 16};  // parallel for warm workers
  heed_idle_workers(true);
  w.wake_ns = 8'000'000;                  // as a virtual machine's sleeping CPU
  w.last_end = detail::now_ns() - 50'000'000;
  CHECK(!detail::goes_parallel(4, mid));
  CHECK(detail::goes_parallel(4, Work{std::size_t{1} << 24}));  // large enough to wait for them
  w.last_end = detail::now_ns();                                  // just back from a region: still awake
  CHECK(detail::goes_parallel(4, mid));
  w.last_end = detail::now_ns() - 50'000'000;
  heed_idle_workers(false);
  CHECK(detail::goes_parallel(4, mid));
  // A region after an idle spell measures the wake-up.
  heed_idle_workers(true);
  w.wake_ns = 0;
  std::atomic<int> seen{0};
  parallel_for(4, mid, [&](std::size_t) { seen.fetch_add(1); });
  CHECK_EQ(seen.load(), 4);
  CHECK(w.wake_ns.load() > 0);
  heed_idle_workers(false);
  omp_set_num_threads(saved_threads);
#endif
}

TEST("parallel: OMP_WAIT_POLICY=active in any case means spinning workers") {
  const char* saved = std::getenv("OMP_WAIT_POLICY");
  const std::string keep = saved ? saved : "";
  for (const auto& [value, spins] : {std::pair<const char*, bool>{"active", true}, {"ACTIVE", true}, {"Active", true},
                                     {"passive", false}, {"activex", false}, {"act", false}, {"", false}}) {
    setenv("OMP_WAIT_POLICY", value, 1);
    CHECK_EQ(std::string(value) + (detail::workers_spin() ? " spins" : " sleeps"),
             std::string(value) + (spins ? " spins" : " sleeps"));
  }
  if (saved) setenv("OMP_WAIT_POLICY", keep.c_str(), 1);
  else unsetenv("OMP_WAIT_POLICY");
}
