// Working arrays on pages of their own (sizes around the thresholds, growth, and the
// huge-page alignment of large ones), and a table made from a caller's cells with
// holes, or holes alone made in a table.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "velmora/core/matrix.hpp"

namespace {

using namespace velmora::core;

TEST("working arrays of every size hold what is written, grow, and free their pages") {
  constexpr std::size_t kHugeAlign = std::size_t{2} << 20;
  // Bytes: malloc, just below and at the own-pages threshold, pages, just below and at
  // the huge-page size, several huge pages and a tail.
  const std::size_t sizes[] = {8,           kOwnPages - 8,     kOwnPages,          kOwnPages + 8,
                               4096 * 300,  2 * kHugeAlign - 8, 2 * kHugeAlign,     5 * kHugeAlign + 4096 + 8};
  for (int round = 0; round < 3; ++round) {  // freed pages must not break later blocks
    std::vector<BulkVector<std::uint64_t>> held;
    for (const std::size_t bytes : sizes) {
      BulkVector<std::uint64_t> v(bytes / 8);
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = i * 0x9E3779B97F4A7C15ULL;
      if (bytes >= 2 * kHugeAlign) CHECK(reinterpret_cast<std::uintptr_t>(v.data()) % kHugeAlign == 0);
      held.push_back(std::move(v));
    }
    for (BulkVector<std::uint64_t>& v : held) {
      const std::size_t n = v.size();
      for (std::size_t i = 0; i < n / 2 + 1; ++i) v.push_back(i);  // moves to a larger block
      bool same = true;
      for (std::size_t i = 0; i < n; ++i) same &= v[i] == i * 0x9E3779B97F4A7C15ULL;
      for (std::size_t i = 0; i < n / 2 + 1; ++i) same &= v[n + i] == i;
      CHECK(same);
    }
  }
}

TEST("fill_with_holes copies the caller's cells and makes the marked ones missing") {
  const std::size_t rows = 130, cols = 3;  // three words of holes a column, the last one short
  std::vector<double> from(rows * cols);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = i % 7 == 0 ? -0.0 : static_cast<double>(i) * 0.5;
  from[5] = std::bit_cast<double>(std::uint64_t{0x7FF4000000000001ULL});  // a signalling NaN keeps its bits
  std::vector<std::vector<std::uint64_t>> holes(cols);
  holes[0] = {1, 0, 0};                                                        // row 0
  holes[2] = {std::uint64_t{1} << 63, 0, std::uint64_t{1} << 1};              // rows 63 and 129
  const auto missing = [&](std::size_t r, std::size_t c) {
    return !holes[c].empty() && (holes[c][r / 64] >> (r % 64) & 1);
  };
  DataMatrix made = DataMatrix::shape_only(rows, cols);
  fill_with_holes(made, from.data(), holes);
  DataMatrix in_place(rows, cols);
  for (std::size_t i = 0; i < from.size(); ++i) in_place.cells[i] = from[i];
  fill_with_holes(in_place, nullptr, holes);
  bool same = made.cells.size() == rows * cols;
  for (std::size_t r = 0; same && r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      const std::uint64_t want = std::bit_cast<std::uint64_t>(missing(r, c) ? kMissing : from[r * cols + c]);
      same &= std::bit_cast<std::uint64_t>(made.at(r, c)) == want &&
              std::bit_cast<std::uint64_t>(in_place.at(r, c)) == want;
    }
  CHECK(same);
}

}  // namespace
