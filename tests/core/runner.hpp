// What one run of core_tests does, read from its arguments: which registered tests
// (by substrings of their names), on which vector paths, or only the list of their
// names. Kept apart from main() so that the core tests can check the reading itself.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "velmora/core/simd.hpp"

namespace velmora::testing {

inline constexpr const char* kUsage =
    "usage: core_tests [--path avx2|baseline] [--list] [--] [FILTER...]\n"
    "  Runs the core tests whose names contain any FILTER (all without one) on every\n"
    "  vector path this CPU has, or on the one --path names; --list prints the names\n"
    "  instead. A FILTER that matches no test is an error (exit 2).\n";

struct Plan {
  bool help = false;
  bool list = false;
  bool filtered = false;                    // some FILTER was given
  bool path_chosen = false;                 // --path was given
  std::vector<core::Simd> paths;            // in the order they run
  std::vector<const Case*> cases;           // in the order they were registered
};

inline const char* path_name(core::Simd path) { return path == core::Simd::Avx2 ? "avx2" : "baseline"; }

// The plan for `args` (without the program's name) over `cases`, on a CPU whose
// widest path is `widest`; or the reason the arguments cannot be followed.
inline std::variant<Plan, std::string> read_plan(const std::vector<std::string>& args,
                                                 const std::vector<Case>& cases, core::Simd widest) {
  using core::Simd;
  Plan plan;
  std::vector<std::string> filters;
  bool options = true;  // until "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options || a.empty() || a[0] != '-') {
      filters.push_back(a);
    } else if (a == "--") {
      options = false;
    } else if (a == "-h" || a == "--help") {
      plan.help = true;
    } else if (a == "--list") {
      plan.list = true;
    } else if (a == "--path" || a.starts_with("--path=")) {
      std::string name;
      if (a != "--path") {
        name = a.substr(7);
      } else if (i + 1 < args.size()) {
        name = args[++i];
      }
      if (name != "avx2" && name != "baseline") return "--path needs avx2 or baseline, not '" + name + "'";
      const Simd path = name == "avx2" ? Simd::Avx2 : Simd::Baseline;
      if (path == Simd::Avx2 && widest != Simd::Avx2) return std::string("this CPU has no avx2 path");
      plan.paths.assign(1, path);
      plan.path_chosen = true;
    } else {
      return "unknown option " + a;
    }
  }
  if (!plan.path_chosen) {
    plan.paths.assign(1, widest);
    if (widest != Simd::Baseline) plan.paths.push_back(Simd::Baseline);
  }
  // Each filter must match: a misspelt one among several would otherwise pass unseen.
  std::vector<bool> used(filters.size(), false);
  for (const Case& c : cases) {
    bool wanted = filters.empty();
    for (std::size_t f = 0; f < filters.size(); ++f)
      if (std::string_view(c.name).find(filters[f]) != std::string_view::npos) wanted = used[f] = true;
    if (wanted) plan.cases.push_back(&c);
  }
  for (std::size_t f = 0; f < filters.size(); ++f)
    if (!used[f]) return "no test name contains '" + filters[f] + "' (see --list)";
  plan.filtered = !filters.empty();
  return plan;
}

}  // namespace velmora::testing
