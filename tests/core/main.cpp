// Runs every registered core test on each vector path this CPU has (the paths must
// agree bit for bit) and prints one closing line of counts.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/simd.hpp"

int main() {
  // The tests size their tables to reach the parallel loops; they must reach them
  // however long the literal loops before them leave the workers idle.
  velmora::core::heed_idle_workers(false);
  using velmora::core::Simd;
  std::vector<Simd> paths = {velmora::core::simd()};
  if (paths.front() != Simd::Baseline) paths.push_back(Simd::Baseline);
  int passed = 0, failed = 0;
  for (const Simd path : paths) {
    velmora::core::limit_simd(path);
    const char* path_name = path == Simd::Avx2 ? "avx2" : "baseline";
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
        std::cerr << "FAILED: " << c.name << " (" << path_name << ")\n";
      }
    }
  }
  std::cout << "core: " << passed << " passed, " << failed << " failed";
  if (paths.size() > 1) std::cout << " (every test on the avx2 and the baseline vector path)";
  std::cout << "\n";
  return failed == 0 ? 0 : 1;
}
