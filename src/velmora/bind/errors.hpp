// Where failures become Python exceptions: the per-interpreter class cache, the
// InternalFault class, the map from core Status to exceptions, the warning
// routine, and the guard every entry point runs its work under.
#pragma once

#include <new>
#include <string>
#include <type_traits>

#include "velmora/bind/ref.hpp"
#include "velmora/core/status.hpp"

namespace velmora::bind {

// Returns a new reference to the object stored under `key` in the interpreter's
// state, creating it with make() the first time (so classes exist once per interpreter).
Ref interp_cached(const char* key, Ref (*make)());

// Sets `type` with the whole message (NUL characters included).
void set_error(PyObject* type, const std::string& message);

// velmora.InternalFault, derived directly from BaseException.
Ref internal_fault_type();

// Sets InternalFault(message) as the current Python error.
void set_internal_fault(const std::string& message);

// Raises the Python exception for a failed core Status.
[[noreturn]] void raise_status(const core::Status& status);

// Throws when the status is not ok.
inline void raise_if_failed(const core::Status& status) {
  if (!status.ok()) raise_status(status);
}

// Issues a UserWarning at stack level 0; a warning that raises becomes the
// internal fault "Something went wrong.." (the Python error is not passed on).
void warn(const std::string& message);

// Turns the pending Python error into an internal fault that names it.
[[noreturn]] void fault_from_python(const std::string& context);

// Text of a Python object, for messages; never fails.
std::string describe_object(PyObject* obj);

template <class T>
T error_result() noexcept {
  if constexpr (std::is_pointer_v<T>) return nullptr;
  else return static_cast<T>(-1);
}

// Runs f() and converts every C++ failure to a Python error: PyErrAlready passes
// the set error on, std::bad_alloc becomes MemoryError, everything else InternalFault.
template <class F>
auto guard(F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  try {
    return f();
  } catch (const PyErrAlready&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const core::InternalFault& e) {
    set_internal_fault(e.what());
  } catch (const std::exception& e) {
    set_internal_fault(std::string("internal error: ") + e.what());
  } catch (...) {
    set_internal_fault("internal error: unknown exception");
  }
  return error_result<R>();
}

}  // namespace velmora::bind
