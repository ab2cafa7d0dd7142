// The GC slots shared by our heap types, whose instances hold one C++ value and no
// Python references: traverse visits only the type (heap types own a reference to
// it), clear has nothing to drop, dealloc destroys the value and releases the type.
#pragma once

#include <Python.h>

namespace velmora::bind {

template <class Object, class Value, Value Object::*kValue>
struct ValueSlots {
  static int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return 0;
  }

  static int clear(PyObject*) { return 0; }

  static void dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    (reinterpret_cast<Object*>(self)->*kValue).~Value();
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
  }
};

}  // namespace velmora::bind
