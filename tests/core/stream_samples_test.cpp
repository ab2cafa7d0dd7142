// GM selections that read their samples at their places in the stream: the rows that
// take_stream_samples chooses against a generator moved to each sample's words and a
// selector asked one sample at a time, in batches and beyond, and where it stops at a
// NaN sample.
#include "velmora/core/stream_samples.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "check.hpp"
#include "velmora/core/gauss.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/selector.hpp"

namespace {

using velmora::core::Gauss;
using velmora::core::kNoNanSample;
using velmora::core::Ordering;
using velmora::core::Rng;
using velmora::core::RowSelector;

const double kInf = std::numeric_limits<double>::infinity();

// Line `line` of `lines` from word `base` on: its sample j sits at base + 4 (j lines + line).
struct Line {
  std::uint64_t base;
  std::uint64_t lines, line;
  std::uint64_t first() const { return base + 4 * line; }
  std::uint64_t stride() const { return 4 * lines; }
};

// Sample j of the line, drawn by a generator moved to its words.
double literal_sample(const Rng& rng, const Line& l, const Gauss& g, std::size_t j) {
  Rng at = rng;
  at.seek_word(l.first() + j * l.stride());
  return g.sample(at);
}

// A Nearest selector over `rows` rows holding small integers (long ties), every third
// row left out.
RowSelector selector(Rng& values, std::size_t rows) {
  std::vector<std::uint32_t> eligible;
  std::vector<double> v;
  for (std::size_t r = 0; r < rows; ++r)
    if (r % 3 != 1) {
      eligible.push_back(static_cast<std::uint32_t>(r));
      v.push_back(static_cast<double>(values.uniform_index(static_cast<std::uint32_t>(rows / 8 + 1))));
    }
  return RowSelector(Ordering::Nearest, rows, std::move(eligible), v);
}

}  // namespace

TEST("stream_samples: the rows chosen are those of the samples at their places, one at a time") {
  // Short lines; a line longer than a batch (2^14 samples); more samples than live rows.
  const struct {
    std::size_t rows, take, read;
    Line line;
  } cases[] = {
      {40, 20, 20, {0, 1, 0}},
      {40, 20, 26, {37, 5, 3}},
      {60000, 39000, 39500, {1000, 3, 2}},
      {12, 30, 30, {16, 2, 1}},
  };
  Rng values = Rng::from_seed(4);
  for (const auto& c : cases) {
    const Rng rng = Rng::from_seed(c.rows + c.take);
    const Gauss g{static_cast<double>(c.rows) / 16, static_cast<double>(c.rows) / 40};
    CHECK(!velmora::core::u1_redrawn(rng, c.line.base, c.read * c.line.lines));
    RowSelector fast = selector(values, c.rows), slow = fast;
    std::vector<std::uint32_t> got;
    const std::size_t nan_at = velmora::core::take_stream_samples(
        rng, c.line.first(), c.line.stride(), g, c.take, c.read, fast,
        [&](const std::uint32_t* rows, std::size_t n) { got.insert(got.end(), rows, rows + n); });
    CHECK_EQ(nan_at, kNoNanSample);
    std::vector<std::uint32_t> want;
    for (std::size_t j = 0; j < c.take; ++j) {
      const auto row = slow.select(literal_sample(rng, c.line, g, j));
      want.push_back(row ? static_cast<std::uint32_t>(*row) : RowSelector::kNone);
      if (row) slow.erase(*row);
    }
    CHECK(got == want);
    CHECK_EQ(fast.live_count(), slow.live_count());
  }
}

TEST("stream_samples: a NaN sample stops the line at its place, taken or only read") {
  // Mean and scale +inf: a sample whose cosine is negative is inf - inf, NaN.
  const Gauss g{kInf, kInf};
  const Rng rng = Rng::from_seed(21);
  const Line line{64, 4, 1};
  std::size_t want = 0;
  while (!std::isnan(literal_sample(rng, line, g, want))) ++want;
  for (const std::size_t take : {std::size_t{0}, want, want + 1, std::size_t{100}}) {
    Rng values = Rng::from_seed(9);
    RowSelector sel = selector(values, 50);
    std::size_t chosen = 0;
    const std::size_t got = velmora::core::take_stream_samples(rng, line.first(), line.stride(), g, take, 100, sel,
                                                              [&](const std::uint32_t*, std::size_t n) { chosen += n; });
    CHECK_EQ(got, want);
    CHECK_EQ(chosen, std::size_t{0});  // the NaN sits in the first batch: nothing of it is taken
  }
}
