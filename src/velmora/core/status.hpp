// Failure values of the core. Ordinary failures (bad configuration, calls that
// cannot finish) travel up as Status / Result<T>; the binding maps them to Python
// exceptions in one place. Internal faults (broken invariants, conditions ordinary
// use must not reach) are thrown as InternalFault and caught by the entry-point guard.
#pragma once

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

// The iteration bound of the MAR loop; also part of the IterationLimit message.
inline constexpr unsigned long long kIterationLimit = 500000;

enum class Code {
  Ok,
  IterationLimit,  // RuntimeError with the fixed iteration-limit text
  InvalidInput,    // ValueError with the message
  ModeError,       // ValueError with the message
  ValueError,      // ValueError with the message
  RuntimeError,    // RuntimeError with the message
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status iteration_limit() { return {Code::IterationLimit, {}}; }
  static Status invalid_input(std::string m) { return {Code::InvalidInput, std::move(m)}; }
  static Status mode_error(std::string m) { return {Code::ModeError, std::move(m)}; }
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

#define VELMORA_CONCAT_INNER(a, b) a##b
#define VELMORA_CONCAT(a, b) VELMORA_CONCAT_INNER(a, b)

// Returns the failed Status of `expr` from the enclosing function.
#define VELMORA_TRY(expr)                                  \
  do {                                                     \
    ::velmora::core::Status velmora_status_ = (expr);      \
    if (!velmora_status_.ok()) return velmora_status_;     \
  } while (0)

// Declares `lhs` from the value of a Result, or returns its failed Status.
#define VELMORA_TRY_ASSIGN(lhs, expr)                                          \
  auto VELMORA_CONCAT(velmora_result_, __LINE__) = (expr);                     \
  if (!VELMORA_CONCAT(velmora_result_, __LINE__).ok())                         \
    return std::move(VELMORA_CONCAT(velmora_result_, __LINE__)).status();      \
  lhs = std::move(VELMORA_CONCAT(velmora_result_, __LINE__)).value()

}  // namespace velmora::core
