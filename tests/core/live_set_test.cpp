// LiveSet against a std::set of live positions, under whole erase sequences (random,
// ascending, block by block), on sizes around the 64-position blocks and the tree's
// power-of-two leaves: next, prev, min_row and live after every erase.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "check.hpp"
#include "velmora/core/live_set.hpp"

namespace {

using velmora::core::BulkVector;
using velmora::core::LiveSet;

struct Model {
  std::vector<std::uint32_t> rows;
  std::set<std::size_t> live;

  std::size_t next(std::size_t pos) const {
    const auto it = live.lower_bound(pos);
    return it == live.end() ? rows.size() : *it;
  }
  std::size_t prev(std::size_t pos) const {
    if (pos == LiveSet::kNpos) return LiveSet::kNpos;
    const auto it = live.upper_bound(pos);
    return it == live.begin() ? LiveSet::kNpos : *std::prev(it);
  }
  std::uint32_t min_row(std::size_t first, std::size_t last) const {
    std::uint32_t m = LiveSet::kNone;
    for (auto it = live.lower_bound(first); it != live.end() && *it <= last; ++it) m = std::min(m, rows[*it]);
    return m;
  }
};

enum class Order { Random, Ascending, ByBlock };

// The positions in the order they die.
std::vector<std::size_t> erase_order(std::size_t n, Order order, std::mt19937_64& g) {
  std::vector<std::size_t> out(n);
  std::iota(out.begin(), out.end(), 0);
  if (order == Order::Random) std::shuffle(out.begin(), out.end(), g);
  if (order == Order::ByBlock) {  // whole blocks empty early, so searches climb past them
    std::vector<std::size_t> block_rank((n + 63) / 64);
    std::iota(block_rank.begin(), block_rank.end(), 0);
    std::shuffle(block_rank.begin(), block_rank.end(), g);
    std::stable_sort(out.begin(), out.end(),
                     [&](std::size_t a, std::size_t b) { return block_rank[a / 64] < block_rank[b / 64]; });
  }
  return out;
}

// A query place: anywhere, at a block edge, or past the end.
std::size_t draw_place(std::size_t n, std::mt19937_64& g) {
  switch (g() % 4) {
    case 0: return 64 * (g() % (n / 64 + 1)) - (g() % 2);  // may wrap to kNpos below block 0
    case 1: return n + g() % 3;
    default: return n == 0 ? 0 : g() % n;
  }
}

bool agrees(const LiveSet& set, const Model& model, std::mt19937_64& g) {
  const std::size_t n = model.rows.size();
  if (set.size() != n) return false;
  for (int q = 0; q < 6; ++q) {
    const std::size_t at = draw_place(n, g);
    if (at != LiveSet::kNpos && set.next(at) != model.next(at)) return false;
    if (set.prev(at) != model.prev(at)) return false;
    if (n == 0) continue;
    std::size_t first = draw_place(n, g) % n, last = g() % 3 == 0 ? first : draw_place(n, g) % n;
    if (first > last) std::swap(first, last);
    if (set.min_row(first, last) != model.min_row(first, last)) return false;
    const std::size_t p = g() % n;
    if (set.live(p) != model.live.contains(p)) return false;
  }
  return true;
}

TEST("live set matches a set of live positions through whole erase sequences") {
  std::mt19937_64 g(64);
  // 1, 2, 4, 8 and 16 blocks fill the tree's leaves; one more block doubles them.
  const std::size_t sizes[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, 191, 255, 256, 257,
                               511, 512, 513, 1023, 1024, 1025, 2000};
  for (const std::size_t n : sizes) {
    for (const Order order : {Order::Random, Order::Ascending, Order::ByBlock}) {
      // Rows in no order, as positions sorted by key hold them, with gaps between.
      Model model;
      model.rows.resize(n);
      std::iota(model.rows.begin(), model.rows.end(), 0u);
      std::shuffle(model.rows.begin(), model.rows.end(), g);
      for (auto& r : model.rows) r = 3 * r + static_cast<std::uint32_t>(g() % 3);
      for (std::size_t p = 0; p < n; ++p) model.live.insert(p);
      LiveSet set(BulkVector<std::uint32_t>(model.rows.begin(), model.rows.end()));
      bool ok = agrees(set, model, g);
      for (const std::size_t p : erase_order(n, order, g)) {
        if (!ok) break;
        set.erase(p);
        model.live.erase(p);
        ok = agrees(set, model, g);
      }
      CHECK(ok);
      if (!ok) std::cerr << "size " << n << " order " << static_cast<int>(order) << "\n";
    }
  }
}

TEST("live set queries on an empty set and on a default one find nothing") {
  for (const LiveSet& set : {LiveSet(), LiveSet(BulkVector<std::uint32_t>{})}) {
    CHECK_EQ(set.size(), std::size_t{0});
    CHECK_EQ(set.next(0), std::size_t{0});
    CHECK_EQ(set.prev(0), LiveSet::kNpos);
    CHECK_EQ(set.prev(LiveSet::kNpos), LiveSet::kNpos);
  }
}

}  // namespace
