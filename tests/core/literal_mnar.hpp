// The MNAR call written out as a plain, literal loop (every pass rescans its columns,
// blocks are tested cell by cell against the protected list, blobs live in ordered
// sets and search their rings cell by cell), and the helpers that run it and the
// fast call side by side, for the value-mode tests (mnar_test.cpp) and the pattern
// tests (patterns_test.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "generator_runs.hpp"
#include "velmora/core/decimal.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/mnar.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/rng.hpp"

namespace velmora::testing {

using namespace ::velmora::core;

// ---------------------------------------------------------------- the literal call

struct Stalled {};  // the literal blob gave up; such cases are left out of the comparison

// The value passes: every pass rescans its columns.
struct LiteralValues {
  DataMatrix& m;
  Rng& rng;
  const ProtectedColumns& prot;

  // Scans the column from the top for the row that wins under the ordering, and returns nothing
  // when every cell is missing or protected. How a tie falls is left to replaces, which sees the
  // earlier row as the current best.
  std::optional<std::size_t> select_row(std::size_t c, Ordering o, double s) const {
    std::optional<std::size_t> best;
    for (std::size_t r = 0; r < m.rows; ++r) {
      const double v = m.at(r, c);
      if (std::isnan(v) || prot[r] == c) continue;
      if (!best || replaces(o, m.at(*best, c), v, s)) best = r;
    }
    return best;
  }

  // Drops at most one cell per column in each pass until n are gone. The caller must have checked
  // that n eligible cells exist, or the loop would go on forever with empty masks. dists is read
  // only for Nearest.
  Status value(Ordering o, const std::vector<Gauss>& dists, std::uint32_t n) {
    std::uint32_t dropped = 0;
    while (dropped < n) {
      const std::uint32_t rem = n - dropped;
      std::vector<std::size_t> cols;
      // Fewer cells owed than columns: a reservoir picks rem distinct columns. With rem 2 of 4,
      // cols starts as {0, 1}; e = 2 drawing j = 1 gives {0, 2}, and e = 3 drawing j = 3 changes
      // nothing. Each e costs one draw whether or not it gets in, so the generator advances by a
      // fixed number of calls.
      if (rem < m.cols) {
        for (std::size_t i = 0; i < rem; ++i) cols.push_back(i);
        for (std::size_t e = rem; e < m.cols; ++e) {
          const std::uint32_t j = rng.uniform_index(static_cast<std::uint32_t>(e + 1));
          if (j < rem) cols[j] = e;
        }
      } else {
        for (std::size_t c = 0; c < m.cols; ++c) cols.push_back(c);
      }
      // Max and Min use no sample and draw nothing; the zeros only fill the argument. For Nearest
      // the samples are drawn after the columns are chosen, and that order decides which random
      // numbers each step gets.
      std::vector<double> samples(cols.size(), 0.0);
      if (o == Ordering::Nearest) samples = get_samples(cols, dists, rng);
      Mask mask;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (std::isnan(samples[i])) fault("Sample is nan");
        // A column with no eligible cell adds nothing, so a pass may drop fewer cells than it has
        // columns; the next pass then works from the new remainder.
        if (const auto r = select_row(cols[i], o, samples[i])) mask.push_back({*r, cols[i]});
      }
      dropped += static_cast<std::uint32_t>(remove(m, mask));
    }
    return {};
  }
};

// The pattern passes: blocks tested cell by cell against the protected list, blobs
// that search their rings cell by cell.
struct LiteralPatterns {
  DataMatrix& m;
  Rng& rng;
  const ProtectedColumns& prot;
  // Must be at least 1: the count is 0 right after a cell is added, so a limit of 0 would throw on
  // the first success.
  std::uint64_t blob_idle_limit;
  std::uint64_t block_draw_limit = std::numeric_limits<std::uint64_t>::max();

  // The pass's block, or nothing after block_draw_limit candidate draws.
  std::optional<Mask> block_pass(const BlockMode& mode, std::uint32_t rem) {
    std::uint32_t wcap = saturate_u32(static_cast<double>(m.cols) * mode.max_width);
    std::uint32_t hcap = saturate_u32(static_cast<double>(m.rows) * mode.max_height);
    for (std::uint64_t draws = 0;;) {
      // The height cap falls before each round of draws, the width cap only after a rejection.
      // Caps of 3 wide and 5 high are thus tried as 3 by 4, then 2 by 3, then 1 by 2.
      --hcap;
      std::size_t x0, y0, w, h;
      do {
        // Candidates that are too large count towards the limit as well as those rejected later.
        if (draws++ == block_draw_limit) return std::nullopt;
        x0 = rng.uniform_index(static_cast<std::uint32_t>(m.cols));
        y0 = rng.uniform_index(static_cast<std::uint32_t>(m.rows));
        // The range for the width depends on x0, and that for the height on y0, so both corners
        // are drawn first. With 10 columns, x0 = 8 and a cap of 3, the width is 1 or 2. A cap of 0
        // still leaves a width of 1.
        std::size_t bw = std::min<std::size_t>(m.cols - x0, wcap);
        w = 1 + rng.uniform_index(static_cast<std::uint32_t>(bw == 0 ? 1 : bw));
        std::size_t bh = std::min<std::size_t>(m.rows - y0, hcap);
        h = 1 + rng.uniform_index(static_cast<std::uint32_t>(bh == 0 ? 1 : bh));
      } while (w * h > rem);
      bool rejected = false;
      // Each row has one protected column, so a block is refused when, in any row it spans, that
      // column lies within its width.
      for (std::size_t r = 0; r < m.rows; ++r)
        rejected |= y0 <= r && r < y0 + h && x0 <= prot[r] && prot[r] < x0 + w;
      // The cells are numbered row by row: with w = 3, i = 4 is row y0 + 1, column x0 + 1. One
      // missing cell is enough to refuse the block.
      for (std::size_t i = 0; i < w * h; ++i) rejected |= std::isnan(m.at(y0 + i / w, x0 + i % w));
      if (!rejected) {
        Mask mask;
        for (std::size_t i = 0; i < w * h; ++i) mask.push_back({y0 + i / w, x0 + i % w});
        return mask;
      }
      --wcap;
    }
  }

  // The blob's cells in the order they were added; membership through a cell grid.
  std::vector<std::pair<std::size_t, std::size_t>> blob(std::uint32_t cc, std::uint32_t cr, std::uint32_t size,
                                                        std::uint64_t seed) const {
    // The blob draws from a generator of its own, so the number of tries it needs does not move
    // the call's generator, which gave only the seed.
    Rng g = Rng::from_seed(seed);
    // The spread follows the table's shape: 20 columns and 100 rows give scales of 1 column and 25
    // rows around the centre.
    const Gauss cd{static_cast<double>(cc), 0.05 * static_cast<double>(m.cols)};
    const Gauss rd{static_cast<double>(cr), 0.25 * static_cast<double>(m.rows)};
    std::vector<std::pair<std::size_t, std::size_t>> set;
    std::vector<char> in(m.rows * m.cols, 0);
    const auto add = [&](std::size_t r, std::size_t c) {
      in[r * m.cols + c] = 1;
      set.push_back({r, c});
    };
    std::uint64_t idle = 0;
    while (set.size() < size) {
      // The column is drawn before the row, and samples past the last index are pulled back to it.
      const std::size_t col = std::min<std::size_t>(saturate_u32(cd.sample(g)), m.cols - 1);
      const std::size_t row = std::min<std::size_t>(saturate_u32(rd.sample(g)), m.rows - 1);
      const std::size_t before = set.size();
      if (prot[row] != col && !std::isnan(m.at(row, col))) {
        if (!in[row * m.cols + col]) {
          add(row, col);
        } else {
          // The drawn cell is taken already, so search square rings around it, nearest first. d =
          // 0 is the cell itself, and d stays below the number of columns, so in a tall table rows
          // farther off are not reached.
          for (std::size_t d = 0; d < m.cols && set.size() == before; ++d) {
            const std::size_t r_lo = row >= d ? row - d : 0, r_hi = std::min(row + d, m.rows - 1);
            const std::size_t c_lo = col >= d ? col - d : 0, c_hi = std::min(col + d, m.cols - 1);
            for (std::size_t r = r_lo; r <= r_hi && set.size() == before; ++r) {
              const bool edge = r == r_lo || r == r_hi;
              // The top and bottom rows of a ring are walked whole; in the others the step jumps
              // from c_lo straight to c_hi. With columns 2 to 6 a middle row visits 2 and 6 only.
              // Where the table's edge clips the ring, cells of inner rings come up again, but
              // those are already in the blob or protected.
              for (std::size_t c = c_lo; c <= c_hi; c = edge || c == c_hi ? c + 1 : c_hi) {
                // Only protection and membership are tested here, not NaN, so a cell that is
                // already missing can join the blob and counts towards its size.
                if (prot[r] == c) continue;
                if (!in[r * m.cols + c]) {
                  add(r, c);
                  break;
                }
              }
            }
          }
        }
      }
      // Counts the draws in a row that added nothing; a blob whose surroundings are full would
      // otherwise loop forever.
      idle = set.size() == before ? idle + 1 : 0;
      if (idle == blob_idle_limit) throw Stalled{};
    }
    return set;
  }

  Status pattern(const Mode& mode, std::uint32_t n) {
    std::size_t observed = 0;
    for (std::size_t r = 0; r < m.rows; ++r)
      for (std::size_t c = 0; c < m.cols; ++c) observed += !std::isnan(m.at(r, c)) && prot[r] != c;
    // Only blocks are checked against the observed cells. Blobs need at least one blob instead,
    // since with none each pass would have an empty mask and never end.
    if (const auto* blob_mode = std::get_if<BlobMode>(&mode)) {
      if (blob_mode->n_blobs == 0) return Status::value_error("no blobs");
    } else if (n > observed) {
      return cannot_drop(n, observed);
    }
    std::uint64_t dropped = 0;
    while (dropped < n) {
      const std::uint32_t rem = static_cast<std::uint32_t>(n - dropped);
      Mask mask;
      if (const auto* block = std::get_if<BlockMode>(&mode)) {
        std::optional<Mask> placed = block_pass(*block, rem);
        if (!placed)
          return Status::runtime_error("BLOCK pattern: no block could be placed after " +
                                       std::to_string(block_draw_limit) + " candidate draws in one pass (" +
                                       std::to_string(rem) + " cells still to drop)");
        mask = std::move(*placed);
      } else {
        const std::uint32_t nb = std::get<BlobMode>(mode).n_blobs;
        std::vector<std::uint32_t> cc, cr, size;
        std::vector<std::uint64_t> seed;
        std::uint32_t left = rem;
        for (std::uint32_t i = 0; i < nb; ++i) {
          cc.push_back(rng.uniform_index(static_cast<std::uint32_t>(m.cols)));
          cr.push_back(rng.uniform_index(static_cast<std::uint32_t>(m.rows)));
          // The last blob takes what is left. For 10 cells and 3 blobs, draws of 6 and 3 leave 1
          // for the third. Once left is 0 the bound stays at 1, so a size can exceed left, and the
          // next line keeps the subtraction from wrapping.
          size.push_back(i + 1 == nb ? left : rng.uniform_inclusive(std::max<std::uint32_t>(left, 1)));
          left = size.back() > left ? 0 : left - size.back();
          seed.push_back(rng.next_u64());
        }
        // With one protected cell per row, rows * (cols - 1) is all that a blob could ever hold.
        // The check comes after every blob's draws, so the generator has moved equally far when it
        // fails.
        for (std::uint32_t s : size)
          if (s > m.rows * (m.cols - 1)) return Status::runtime_error("too large");
        // The blobs are grown on the same table without knowing of each other, so the mask can
        // name a cell twice. The count that remove returns decides whether another pass follows.
        for (std::uint32_t i = 0; i < nb; ++i)
          for (const auto& [r, c] : blob(cc[i], cr[i], size[i], seed[i])) mask.push_back({r, c});
      }
      dropped += remove(m, mask);
    }
    return {};
  }
};

// The MNAR call written out step by step, slow on purpose; throws Stalled when a blob
// draws `blob_idle_limit` times in a row without adding a cell.
inline Status literal_mnar(const Mode& mode, double cap, Rng& rng, DataMatrix& m, double rate, const Warn& warn,
                           std::uint64_t blob_idle_limit) {
  // A cap of 0.8 over 4 columns allows a rate of at most 0.6; a single column allows none.
  const double limit = cap - cap / static_cast<double>(m.cols);
  if (rate > limit) {
    warn("Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: " + decimal(limit));
    rate = limit;
  }
  const std::uint32_t cells = static_cast<std::uint32_t>(m.rows) * static_cast<std::uint32_t>(m.cols);
  // Part cells round up: 10 cells at a rate of 0.25 want 3.
  const double want = std::ceil(static_cast<double>(cells) * rate);
  const std::uint32_t n = saturate_u32(want);
  std::vector<Gauss> dists;
  // Taken once from the table before anything is dropped, and kept for all passes.
  if (const auto* gm = std::get_if<GmMode>(&mode)) dists = get_distribution(gm->mean, gm->var, m);
  const ProtectedColumns prot = fix({m.rows, m.cols}, rng, mode);
  if (std::holds_alternative<BlockMode>(mode) || std::holds_alternative<BlobMode>(mode)) {
    // This return stands after fix, so a call with nothing to drop still advances the generator by
    // the protected columns' draws.
    if (n == 0) return {};
    return LiteralPatterns{m, rng, prot, blob_idle_limit}.pattern(mode, n);
  }
  std::size_t observed = 0;
  for (std::size_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < m.cols; ++c) observed += !std::isnan(m.at(r, c)) && prot[r] != c;
  // LiteralValues::value relies on this check to come to an end.
  if (n > observed) return cannot_drop(n, observed);
  const Ordering o = std::holds_alternative<GmMode>(mode)    ? Ordering::Nearest
                     : std::holds_alternative<MaxMode>(mode) ? Ordering::Max
                                                             : Ordering::Min;
  return LiteralValues{m, rng, prot}.value(o, dists, n);
}

// ---------------------------------------------------------------- running both

// `late`: the call gets the cells to copy from, as the binding hands over a float64
// array, and makes the table itself.
inline Outcome run_fast(const Mode& mode, double cap, std::uint64_t seed, DataMatrix m, double rate, bool late = false) {
  return capture(seed, std::move(m), [&](Rng& rng, DataMatrix& t, const Warn& warn) {
    if (!late) return mnar_drop(mode, cap, rng, t, rate, warn);
    return late_copy(t, [&](DataMatrix& made, const double* from) {
      return mnar_drop(mode, cap, rng, made, rate, warn, from);
    });
  });
}

// Nothing when the literal loop gave up on a stalled blob.
inline std::optional<Outcome> run_literal(const Mode& mode, double cap, std::uint64_t seed, DataMatrix m, double rate) {
  try {
    return capture(seed, std::move(m), [&](Rng& rng, DataMatrix& t, const Warn& warn) {
      // 20000 fruitless draws in a row end a blob. The partly changed table is lost with the
      // exception, so no outcome is left to compare.
      return literal_mnar(mode, cap, rng, t, rate, warn, 20000);
    });
  } catch (const Stalled&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- one call, by hand

struct Call {
  Status status;
  DataMatrix m;
  std::vector<std::string> warned;
};

inline Call call(const Mode& mode, DataMatrix m, double rate, std::uint64_t seed = 1, double cap = 0.8) {
  Rng rng = Rng::from_seed(seed);
  std::vector<std::string> warned;
  Status st = mnar_drop(mode, cap, rng, m, rate, [&](const std::string& w) { warned.push_back(w); });
  return {std::move(st), std::move(m), std::move(warned)};
}

// literal_mnar draws nothing before fix, so a fresh generator with the call's seed gives the same
// protected columns.
inline ProtectedColumns protected_of(const Mode& mode, std::size_t rows, std::size_t cols, std::uint64_t seed) {
  Rng rng = Rng::from_seed(seed);
  return fix({rows, cols}, rng, mode);
}

// Includes the cells that were missing before the call, so a test on such a table must subtract
// them.
inline std::size_t count_nan(const DataMatrix& m) {
  return static_cast<std::size_t>(std::count_if(m.cells.begin(), m.cells.end(), [](double v) { return std::isnan(v); }));
}

}  // namespace velmora::testing
