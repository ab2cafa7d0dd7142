// Runs the registered core tests on each vector path this CPU has (the paths must
// agree bit for bit) and prints one closing line of counts. Arguments choose the
// tests by name and the path (runner.hpp); without any, every test runs on every path.
#include <exception>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "check.hpp"
#include "runner.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/simd.hpp"

int main(int argc, char** argv) {
  namespace vt = velmora::testing;
  const auto read = vt::read_plan(std::vector<std::string>(argv + 1, argv + argc), vt::registry(), velmora::core::simd());
  if (const auto* reason = std::get_if<std::string>(&read)) {
    std::cerr << "core_tests: " << *reason << "\n" << vt::kUsage;
    return 2;
  }
  const vt::Plan& plan = std::get<vt::Plan>(read);
  if (plan.help) {
    std::cout << vt::kUsage;
    return 0;
  }
  if (plan.list) {
    for (const vt::Case* c : plan.cases) std::cout << c->name << "\n";
    return 0;
  }

  // The tests size their tables to reach the parallel loops; they must reach them
  // however long the literal loops before them leave the workers idle.
  velmora::core::heed_idle_workers(false);
  int passed = 0, failed = 0;
  for (const velmora::core::Simd path : plan.paths) {
    velmora::core::limit_simd(path);
    for (const vt::Case* c : plan.cases) {
      vt::failures_in_case() = 0;
      try {
        c->body();
      } catch (const std::exception& e) {
        vt::report(__FILE__, __LINE__, std::string("uncaught exception: ") + e.what());
      }
      if (vt::failures_in_case() == 0) {
        ++passed;
      } else {
        ++failed;
        std::cerr << "FAILED: " << c->name << " (" << vt::path_name(path) << ")\n";
      }
    }
  }
  std::cout << "core: " << passed << " passed, " << failed << " failed";
  const char* which = "every test";
  std::string chosen;
  if (plan.filtered) {
    chosen = std::to_string(plan.cases.size()) + " of " + std::to_string(vt::registry().size()) + " tests";
    which = chosen.c_str();
  }
  if (plan.paths.size() > 1) {
    std::cout << " (" << which << " on the avx2 and the baseline vector path)";
  } else if (plan.filtered || plan.path_chosen) {
    std::cout << " (" << which << " on the " << vt::path_name(plan.paths.front()) << " vector path only)";
  }
  std::cout << "\n";
  return failed == 0 ? 0 : 1;
}
