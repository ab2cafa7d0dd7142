// The observed cells of the chosen columns: counted, or written as bits, 64 rows of
// every column at a time, so that the cells of a row-major table are read in the
// order they lie in memory.
#include "velmora/core/hole_bits.hpp"

#include <bit>

#include "velmora/core/stripes.hpp"

namespace velmora::core {
namespace {

// Calls f(r, w, word) for the observed word w of every listed source r; sums the
// observed cells of each source.
template <class F>
std::vector<std::uint64_t> observe(const std::vector<MissingSource>& sources, std::size_t rows,
                                   const std::vector<char>& which, F&& f) {
  const std::size_t n = sources.size(), words = words_for(rows);
  const Work work = Work::saturating(std::uint64_t{rows} * n);
  const std::size_t stripes = stripe_count(words, work);
  std::vector<std::vector<std::uint64_t>> counts(stripes, std::vector<std::uint64_t>(n, 0));
  for_stripes(words, stripes, work, [&](std::size_t s, std::size_t begin, std::size_t end) {
    std::uint64_t* mine = counts[s].data();
    for (std::size_t w = begin; w < end; ++w) {
      const std::size_t first = w * kWordRows, take = std::min(kWordRows, rows - first);
      for (std::size_t r = 0; r < n; ++r) {
        if (!which.empty() && !which[r]) continue;
        const std::uint64_t word = sources[r].observed_word(first, take);
        mine[r] += static_cast<std::uint64_t>(std::popcount(word));
        f(r, w, word);
      }
    }
  });
  std::vector<std::uint64_t> total(n, 0);
  for (const auto& c : counts)
    for (std::size_t r = 0; r < n; ++r) total[r] += c[r];
  return total;
}

}  // namespace

std::vector<std::uint64_t> count_observed(const std::vector<MissingSource>& sources, std::size_t rows) {
  return observe(sources, rows, {}, [](std::size_t, std::size_t, std::uint64_t) {});
}

std::vector<std::uint64_t> mark_observed(const std::vector<MissingSource>& sources, const BitRows& bits,
                                         const std::vector<char>& which) {
  return observe(sources, bits.rows, which,
                 [&](std::size_t r, std::size_t w, std::uint64_t word) { bits.set_word(r, w, word); });
}

}  // namespace velmora::core
