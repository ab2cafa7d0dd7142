// MCAR written out as the user guide states it, for the core tests: every key read
// from the literal ChaCha stream one block at a time, every exact selection a sort of
// (key, position) pairs. Also the random small tables the fast code is compared on,
// whose chosen columns come as float cells, flag bytes or nothing missing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "literal_chacha.hpp"
#include "velmora/core/cell_keys.hpp"
#include "velmora/core/hole_bits.hpp"
#include "velmora/core/mcar.hpp"
#include "velmora/core/rng.hpp"

namespace velmora::testing {

// key_q(p): words 2m and 2m + 1 of the stream, m = q * 2^59 + p.
inline std::uint64_t literal_key(const core::StreamKey& key, unsigned region, std::uint64_t p) {
  const std::uint64_t m = std::uint64_t{region} * core::kRegionPositions + p;
  const auto words = literal_words(key, 2 * m, 2);
  return std::uint64_t{words[0]} | (std::uint64_t{words[1]} << 32);
}

inline double literal_uniform(std::uint64_t key) { return static_cast<double>(key >> 11) * 0x1.0p-53; }

// A table's chosen columns, with missing[g][i] the truth the sources are made from.
struct McarTable {
  std::size_t rows = 0;
  std::uint64_t width = 0;
  std::vector<std::uint64_t> positions;
  std::vector<std::vector<bool>> missing;
  std::vector<double> cells;                      // rows x width, row-major (the float sources)
  std::vector<std::vector<unsigned char>> flags;  // per chosen column (the flag sources)
  std::vector<core::MissingSource::Kind> kinds;

  core::ChosenColumns chosen() const {
    core::ChosenColumns c;
    c.positions = positions;
    c.width = width;
    c.rows = rows;
    for (std::size_t g = 0; g < positions.size(); ++g) {
      core::MissingSource s;
      s.kind = kinds[g];
      if (s.kind == core::MissingSource::Kind::Float64) {
        s.data = reinterpret_cast<const unsigned char*>(cells.data() + positions[g]);
        s.stride = static_cast<std::ptrdiff_t>(width * sizeof(double));
      } else if (s.kind == core::MissingSource::Kind::Flag) {
        s.data = flags[g].data();
        s.stride = 1;
      }
      c.sources.push_back(s);
    }
    return c;
  }
  bool observed(std::size_t g, std::size_t i) const { return !missing[g][i]; }
};

// A random table: `rows` x width, chosen columns in random order, each missing with
// its own share (none for a source without missingness).
inline McarTable random_table(std::mt19937_64& gen, std::size_t rows, std::uint64_t width, std::size_t chosen) {
  McarTable t;
  t.rows = rows;
  t.width = width;
  std::vector<std::uint64_t> all(width);
  for (std::uint64_t j = 0; j < width; ++j) all[j] = j;
  std::shuffle(all.begin(), all.end(), gen);
  t.positions.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(chosen));
  t.cells.assign(rows * width, 0.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double& v : t.cells) v = unit(gen);
  for (std::size_t g = 0; g < chosen; ++g) {
    const auto kind = static_cast<core::MissingSource::Kind>(gen() % 3);
    const double share = kind == core::MissingSource::Kind::None ? 0.0 : std::vector<double>{0.0, 0.1, 0.5, 0.95}[gen() % 4];
    t.kinds.push_back(kind);
    t.missing.emplace_back(rows);
    t.flags.emplace_back(rows, 0);
    for (std::size_t i = 0; i < rows; ++i) {
      const bool miss = unit(gen) < share;
      t.missing[g][i] = miss;
      if (miss) t.flags[g][i] = static_cast<unsigned char>(1 + gen() % 255);
      if (miss && kind == core::MissingSource::Kind::Float64) t.cells[i * width + t.positions[g]] = std::nan("");
    }
  }
  return t;
}

// holes[g][i]: whether row i of chosen column g is a hole.
using Holes = std::vector<std::vector<bool>>;

inline Holes no_holes(const McarTable& t) { return Holes(t.positions.size(), std::vector<bool>(t.rows, false)); }

// Exact by cells: the counts[c] observed cells of lowest (key & mask, position) in
// each group (per column, or one of all chosen columns).
inline Holes literal_exact_cells(const McarTable& t, std::uint64_t seed, bool per_column,
                                 const std::vector<std::uint64_t>& counts,
                                 std::uint64_t mask = std::numeric_limits<std::uint64_t>::max()) {
  const auto key = core::Rng::from_seed(seed).key();
  Holes holes = no_holes(t);
  const std::size_t groups = per_column ? t.positions.size() : 1;
  for (std::size_t c = 0; c < groups; ++c) {
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> order;  // ((key, p), g)
    for (std::size_t g = 0; g < t.positions.size(); ++g) {
      if (per_column && g != c) continue;
      for (std::size_t i = 0; i < t.rows; ++i) {
        if (!t.observed(g, i)) continue;
        const std::uint64_t p = i * t.width + t.positions[g];
        order.push_back({{literal_key(key, core::kCellRegion, p) & mask, p}, g});
      }
    }
    std::sort(order.begin(), order.end());
    for (std::size_t n = 0; n < counts[c]; ++n) {
      const auto& [kp, g] = order[n];
      holes[g][static_cast<std::size_t>(kp.second / t.width)] = true;
    }
  }
  return holes;
}

inline Holes literal_bernoulli_cells(const McarTable& t, std::uint64_t seed, const std::vector<double>& rates) {
  const auto key = core::Rng::from_seed(seed).key();
  Holes holes = no_holes(t);
  for (std::size_t g = 0; g < t.positions.size(); ++g)
    for (std::size_t i = 0; i < t.rows; ++i)
      holes[g][i] = t.observed(g, i) &&
                    literal_uniform(literal_key(key, core::kCellRegion, i * t.width + t.positions[g])) < rates[g];
  return holes;
}

// The rows with an observed chosen cell.
inline std::vector<std::size_t> literal_eligible(const McarTable& t) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < t.rows; ++i)
    for (std::size_t g = 0; g < t.positions.size(); ++g)
      if (t.observed(g, i)) {
        rows.push_back(i);
        break;
      }
  return rows;
}

inline Holes holes_of_rows(const McarTable& t, const std::vector<std::size_t>& chosen) {
  Holes holes = no_holes(t);
  for (const std::size_t i : chosen)
    for (std::size_t g = 0; g < t.positions.size(); ++g) holes[g][i] = t.observed(g, i);
  return holes;
}

inline Holes literal_exact_rows(const McarTable& t, std::uint64_t seed, std::uint64_t count,
                                std::uint64_t mask = std::numeric_limits<std::uint64_t>::max()) {
  const auto key = core::Rng::from_seed(seed).key();
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  for (const std::size_t i : literal_eligible(t)) order.push_back({literal_key(key, core::kRowRegion, i) & mask, i});
  std::sort(order.begin(), order.end());
  std::vector<std::size_t> chosen;
  for (std::size_t n = 0; n < count; ++n) chosen.push_back(order[n].second);
  return holes_of_rows(t, chosen);
}

inline Holes literal_bernoulli_rows(const McarTable& t, std::uint64_t seed, double rate) {
  const auto key = core::Rng::from_seed(seed).key();
  std::vector<std::size_t> chosen;
  for (const std::size_t i : literal_eligible(t))
    if (literal_uniform(literal_key(key, core::kRowRegion, i)) < rate) chosen.push_back(i);
  return holes_of_rows(t, chosen);
}

// Bit rows for a table's chosen columns, filled with a pattern that each call must
// overwrite; and the holes they hold (padding bits must be 0).
struct BitBuffer {
  std::vector<unsigned char> bytes;
  core::BitRows rows;

  BitBuffer(std::size_t count, std::size_t table_rows)
      : bytes(count * core::bytes_for(table_rows), 0xA5), rows{bytes.data(), count, table_rows} {}

  Holes holes() const {
    Holes out(rows.count, std::vector<bool>(rows.rows));
    for (std::size_t g = 0; g < rows.count; ++g)
      for (std::size_t i = 0; i < rows.rows; ++i) out[g][i] = rows.bit(g, i);
    return out;
  }
  bool padding_clear() const {
    for (std::size_t g = 0; g < rows.count; ++g)
      for (std::size_t i = rows.rows; i < rows.bytes() * 8; ++i)
        if (rows.bit(g, i)) return false;
    return true;
  }
};

inline std::size_t count_holes(const Holes& holes) {
  std::size_t n = 0;
  for (const auto& column : holes) n += static_cast<std::size_t>(std::count(column.begin(), column.end(), true));
  return n;
}

}  // namespace velmora::testing
