// The loop helpers: every index visited once, on the calling thread or the workers,
// and a failure inside a loop surfaces after it as the exception of the lowest index,
// whatever the thread count.
#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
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
