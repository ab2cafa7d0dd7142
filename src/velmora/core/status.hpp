// Failure values of the core. Ordinary failures (bad configuration, calls that
// cannot finish) travel up as Status / Result<T>; the binding maps them to Python
// exceptions in one place. Internal faults (broken invariants, conditions ordinary
// use must not reach) are thrown as InternalFault and caught by the entry-point guard.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora::core {

// Thrown for conditions that end a call as fatal; reaches Python as InternalFault.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fault(const std::string& message) { throw InternalFault(message); }

// The fault of reading element `index` of a sequence of `len` elements.
[[noreturn]] inline void index_fault(std::size_t len, std::size_t index) {
  fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

enum class Code {
  Ok,
  IterationLimit,  // RuntimeError with the message (MAR gave up)
  ValueError,      // ValueError with the message (bad configuration, unreadable state)
  RuntimeError,    // RuntimeError with the message
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status value_error(std::string m) { return {Code::ValueError, std::move(m)}; }
  static Status runtime_error(std::string m) { return {Code::RuntimeError, std::move(m)}; }

  bool ok() const noexcept { return code_ == Code::Ok; }
  Code code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

 private:
  Code code_ = Code::Ok;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Status status) : status_(std::move(status)) {}  // NOLINT

  bool ok() const noexcept { return status_.ok(); }
  const Status& status() const& noexcept { return status_; }
  Status status() && noexcept { return std::move(status_); }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }

 private:
  std::optional<T> value_;
  Status status_;
};

// Returns the failed Status of `expr` from the enclosing function.
#define VELMORA_TRY(expr)                                  \
  do {                                                     \
    ::velmora::core::Status velmora_status_ = (expr);      \
    if (!velmora_status_.ok()) return velmora_status_;     \
  } while (0)

}  // namespace velmora::core
