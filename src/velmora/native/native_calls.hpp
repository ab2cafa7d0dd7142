// The functions of velmora_tools._native, as CPython calls them (METH_VARARGS |
// METH_KEYWORDS); each runs under the entry guard and returns a new reference or
// null with an exception set.
#pragma once

#include "velmora/bind/ref.hpp"

namespace velmora::native {

PyObject* native_keys(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* native_observed(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* native_cell_holes(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* native_row_holes(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* native_fill_holes(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace velmora::native
