// Owning references to Python objects, and the C++ exception that says "a Python
// error is set, pass it on". Every new reference is wrapped where it is created.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace velmora::bind {

class Ref {  // owns one strong reference, or none
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.release()) {}
  Ref& operator=(Ref&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(PyObject* p = nullptr) noexcept { Py_XDECREF(std::exchange(p_, p)); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// Thrown after a Python exception has been set; the entry guard returns it as is.
struct PyErrAlready {};

// Wraps a new reference; a null result means a Python error is set.
inline Ref check(PyObject* p) {
  if (!p) throw PyErrAlready{};
  return Ref::steal(p);
}

inline void check_status(int rc) {
  if (rc < 0) throw PyErrAlready{};
}

}  // namespace velmora::bind
