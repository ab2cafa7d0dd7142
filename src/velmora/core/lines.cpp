// The parts of the lines' toolkit that are not templates: the value modes' ordering,
// the NaN-sample fault, the full rounds, and the switch to GM one line at a time.
#include "velmora/core/lines.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <variant>

#include "velmora/core/status.hpp"

namespace velmora::core {
namespace {

// GM takes its lines one by one from this many cells on (tests lower it).
std::atomic<std::size_t> gm_by_line_cells{std::size_t{1} << 18};

}  // namespace

Ordering ordering_of(const Mode& mode) {
  if (std::holds_alternative<GmMode>(mode)) return Ordering::Nearest;
  if (std::holds_alternative<MaxMode>(mode)) return Ordering::Max;
  if (std::holds_alternative<MinMode>(mode)) return Ordering::Min;
  fault(std::string("Cmp function required for this mode: [") + variant_name(mode) + "]");
}

void nan_sample() { fault("Sample is nan"); }

FullRounds full_rounds(const std::vector<std::size_t>& counts, std::uint64_t total) {
  const std::size_t n = counts.size();
  std::vector<std::size_t> sorted = counts;
  std::sort(sorted.begin(), sorted.end());
  FullRounds out;
  out.owed = total;
  // Round i takes a cell from every line with more than i eligible cells.
  std::size_t exhausted = 0;
  while (out.owed >= n) {
    while (exhausted < n && sorted[exhausted] <= out.rounds) ++exhausted;
    out.stalled = exhausted == n;
    if (out.stalled) break;
    out.owed -= n - exhausted;
    ++out.rounds;
  }
  return out;
}

bool gm_by_line(std::size_t cells) noexcept { return cells >= gm_by_line_cells.load(std::memory_order_relaxed); }

std::size_t gm_by_line_from(std::size_t cells) noexcept {
  return gm_by_line_cells.exchange(cells, std::memory_order_relaxed);
}

}  // namespace velmora::core
