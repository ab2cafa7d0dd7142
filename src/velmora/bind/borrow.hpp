// The use flag of an instance: one writer or any number of readers, checked on
// entry and released on every exit path. Atomic, so it also holds on a
// free-threaded interpreter; a conflicting request fails at once, nothing waits.
#pragma once

#include <atomic>
#include <cstddef>

#include "velmora/bind/ref.hpp"

namespace velmora::bind {

class BorrowFlag {
 public:
  bool try_exclusive() noexcept {
    std::ptrdiff_t expected = 0;
    return state_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }
  bool try_shared() noexcept {
    std::ptrdiff_t v = state_.load(std::memory_order_relaxed);
    while (v >= 0)
      if (state_.compare_exchange_weak(v, v + 1, std::memory_order_acquire)) return true;
    return false;
  }
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

 private:
  std::atomic<std::ptrdiff_t> state_{0};  // -1 held by a writer, n > 0 by n readers
};

class ExclusiveUse {
 public:
  explicit ExclusiveUse(BorrowFlag& f) : flag_(f) {
    if (!flag_.try_exclusive()) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      throw PyErrAlready{};
    }
  }
  ~ExclusiveUse() { flag_.release_exclusive(); }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

 private:
  BorrowFlag& flag_;
};

class SharedUse {
 public:
  explicit SharedUse(BorrowFlag& f) : flag_(f) {
    if (!flag_.try_shared()) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      throw PyErrAlready{};
    }
  }
  ~SharedUse() { flag_.release_shared(); }
  SharedUse(const SharedUse&) = delete;
  SharedUse& operator=(const SharedUse&) = delete;

 private:
  BorrowFlag& flag_;
};

}  // namespace velmora::bind
