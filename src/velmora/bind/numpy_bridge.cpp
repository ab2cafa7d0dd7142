// Owner of NumPy's C array API table; every other file sees it through
// numpy_bridge.hpp without importing it again.
#define VELMORA_NUMPY_API_OWNER
#include "velmora/bind/numpy_bridge.hpp"

namespace velmora::bind {

void ensure_numpy() {
  if (PyArray_API) return;
  if (PyArray_ImportNumPyAPI() < 0) throw PyErrAlready{};
}

}  // namespace velmora::bind
