// select_ranks against a full sort: keys with long common prefixes and long runs of
// ties, with holding thresholds small enough that every counting level is used.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "velmora/core/rank_select.hpp"
#include "velmora/core/rng.hpp"

using velmora::core::Rng;
using velmora::core::select_ranks;

TEST("rank_select: the key of every rank equals the sorted keys'") {
  Rng rng = Rng::from_seed(31);
  // Keys that differ only below bit 48, 32 or 16 force two, three or four counting
  // levels; few distinct values make ties.
  const std::uint64_t prefixes[] = {0, 0x8000000000000000ULL, 0xABCDEF0123450000ULL, 0xFFFFFFFFFFFF0000ULL};
  const std::uint64_t spans[] = {~std::uint64_t{0}, (std::uint64_t{1} << 48) - 1, 0xFFFF, 7, 0};
  for (int round = 0; round < 330; ++round) {
    // Longer columns count more bits per pass (9 to 11 here), which do not divide 64:
    // the last digit is narrower.
    const std::size_t rows = 1 + rng.uniform_index(round < 300 ? 300 : 6000), cols = 1 + rng.uniform_index(4);
    std::vector<std::vector<std::uint64_t>> keys(cols);
    std::vector<std::vector<bool>> present(cols, std::vector<bool>(rows));
    for (std::size_t j = 0; j < cols; ++j) {
      const std::uint64_t prefix = prefixes[rng.uniform_index(4)], span = spans[rng.uniform_index(5)];
      for (std::size_t r = 0; r < rows; ++r) {
        present[j][r] = rng.uniform_index(5) != 0;
        const std::uint64_t k = prefix | (rng.next_u64() & span);
        keys[j].push_back(k);
      }
    }
    std::vector<std::size_t> ranks, held;
    std::vector<std::vector<std::uint64_t>> sorted(cols);
    std::vector<std::size_t> columns;  // the columns with at least one key
    for (std::size_t j = 0; j < cols; ++j) {
      for (std::size_t r = 0; r < rows; ++r)
        if (present[j][r]) sorted[j].push_back(keys[j][r]);
      if (sorted[j].empty()) continue;
      std::sort(sorted[j].begin(), sorted[j].end());
      columns.push_back(j);
      ranks.push_back(rng.uniform_index(static_cast<std::uint32_t>(sorted[j].size())));
      held.push_back(sorted[j].size());
    }
    const std::size_t collect_at = rng.uniform_index(4) == 0 ? 1000 : rng.uniform_index(4);
    const auto found = select_ranks(rows, ranks, held, collect_at, [&](std::size_t r, std::size_t i, std::uint64_t& k) {
      if (!present[columns[i]][r]) return false;
      k = keys[columns[i]][r];
      return true;
    });
    CHECK_EQ(found.size(), columns.size());
    for (std::size_t i = 0; i < columns.size() && i < found.size(); ++i) {
      const std::vector<std::uint64_t>& s = sorted[columns[i]];
      CHECK_EQ(found[i].key, s[ranks[i]]);
      CHECK_EQ(found[i].below, static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), s[ranks[i]]) - s.begin()));
    }
  }
}
