// The one way into NumPy's C array API. numpy_bridge.cpp defines the API table;
// every other file sees it through this header. The API is imported on first use, so
// importing the modules does not import numpy.
#pragma once

#include "velmora/bind/ref.hpp"

#define NPY_NO_DEPRECATED_API NPY_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL velmora_ARRAY_API
#ifndef VELMORA_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace velmora::bind {

// Imports numpy's array API once; throws PyErrAlready when numpy cannot be imported.
void ensure_numpy();

}  // namespace velmora::bind
