// The four MCAR forms over the chosen columns of a table. The exact forms hand the
// selection (key_select.hpp) the caller's columns to read and count in its first pass,
// a sample of them to place its windows, the messages for counts above the observed
// cells, and the way to write the observed cells again after a miss; the Bernoulli
// forms decide every cell (or row) from its key in one pass; the row forms choose rows
// by the union of the columns' observed cells and keep the chosen rows' observed cells.
#include "velmora/core/mcar.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>

#include "velmora/core/key_pass.hpp"
#include "velmora/core/key_select.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/testing/select_limits.hpp"

namespace velmora::core {
namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

// The shortest digits that read back as the rate.
std::string shortest(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

Status check_rate(double rate, const std::string& what) {
  if (rate >= 0.0 && rate <= 1.0) return {};
  return Status::value_error(what + " is " + shortest(rate) + ", outside [0, 1]: give a rate from 0 to 1");
}

// Writes the union of the observed cells of every bit row of `cells` into `rows`
// (one bit row) and returns how many rows it holds.
std::uint64_t union_of_rows(const BitRows& cells, const BitRows& rows) {
  const std::size_t words = cells.words();
  const Work work = Work::saturating(std::uint64_t{cells.rows} * (cells.count + 1));
  const std::size_t stripes = stripe_count(words, work);
  std::vector<std::uint64_t> counts(stripes, 0);
  for_stripes(words, stripes, work, [&](std::size_t s, std::size_t begin, std::size_t end) {
    for (std::size_t w = begin; w < end; ++w) {
      std::uint64_t any = 0;
      for (std::size_t r = 0; r < cells.count; ++r) any |= cells.word(r, w);
      rows.set_word(0, w, any);
      counts[s] += static_cast<std::uint64_t>(std::popcount(any));
    }
  });
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts) total += c;
  return total;
}

// Keeps in every bit row of `cells` only the rows set in `rows`.
void keep_rows(const BitRows& cells, const BitRows& rows) {
  const std::size_t words = cells.words();
  const Work work = Work::saturating(std::uint64_t{cells.rows} * (cells.count + 1));
  for_stripes(words, stripe_count(words, work), work, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t w = begin; w < end; ++w) {
      const std::uint64_t chosen = rows.word(0, w);
      for (std::size_t r = 0; r < cells.count; ++r) cells.set_word(r, w, cells.word(r, w) & chosen);
    }
  });
}

std::size_t word_rows(std::size_t rows, std::size_t w) { return std::min(kWordRows, rows - w * kWordRows); }

// The cells of `word` whose uniform draw is below `rate`. That draw, (key >> 11) *
// 2^-53, is below the rate exactly when key >> 11 is below ceil(rate * 2^53) (both
// exact in floats), that is when the key is below that times 2^11: one comparison of
// integers, all 64 at once for a full word. A rate of 1 keeps every cell.
std::uint64_t drawn_below(std::uint64_t word, const WordKeys& keys, double rate) {
  const double steps = std::ceil(rate * 0x1.0p53);
  if (steps >= 0x1.0p53) return word;
  const std::uint64_t lo = static_cast<std::uint64_t>(steps) << 11;
  if (word == ~std::uint64_t{0}) {
    std::uint64_t inside = 0;
    return keys.tile.below(keys.column, lo, 0, inside);
  }
  std::uint64_t kept = 0;
  for_each_item(word, [&](unsigned j) { kept |= std::uint64_t{keys(j) < lo} << j; });
  return kept;
}

}  // namespace

Status check_positions(const ChosenColumns& table) {
  const std::size_t n = table.sources.size();
  if (table.positions.size() != n)
    return Status::value_error("positions: expected one position per source (" + str(n) + "), got " +
                               str(table.positions.size()));
  std::vector<std::uint64_t> sorted = table.positions;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t g = 0; g < n; ++g) {
    if (sorted[g] >= table.width)
      return Status::value_error("positions: column " + str(sorted[g]) + " is outside a table of width " +
                                 str(table.width) + "; give columns from 0 to width - 1");
    if (g > 0 && sorted[g] == sorted[g - 1])
      return Status::value_error("positions: column " + str(sorted[g]) + " is chosen twice; give each column once");
  }
  if (n > 0 && table.rows > 0 && std::uint64_t{table.rows} > kRegionPositions / table.width)
    return Status::value_error("the table has too many cells for MCAR's cell keys (rows * width above 2**59)");
  return {};
}

Status exact_cell_holes(const ChosenColumns& table, std::uint64_t seed, Grouping grouping,
                        const std::vector<std::uint64_t>& counts, const BitRows& holes, const SelectLimits& limits) {
  VELMORA_TRY(check_positions(table));
  const std::size_t n = table.sources.size();
  const bool per_column = grouping == Grouping::PerColumn;
  const std::size_t groups = per_column ? n : 1;
  if (counts.size() != groups)
    return Status::value_error("counts: expected " + str(groups) + (per_column ? " counts, one per chosen column" : " count") +
                               ", got " + str(counts.size()));
  KeyedItems items{holes, table.positions, table.width, kCellRegion, std::vector<std::uint32_t>(n, 0), groups};
  if (per_column)
    for (std::size_t g = 0; g < n; ++g) items.group[g] = static_cast<std::uint32_t>(g);
  const auto observed = [&](std::size_t r, std::size_t w) {
    return table.sources[r].observed_word(w * kWordRows, word_rows(table.rows, w));
  };
  const std::vector<ItemEstimate> estimates =
      estimate_items(holes.words(), groups, [&](std::size_t w, std::uint64_t* sizes) {
        for (std::size_t r = 0; r < n; ++r) sizes[items.group[r]] += static_cast<std::uint64_t>(std::popcount(observed(r, w)));
      });
  ItemAccess access;
  access.first = observed;
  access.restore = [&](const std::vector<char>& stale) {
    std::vector<char> which(n);
    for (std::size_t r = 0; r < n; ++r) which[r] = stale[items.group[r]];
    (void)mark_observed(table.sources, holes, which);
  };
  access.check = [&](const std::vector<std::uint64_t>& sizes) {
    for (std::size_t g = 0; g < groups; ++g)
      if (counts[g] > sizes[g])
        return Status::value_error(
            (per_column ? "counts: " + str(counts[g]) + " cells asked of chosen column " + str(g) + ", which has "
                        : "total: " + str(counts[g]) + " cells asked of the chosen columns, which have ") +
            str(sizes[g]) + " observed cells; ask for at most " + str(sizes[g]));
    return Status{};
  };
  return select_lowest(items, Rng::from_seed(seed).key(), counts, estimates, access, limits);
}

Status exact_cell_holes(const ChosenColumns& table, std::uint64_t seed, Grouping grouping,
                        const std::vector<std::uint64_t>& counts, const BitRows& holes) {
  return exact_cell_holes(table, seed, grouping, counts, holes, SelectLimits{});
}

Status bernoulli_cell_holes(const ChosenColumns& table, std::uint64_t seed, const std::vector<double>& rates,
                            const BitRows& holes) {
  VELMORA_TRY(check_positions(table));
  if (rates.size() != table.sources.size())
    return Status::value_error("rates: expected " + str(table.sources.size()) + " rates, one per chosen column, got " +
                               str(rates.size()));
  for (std::size_t g = 0; g < rates.size(); ++g) VELMORA_TRY(check_rate(rates[g], "rates: the rate of chosen column " + str(g)));
  const KeyLayout layout = KeyLayout::of(Rng::from_seed(seed).key(), kCellRegion, table.width, table.rows, table.positions);
  key_pass(
      layout, stripe_count(holes.words(), layout.work()),
      [&](std::size_t r, std::size_t w) {
        return table.sources[r].observed_word(w * kWordRows, word_rows(table.rows, w));
      },
      [&](std::size_t, std::size_t r, std::size_t w, std::uint64_t word, const WordKeys& keys) {
        holes.set_word(r, w, drawn_below(word, keys, rates[r]));
      });
  return {};
}

Status exact_row_holes(const ChosenColumns& table, std::uint64_t seed, std::uint64_t count, const BitRows& holes,
                       const SelectLimits& limits) {
  BulkVector<unsigned char> eligible_bytes(bytes_for(table.rows));
  const BitRows eligible{eligible_bytes.data(), 1, table.rows};
  const auto any_observed = [&](std::size_t w, bool write) {
    std::uint64_t any = 0;
    for (std::size_t g = 0; g < table.sources.size(); ++g) {
      const std::uint64_t word = table.sources[g].observed_word(w * kWordRows, word_rows(table.rows, w));
      if (write) holes.set_word(g, w, word);
      any |= word;
    }
    return any;
  };
  const std::vector<ItemEstimate> estimates = estimate_items(holes.words(), 1, [&](std::size_t w, std::uint64_t* rows) {
    *rows += static_cast<std::uint64_t>(std::popcount(any_observed(w, false)));
  });
  // The first pass writes each column's observed cells beside the rows' union, which
  // the chosen rows then keep, and from which the union is restored.
  ItemAccess access;
  access.first = [&](std::size_t, std::size_t w) { return any_observed(w, true); };
  access.restore = [&](const std::vector<char>&) { (void)union_of_rows(holes, eligible); };
  access.check = [&](const std::vector<std::uint64_t>& rows) {
    if (count <= rows[0]) return Status{};
    return Status::value_error("count: " + str(count) + " rows asked, and " + str(rows[0]) +
                               " rows have an observed cell in the chosen columns; ask for at most " + str(rows[0]));
  };
  const KeyedItems items{eligible, {0}, 1, kRowRegion, {0}, 1};
  VELMORA_TRY(select_lowest(items, Rng::from_seed(seed).key(), {count}, estimates, access, limits));
  keep_rows(holes, eligible);
  return {};
}

Status exact_row_holes(const ChosenColumns& table, std::uint64_t seed, std::uint64_t count, const BitRows& holes) {
  return exact_row_holes(table, seed, count, holes, SelectLimits{});
}

Status bernoulli_row_holes(const ChosenColumns& table, std::uint64_t seed, double rate, const BitRows& holes) {
  VELMORA_TRY(check_rate(rate, "rate"));
  const KeyLayout layout = KeyLayout::of(Rng::from_seed(seed).key(), kRowRegion, 1, table.rows, {0});
  // The one bit row of the pass is the rows' union, written beside the columns' own
  // observed cells; the chosen rows then keep theirs.
  key_pass(
      layout, stripe_count(holes.words(), Work::saturating(std::uint64_t{table.rows} * (holes.count + 8))),
      [&](std::size_t, std::size_t w) {
        std::uint64_t any = 0;
        for (std::size_t g = 0; g < table.sources.size(); ++g) {
          const std::uint64_t word = table.sources[g].observed_word(w * kWordRows, word_rows(table.rows, w));
          holes.set_word(g, w, word);
          any |= word;
        }
        return any;
      },
      [&](std::size_t, std::size_t, std::size_t w, std::uint64_t word, const WordKeys& keys) {
        const std::uint64_t chosen = drawn_below(word, keys, rate);
        for (std::size_t g = 0; g < table.sources.size(); ++g) holes.set_word(g, w, holes.word(g, w) & chosen);
      });
  return {};
}

}  // namespace velmora::core
