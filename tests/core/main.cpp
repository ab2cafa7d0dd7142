// Runs every registered core test and prints one closing line of counts.
#include <exception>
#include <iostream>

#include "check.hpp"

int main() {
  int passed = 0, failed = 0;
  for (const auto& c : velmora::testing::registry()) {
    velmora::testing::failures_in_case() = 0;
    try {
      c.body();
    } catch (const std::exception& e) {
      velmora::testing::report(__FILE__, __LINE__, std::string("uncaught exception: ") + e.what());
    }
    if (velmora::testing::failures_in_case() == 0) {
      ++passed;
    } else {
      ++failed;
      std::cerr << "FAILED: " << c.name << "\n";
    }
  }
  std::cout << "core: " << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
