// Argument parsing and conversion for the classes' constructors and calls. Errors
// use CPython's own wording for Python functions (missing, duplicate or unexpected
// arguments), so that a call reads like one of a Python class; a failed conversion
// keeps the exception of the conversion and adds a note naming the parameter.
#include "velmora/bind/args.hpp"

#include "velmora/bind/errors.hpp"

#include <string>
#include <vector>

namespace velmora::bind {
namespace {

// Turns the borrowed PyObject pointers of a Python call into C++ values, or sets a Python
// exception and throws PyErrAlready. parse_args first sorts positional and keyword arguments into
// one slot per parameter, without converting anything; the caller then hands each slot to the
// conversion for its type. Failed conversions end in fail_with_note, while parse_args reports its
// own errors through this helper, without a note. The Python error must be set before the throw,
// because PyErrAlready only signals that one is pending.
[[noreturn]] void type_error(const std::string& message) {
  set_error(PyExc_TypeError, message);
  throw PyErrAlready{};
}

// Two names give 'a' and 'b', three give 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

// The checks run in a fixed order, and the first failure ends the call: too many positionals, then
// each keyword in turn, then missing parameters.
void parse_args(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  const std::string fname = std::string(sig.qualname) + "()";
  const std::size_t given = args ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  const std::size_t self = sig.method ? 1 : 0;
  if (given > sig.count) {
    // The instance or class is added to the limits and to the count alike: six values for the 5
    // optional parameters of MAR.__new__ give "takes from 1 to 6 positional arguments but 7 were
    // given".
    const std::size_t lo = sig.required + self, hi = sig.count + self, n = given + self;
    std::string takes = lo == hi ? std::to_string(hi) : "from " + std::to_string(lo) + " to " + std::to_string(hi);
    takes += (lo == hi && hi == 1) ? " positional argument" : " positional arguments";
    type_error(fname + " takes " + takes + " but " + std::to_string(n) + (n == 1 ? " was" : " were") + " given");
  }
  // Every slot is written, since callers pass an uninitialised array and the later checks read
  // null as "not given".
  for (std::size_t i = 0; i < sig.count; ++i) out[i] = i < given ? PyTuple_GET_ITEM(args, i) : nullptr;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) type_error(fname + " keywords must be strings");
      std::size_t i = 0;
      for (; i < sig.count; ++i)
        if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) break;
      if (i == sig.count) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        if (!text) throw PyErrAlready{};
        type_error(fname + " got an unexpected keyword argument '" + std::string(text, static_cast<std::size_t>(size)) + "'");
      }
      // A filled slot means the parameter already came by position; an explicit None fills it too.
      if (out[i]) type_error(fname + " got multiple values for argument '" + sig.names[i] + "'");
      out[i] = value;
    }
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < sig.required; ++i)
    if (!out[i]) missing.emplace_back(sig.names[i]);
  if (!missing.empty())
    type_error(fname + " missing " + std::to_string(missing.size()) + " required positional argument" +
               (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
}

void fail_with_note(const char* name) {
  // Taking the exception out leaves no error pending while add_note runs; the same object is put
  // back afterwards.
  Ref exc = Ref::steal(PyErr_GetRaisedException());
  const std::string note = std::string("while processing '") + name + "'";
  Ref result = Ref::steal(PyObject_CallMethod(exc.get(), "add_note", "s", note.c_str()));
  if (!result) throw PyErrAlready{};  // the note itself failed: report that instead
  PyErr_SetRaisedException(exc.release());
  throw PyErrAlready{};
}

double to_f64(PyObject* obj, const char* name) {
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is also a legal value, so only a pending error marks a failure.
  if (v == -1.0 && PyErr_Occurred()) fail_with_note(name);
  return v;
}

std::uint64_t to_u64(PyObject* obj, const char* name) {
  // Goes through __index__, so a float such as 3.0 is refused, not truncated.
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) fail_with_note(name);
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) fail_with_note(name);
  return v;
}

std::uint32_t to_u32(PyObject* obj, const char* name) {
  const std::uint64_t v = to_u64(obj, name);
  if (v > 0xFFFFFFFFull) {
    PyErr_Format(PyExc_OverflowError, "%llu is out of range for an unsigned 32-bit integer (at most 4294967295)",
                 static_cast<unsigned long long>(v));
    fail_with_note(name);
  }
  return static_cast<std::uint32_t>(v);
}

std::string to_str(PyObject* obj, const char* name) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(obj)->tp_name);
    fail_with_note(name);
  }
  Py_ssize_t size = 0;
  // Null comes back for a lone surrogate, which UTF-8 cannot hold. The buffer belongs to the str
  // object, hence the copy.
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!text) fail_with_note(name);
  return std::string(text, static_cast<std::size_t>(size));
}

// Tuple subclasses pass, lists do not. A bad item is noted under the name of the whole parameter.
std::pair<double, double> to_f64_pair(PyObject* obj, const char* name) {
  if (!PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'tuple'", Py_TYPE(obj)->tp_name);
    fail_with_note(name);
  }
  if (PyTuple_GET_SIZE(obj) != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", PyTuple_GET_SIZE(obj));
    fail_with_note(name);
  }
  // Hold the items: converting one may run Python code.
  Ref first = Ref::borrow(PyTuple_GET_ITEM(obj, 0));
  Ref second = Ref::borrow(PyTuple_GET_ITEM(obj, 1));
  const double a = to_f64(first.get(), name);
  const double b = to_f64(second.get(), name);
  return {a, b};
}

}  // namespace velmora::bind
