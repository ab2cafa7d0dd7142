// What the exec slots of both modules share: registering a class under its name
// and in __all__.
#pragma once

#include "velmora/bind/errors.hpp"

namespace velmora::bind {

// Appends `name` to the module's __all__ (made on first use) and sets the attribute.
inline void add_class(PyObject* module, const char* name, Ref type) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrAlready{};
    PyErr_Clear();
    all = check(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  Ref text = check(PyUnicode_FromString(name));
  check_status(PyList_Append(all.get(), text.get()));
  check_status(PyObject_SetAttrString(module, name, type.get()));
}

inline void require_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyModule'", Py_TYPE(module)->tp_name);
    throw PyErrAlready{};
  }
}

}  // namespace velmora::bind
