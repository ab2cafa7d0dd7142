// A scope with a given OpenMP thread count, for tests that compare results across
// thread counts.
#pragma once

#ifdef _OPENMP
#include <omp.h>
#endif

// Sets the thread count for the scope and restores the previous one.
class Threads {
 public:
  explicit Threads([[maybe_unused]] int n) {
#ifdef _OPENMP
    saved_ = omp_get_max_threads();
    omp_set_num_threads(n);
#endif
  }
  ~Threads() {
#ifdef _OPENMP
    omp_set_num_threads(saved_);
#endif
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  [[maybe_unused]] int saved_ = 1;
};
