// One pass of MCAR over the chosen columns of a table, 64 rows at a time: for each
// word of rows and each slab of neighbouring columns the pass makes the keys of the
// cells there (skipped where no cell of the slab is asked for) and hands every
// column's word of cells and its keys to a visitor. Rows are cut into one stripe per
// worker; the visitor keeps its results under the stripe's index.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/core/cell_keys.hpp"
#include "velmora/core/hole_bits.hpp"
#include "velmora/core/stripes.hpp"

namespace velmora::core {

// Which bit rows a pass visits and where their keys lie: bit row r is the column
// columns[r] of a table `width` wide, keyed in `region`.
struct KeyLayout {
  StreamKey key;
  unsigned region;
  std::uint64_t width;
  std::size_t rows;
  std::vector<std::size_t> order;       // visited bit rows, by ascending column
  std::vector<std::uint64_t> columns;   // theirs, ascending
  std::vector<Slab> slabs;

  // The layout of the bit rows r with visit[r] set (all when `visit` is empty).
  static KeyLayout of(const StreamKey& key, unsigned region, std::uint64_t width, std::size_t rows,
                      const std::vector<std::uint64_t>& columns_of_rows, const std::vector<char>& visit = {}) {
    KeyLayout layout{key, region, width, rows, {}, {}, {}};
    for (std::size_t r = 0; r < columns_of_rows.size(); ++r)
      if (visit.empty() || visit[r]) layout.order.push_back(r);
    std::stable_sort(layout.order.begin(), layout.order.end(),
                     [&](std::size_t a, std::size_t b) { return columns_of_rows[a] < columns_of_rows[b]; });
    for (const std::size_t r : layout.order) layout.columns.push_back(columns_of_rows[r]);
    layout.slabs = slabs_of(layout.columns);
    return layout;
  }

  // A pass makes a key a cell or so; weighed as several cell visits.
  Work work() const noexcept { return Work::saturating(std::uint64_t{rows} * order.size() * 8); }
};

// The keys of one column in the word of rows a visitor is given: keys(j) for row
// 64 * w + j, valid where the word has bit j set.
struct WordKeys {
  const KeyTile& tile;
  std::uint64_t column;
  std::uint64_t operator()(unsigned j) const noexcept { return tile.at(j, column); }
};

// Calls f(j) for every set bit j of `word`, lowest first; a full word (no cell
// missing, the common case) in a plain loop that the compiler unrolls.
template <class F>
inline void for_each_item(std::uint64_t word, F&& f) {
  if (word == ~std::uint64_t{0}) {
    for (unsigned j = 0; j < 64; ++j) f(j);
    return;
  }
  for (std::uint64_t rest = word; rest != 0; rest &= rest - 1) f(static_cast<unsigned>(std::countr_zero(rest)));
}

// For every stripe s < stripes, every word w of its rows and every visited bit row r:
// item_word(r, w) says which of the 64 cells the pass asks for (called once each, in
// ascending column order within a slab), then visit(s, r, w, word, keys).
template <class ItemWord, class Visit>
void key_pass(const KeyLayout& layout, std::size_t stripes, ItemWord&& item_word, Visit&& visit) {
  const std::size_t words = words_for(layout.rows);
  for_stripes(words, stripes, layout.work(), [&](std::size_t s, std::size_t begin, std::size_t end) {
    const auto tile = std::make_unique<KeyTile>(layout.key, layout.region, layout.width);
    std::vector<std::uint64_t> asked(layout.order.size());
    for (std::size_t w = begin; w < end; ++w) {
      const std::size_t first = w * kWordRows;
      const auto n = static_cast<unsigned>(std::min(kWordRows, layout.rows - first));
      for (const Slab& slab : layout.slabs) {
        std::uint64_t any = 0;
        for (std::size_t t = slab.begin; t < slab.end; ++t) any |= asked[t] = item_word(layout.order[t], w);
        if (any) tile->make(first, n, slab);
        for (std::size_t t = slab.begin; t < slab.end; ++t)
          visit(s, layout.order[t], w, asked[t], WordKeys{*tile, layout.columns[t]});
      }
    }
  });
}

}  // namespace velmora::core
