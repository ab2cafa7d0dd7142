// RowSelector against the plain row scan: random columns full of ties, NaN of both
// signs and payloads, signed zeros, infinities and values whose squares overflow,
// under random deletions and values turning NaN.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "check.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/selector.hpp"

namespace {

using velmora::core::Ordering;
using velmora::core::RowSelector;

double bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// The literal selection: first eligible row is the best, a later one replaces it only
// when the ordering says so.
std::optional<std::size_t> scan(Ordering o, const std::vector<double>& values,
                                const std::vector<bool>& eligible, double sample) {
  std::optional<std::size_t> best;
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (!eligible[r]) continue;
    if (!best || velmora::core::replaces(o, values[*best], values[r], sample)) best = r;
  }
  return best;
}

const double kInf = std::numeric_limits<double>::infinity();

// Value pools: a few distinct values make ties likely; specials cover totalOrder corners.
const std::vector<double> kSpecials = {
    0.0, -0.0, 1.0, -1.0, 2.0, 3.0, 0.5, 1e308, -1e308, 1e200, -1e200, 1e160, 5e-324, -5e-324,
    kInf, -kInf, bits(0x7FF8000000000000ULL), bits(0x7FF8000000000001ULL), bits(0xFFF8000000000000ULL),
    bits(0xFFF8000000000001ULL), bits(0x7FF0000000000001ULL), bits(0xFFF0000000000001ULL), 1e20, -1e20};

struct Profile {
  const char* name;
  double special_share;  // share of values from kSpecials
  int distinct;          // small integers otherwise drawn from [-distinct, distinct]
};

double draw_value(std::mt19937_64& gen, const Profile& p) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (u(gen) < p.special_share) return kSpecials[gen() % kSpecials.size()];
  if (p.distinct > 0) return static_cast<double>(static_cast<int>(gen() % (2 * p.distinct + 1)) - p.distinct);
  return std::ldexp(u(gen) - 0.5, static_cast<int>(gen() % 40) - 20);
}

double draw_sample(std::mt19937_64& gen, const Profile& p) {
  for (;;) {
    double s = draw_value(gen, p);
    if (gen() % 4 == 0) s += 0.5;  // midpoints give symmetric ties
    if (!std::isnan(s)) return s;
  }
}

void run_profile(const Profile& p, Ordering o, unsigned seed) {
  std::mt19937_64 gen(seed);
  for (int round = 0; round < 60; ++round) {
    const std::size_t rows = 1 + gen() % (round % 3 == 0 ? 700 : 90);
    std::vector<double> values(rows);
    std::vector<bool> eligible(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      values[r] = draw_value(gen, p);
      eligible[r] = gen() % 5 != 0;
    }
    auto sel = RowSelector::build(o, rows, [&](std::size_t r) { return static_cast<bool>(eligible[r]); },
                                  [&](std::size_t r) { return values[r]; });
    for (std::size_t step = 0; step < rows + 20; ++step) {
      const double s = draw_sample(gen, p);
      const auto want = scan(o, values, eligible, s);
      const auto got = sel.select(s);
      CHECK(want == got);
      if (want != got) {
        std::cerr << "profile " << p.name << " ordering " << static_cast<int>(o) << " seed " << seed
                  << " round " << round << " sample " << s << "\n";
        return;
      }
      const auto action = gen() % 5;
      const std::size_t r = gen() % rows;
      if (action == 0 && want) {  // the usual step: the chosen row leaves
        sel.erase(*want);
        eligible[*want] = false;
      } else if (action == 1) {
        sel.erase(r);
        eligible[r] = false;
      } else if (action == 2 && eligible[r]) {
        sel.set_value_nan(r);
        values[r] = bits(0x7FF8000000000000ULL);
      } else if (action == 3) {  // a batched step: select, erase, then a value turns NaN
        const std::uint32_t nan_row = gen() % 2 ? static_cast<std::uint32_t>(r) : RowSelector::kNone;
        std::uint32_t chosen = 0;
        sel.run(1, &s, 1, &nan_row, &chosen);
        CHECK_EQ(chosen, want ? static_cast<std::uint32_t>(*want) : RowSelector::kNone);
        if (want) eligible[*want] = false;
        if (nan_row != RowSelector::kNone && eligible[r]) values[r] = bits(0x7FF8000000000000ULL);
      }
      std::size_t live = 0;
      for (std::size_t q = 0; q < rows; ++q) live += eligible[q];
      CHECK_EQ(sel.live_count(), live);
      CHECK_EQ(sel.contains(r), static_cast<bool>(eligible[r]));
    }
  }
}

const Profile kProfiles[] = {
    {"few distinct", 0.0, 3},
    {"many distinct", 0.0, 0},
    {"specials", 0.6, 2},
    {"only specials", 1.0, 0},
    {"some specials", 0.1, 50},
};

TEST("selector matches the row scan on random columns") {
  unsigned seed = 1;
  for (const auto& p : kProfiles)
    for (const Ordering o : {Ordering::Max, Ordering::Min, Ordering::Nearest}) run_profile(p, o, seed++);
}

TEST("selector cases with known answers") {
  struct Case {
    std::vector<double> values;
    Ordering ordering;
    double sample;
    std::size_t row;
  };
  const Case cases[] = {
      {{5, 9, 9, 1}, Ordering::Max, 0, 1},
      {{5, 9, 9, 1}, Ordering::Min, 0, 3},
      {{5, 9, 9, 1}, Ordering::Nearest, 8.9, 1},
      {{5, 9, 9, 1}, Ordering::Nearest, 7, 0},
      {{-0.0, 0.0}, Ordering::Max, 0, 1},
      {{0.0, -0.0}, Ordering::Min, 0, 1},
      {{1.0, kInf, bits(0x7FF8000000000000ULL)}, Ordering::Max, 0, 2},
      {{bits(0x7FF8000000000000ULL), 3.0}, Ordering::Nearest, 100.0, 1},
      {{1.0, bits(0xFFF8000000000000ULL)}, Ordering::Nearest, 1.0, 1},  // negative NaN square ranks nearest
      {{1.0, kInf, 2.0}, Ordering::Nearest, kInf, 1},                   // inf - inf is the negative default NaN
      {{1e300, 2e300, -1e300}, Ordering::Nearest, 0.0, 0},              // all squares overflow: lowest row
      {{3.0, 1.0, 2.0}, Ordering::Nearest, 1e20, 0},                    // v - s rounds alike: lowest row
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> rows;
    for (std::size_t r = 0; r < c.values.size(); ++r) rows.push_back(static_cast<std::uint32_t>(r));
    RowSelector sel(c.ordering, c.values.size(), rows, c.values);
    const auto got = sel.select(c.sample);
    CHECK(got.has_value());
    if (got) CHECK_EQ(*got, c.row);
  }
  RowSelector empty(Ordering::Nearest, 3, std::vector<std::uint32_t>{}, std::vector<double>{});
  CHECK(!empty.select(1.0).has_value());
}

// A long run locates all its samples first, out of order; each step must still pick
// what select() then erase() would at that point.
TEST("selector runs of many steps match select and erase one at a time") {
  std::mt19937_64 gen(77);
  unsigned round = 0;
  for (const auto& p : kProfiles) {
    for (const Ordering o : {Ordering::Max, Ordering::Min, Ordering::Nearest}) {
      const std::size_t rows = 200 + gen() % 6000;
      std::vector<double> values(rows);
      for (auto& v : values) v = draw_value(gen, p);
      auto eligible = [&](std::size_t r) { return r % 7 != 3; };
      auto value = [&](std::size_t r) { return values[r]; };
      RowSelector batched = RowSelector::build(o, rows, eligible, value);
      RowSelector single = RowSelector::build(o, rows, eligible, value);
      const std::size_t steps = rows + 10;  // past the last live row too
      std::vector<double> samples(steps);
      for (auto& s : samples) s = draw_sample(gen, p);
      std::vector<std::uint32_t> chosen(steps);
      batched.run(steps, samples.data(), 1, nullptr, chosen.data());
      for (std::size_t j = 0; j < steps; ++j) {
        const auto want = single.select(samples[j]);
        if (want) single.erase(*want);
        CHECK_EQ(chosen[j], want ? static_cast<std::uint32_t>(*want) : RowSelector::kNone);
        if (chosen[j] != (want ? static_cast<std::uint32_t>(*want) : RowSelector::kNone)) {
          std::cerr << "profile " << p.name << " round " << round << " step " << j << "\n";
          break;
        }
      }
      ++round;
    }
  }
}

}  // namespace
