// ChangedRows against a std::set of rows: random adds and erases, erases of rows it
// does not hold included, with the top checked to be the lowest held row throughout.
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "check.hpp"
#include "velmora/core/changed_rows.hpp"

namespace {

using velmora::core::ChangedRows;

TEST("changed rows keep the lowest held row on top through adds and erases") {
  std::mt19937_64 g(5);
  for (const std::size_t rows : {1, 2, 7, 64, 1000}) {
    ChangedRows changed;
    CHECK(changed.empty());
    CHECK(!changed.contains(0));  // before prepare: no flags yet
    changed.prepare(rows, rows);
    std::set<std::uint32_t> model;
    std::vector<bool> added(rows);  // a row joins at most once, as a position dies once
    bool ok = true;
    for (std::size_t step = 0; ok && step < 4 * rows; ++step) {
      const auto row = static_cast<std::uint32_t>(g() % rows);
      if (g() % 2 && !added[row]) {
        changed.add(row);
        added[row] = true;
        model.insert(row);
      } else {
        ok = changed.erase(row) == (model.erase(row) == 1);
      }
      ok = ok && changed.empty() == model.empty() && (model.empty() || changed.top() == *model.begin());
      const auto probe = static_cast<std::uint32_t>(g() % rows);
      ok = ok && changed.contains(probe) == model.contains(probe);
    }
    CHECK(ok);
  }
}

}  // namespace
