// Failures on their way to Python: classes kept per interpreter, the InternalFault
// class and how a fault is raised when even that class cannot be had, the one map
// from a core Status to an exception, object descriptions for messages, and the
// warning routine whose failure (a filter turning the warning into an error) is a
// fault of its own.
#include "velmora/bind/errors.hpp"

#include <cstdio>

namespace velmora::bind {

Ref interp_cached(const char* key, Ref (*make)()) {
  // No lock is held while make() runs Python code (an audit hook or a finalizer
  // could call back in); when two threads race, the first object stored wins.
  PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!dict) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "no interpreter state to keep classes in");
    throw PyErrAlready{};
  }
  PyObject* found = nullptr;
  check_status(PyDict_GetItemStringRef(dict, key, &found));
  if (found) return Ref::steal(found);
  Ref made = make();
  if (!made) throw PyErrAlready{};
  Ref name = check(PyUnicode_FromString(key));
  PyObject* stored = nullptr;
  check_status(PyDict_SetDefaultRef(dict, name.get(), made.get(), &stored));
  return Ref::steal(stored);
}

void set_error(PyObject* type, const std::string& message) {
  // Sized, so a message that holds a NUL (a user's text) is kept whole.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
}

Ref internal_fault_type() {
  return interp_cached("velmora.InternalFault", [] {
    return Ref::steal(PyErr_NewExceptionWithDoc(
        "velmora.InternalFault",
        "A condition ordinary use must not reach; the call ended, the instance stays usable.",
        PyExc_BaseException, nullptr));
  });
}

void set_internal_fault(const std::string& message) {
  // Getting the class can itself fail (for instance while the interpreter shuts
  // down); then there is no way to report the fault in Python.
  PyObject* saved = PyErr_GetRaisedException();
  Ref type;
  try {
    type = internal_fault_type();
  } catch (...) {
  }
  if (!type) {
    PyErr_Clear();
    std::fprintf(stderr, "velmora: internal fault: %s\n", message.c_str());
    Py_FatalError("velmora: cannot raise InternalFault");
  }
  Py_XDECREF(saved);
  set_error(type.get(), message);
}

void raise_status(const core::Status& status) {
  switch (status.code()) {
    case core::Code::Ok:
      core::fault("an ok status was raised");
    case core::Code::IterationLimit:
    case core::Code::RuntimeError:
      set_error(PyExc_RuntimeError, status.message());
      break;
    case core::Code::ValueError:
      set_error(PyExc_ValueError, status.message());
      break;
  }
  throw PyErrAlready{};
}

std::string describe_object(PyObject* obj) {
  if (!obj) return "<NULL>";
  PyObject* saved = PyErr_GetRaisedException();
  std::string out;
  if (PyObject* text = PyObject_Repr(obj)) {
    if (const char* utf8 = PyUnicode_AsUTF8(text)) out = utf8;
    Py_DECREF(text);
  }
  if (out.empty()) out = std::string("<") + Py_TYPE(obj)->tp_name + " object>";
  PyErr_Clear();
  PyErr_SetRaisedException(saved);
  return out;
}

[[noreturn]] void fault_from_python(const std::string& context) {
  Ref exc = Ref::steal(PyErr_GetRaisedException());
  throw core::InternalFault(context + ": " + describe_object(exc.get()));
}

void warn(const std::string& message) {
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 0) < 0)
    fault_from_python("Something went wrong.. the warning could not be issued");
}

}  // namespace velmora::bind
