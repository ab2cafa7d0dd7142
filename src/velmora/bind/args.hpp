// Argument handling for every class: positional-or-keyword parameters with
// CPython's wording for Python functions, and conversions whose failures keep
// their own exception and get the note "while processing '<name>'".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velmora/bind/ref.hpp"

namespace velmora::bind {

struct Signature {
  const char* qualname;  // e.g. "MAR.__call__"
  const char* const* names;
  std::size_t count;
  std::size_t required;  // the first `required` parameters have no default
  bool method = true;    // counts self/cls in "takes N positional arguments"
};

// Fills out[0..count) with borrowed references (nullptr when not given). The
// references live as long as args and kwargs. Throws PyErrAlready on a TypeError.
void parse_args(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Adds "while processing '<name>'" to the pending exception and throws PyErrAlready.
[[noreturn]] void fail_with_note(const char* name);

// Conversions; each failure carries the note naming `name`. None is tested by the
// caller where it means "absent".
double to_f64(PyObject* obj, const char* name);
std::uint64_t to_u64(PyObject* obj, const char* name);
std::uint32_t to_u32(PyObject* obj, const char* name);
std::string to_str(PyObject* obj, const char* name);
std::pair<double, double> to_f64_pair(PyObject* obj, const char* name);

inline bool is_absent(PyObject* obj) { return obj == nullptr || obj == Py_None; }

}  // namespace velmora::bind
