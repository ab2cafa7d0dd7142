// A very small test harness for the core: TEST(name) registers a function,
// CHECK / CHECK_EQ record failures with their place, main() runs them all.
#pragma once

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {

// The name is kept as a bare pointer, so it must outlive the registry; a string literal passed to
// TEST does.
struct Case {
  const char* name;
  std::function<void()> body;
};

// The vector is built on the first call, so registration objects in different source files can add
// to it during static initialisation, whichever file runs first.
inline std::vector<Case>& registry() {
  static std::vector<Case> cases;
  return cases;
}

// report only adds to this count; the reference lets other code read or reset it. It is a plain
// int, so checks must not fail on several threads at once.
inline int& failures_in_case() {
  static int n = 0;
  return n;
}

struct Register {
  Register(const char* name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};

// Returns normally after recording, so a test carries on past a failed check and can report
// several.
inline void report(const char* file, int line, const std::string& what) {
  ++failures_in_case();
  std::cerr << file << ":" << line << ": " << what << "\n";
}

}  // namespace velmora::testing

#define VT_CONCAT_INNER(a, b) a##b
#define VT_CONCAT(a, b) VT_CONCAT_INNER(a, b)
// Declares the function, registers it, then opens its definition, so the braces after TEST(name)
// become the body. Names come from the line number, so one line can hold only one TEST.
#define TEST(name)                                                                   \
  static void VT_CONCAT(test_fn_, __LINE__)();                                       \
  static ::velmora::testing::Register VT_CONCAT(test_reg_, __LINE__)(name, VT_CONCAT(test_fn_, __LINE__)); \
  static void VT_CONCAT(test_fn_, __LINE__)()

// The do/while wrapper makes the check a single statement, so it works in an unbraced if/else.
#define CHECK(cond)                                                                  \
  do {                                                                               \
    if (!(cond)) ::velmora::testing::report(__FILE__, __LINE__, "CHECK(" #cond ") failed"); \
  } while (0)

// Each operand is evaluated once and needs both == and <<. NaN compared with NaN fails.
#define CHECK_EQ(a, b)                                                               \
  do {                                                                               \
    const auto& vt_a_ = (a);                                                         \
    const auto& vt_b_ = (b);                                                         \
    if (!(vt_a_ == vt_b_)) {                                                         \
      std::ostringstream vt_os_;                                                     \
      vt_os_ << "CHECK_EQ(" #a ", " #b ") failed: " << vt_a_ << " != " << vt_b_;     \
      ::velmora::testing::report(__FILE__, __LINE__, vt_os_.str());                  \
    }                                                                                \
  } while (0)

// Expects `expr` to throw core::InternalFault whose message starts with `prefix`.
#define CHECK_FAULT(expr, prefix)                                                    \
  do {                                                                               \
    bool vt_thrown_ = false;                                                         \
    try {                                                                            \
      (void)(expr);                                                                  \
    } catch (const ::velmora::core::InternalFault& vt_e_) {                          \
      vt_thrown_ = true;                                                             \
      if (std::string(vt_e_.what()).rfind(prefix, 0) != 0)                           \
        ::velmora::testing::report(__FILE__, __LINE__, std::string("fault message: ") + vt_e_.what()); \
    }                                                                                \
    if (!vt_thrown_) ::velmora::testing::report(__FILE__, __LINE__, "no fault from " #expr); \
  } while (0)
