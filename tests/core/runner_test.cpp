// The reading of core_tests' arguments (runner.hpp) on a registry of its own: which
// tests and paths a run takes, and the arguments it must refuse rather than pass on
// fewer tests than asked.
#include <string>
#include <variant>
#include <vector>

#include "check.hpp"
#include "runner.hpp"

namespace {

using velmora::core::Simd;
using velmora::testing::Case;
using velmora::testing::Plan;
using velmora::testing::read_plan;

// Each name serves a row below: two share "b:" so that one filter can take several, and "-dash"
// begins like an option, so as a full name it only passes as a filter after "--". Plans hold
// pointers into this vector, so it has to outlive them. A name added here also changes `all` and
// may match filters meant for one test.
const std::vector<Case> kCases = {{"a: x", [] {}}, {"b: one", [] {}}, {"b: two", [] {}}, {"-dash", [] {}}};

// Joined in the plan's order, so one string comparison checks the choice, the order and that
// nothing is taken twice.
std::string names(const Plan& plan) {
  std::string out;
  for (const Case* c : plan.cases) out += (out.empty() ? "" : ", ") + std::string(c->name);
  return out;
}

std::string paths(const Plan& plan) {
  std::string out;
  for (const Simd p : plan.paths) out += (out.empty() ? "" : ", ") + std::string(velmora::testing::path_name(p));
  return out;
}

}  // namespace

TEST("runner: arguments choose the tests and the vector paths") {
  const std::string all = "a: x, b: one, b: two, -dash";
  // read_plan walks the registry and tries the filters on each name, not the reverse. So {"two",
  // "a:", "b: t"} gives "a: x" first, and "b: two", which two of the filters match, once.
  const struct {
    std::vector<std::string> args;
    Simd widest;
    std::string cases, paths;  // as the plan holds them
    bool list = false;
  } cases[] = {
      {{}, Simd::Avx2, all, "avx2, baseline"},
      {{}, Simd::Baseline, all, "baseline"},
      {{"--path", "baseline"}, Simd::Avx2, all, "baseline"},
      {{"--path=avx2"}, Simd::Avx2, all, "avx2"},
      {{"--path", "avx2", "--path", "baseline"}, Simd::Avx2, all, "baseline"},  // the last one counts
      {{"b:"}, Simd::Avx2, "b: one, b: two", "avx2, baseline"},
      {{"two", "a:", "b: t"}, Simd::Baseline, "a: x, b: two", "baseline"},  // registry order, each once
      {{"x", "--path", "baseline", "one"}, Simd::Avx2, "a: x, b: one", "baseline"},
      {{"--", "-dash"}, Simd::Baseline, "-dash", "baseline"},
      {{"--list", "b:"}, Simd::Avx2, "b: one, b: two", "avx2, baseline", true},
  };
  for (const auto& c : cases) {
    const auto read = read_plan(c.args, kCases, c.widest);
    // A refusal fails the check with its reason in the message; the row ends there because
    // std::get<Plan> would throw on a string.
    if (const auto* reason = std::get_if<std::string>(&read)) {
      CHECK_EQ(*reason, std::string("a plan"));
      continue;
    }
    const Plan& plan = std::get<Plan>(read);
    CHECK_EQ(names(plan), c.cases);
    CHECK_EQ(paths(plan), c.paths);
    CHECK_EQ(plan.list, c.list);
    CHECK(!plan.help);
  }
  // Help comes back as a flag on an ordinary plan, not as a refusal, even with a filter beside it.
  const auto help = read_plan({"b:", "-h"}, kCases, Simd::Avx2);
  CHECK(std::holds_alternative<Plan>(help) && std::get<Plan>(help).help);
}

TEST("runner: arguments that cannot be followed are refused with the reason") {
  // One matching filter does not excuse another ("b:" with "b: three"), nor does --list. A
  // trailing --path has no value to read, so its reason quotes an empty name.
  const struct {
    std::vector<std::string> args;
    Simd widest;
    std::string reason;
  } cases[] = {
      {{"nothing"}, Simd::Avx2, "no test name contains 'nothing' (see --list)"},
      {{"b:", "b: three"}, Simd::Avx2, "no test name contains 'b: three' (see --list)"},
      {{"--list", "zz"}, Simd::Avx2, "no test name contains 'zz' (see --list)"},
      {{"--path", "avx2"}, Simd::Baseline, "this CPU has no avx2 path"},
      {{"--path"}, Simd::Avx2, "--path needs avx2 or baseline, not ''"},
      {{"--path", "sse2"}, Simd::Avx2, "--path needs avx2 or baseline, not 'sse2'"},
      {{"--path=AVX2"}, Simd::Avx2, "--path needs avx2 or baseline, not 'AVX2'"},
      {{"-dash"}, Simd::Avx2, "unknown option -dash"},
      {{"--filter", "a:"}, Simd::Avx2, "unknown option --filter"},
  };
  for (const auto& c : cases) {
    const auto read = read_plan(c.args, kCases, c.widest);
    const auto* reason = std::get_if<std::string>(&read);
    // Arguments wrongly accepted show up as "a plan" against the expected reason.
    CHECK_EQ(reason ? *reason : std::string("a plan"), c.reason);
  }
}
