// The Pearson correlations by which MAR pairs each target column with its predictor,
// read from the table in cache-sized blocks of rows.
#include "velmora/core/correlations.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/core/parallel.hpp"

namespace velmora::core {

// Pearson correlation of every (target, candidate) pair, two-pass: means, then the
// centred sums, each summed in row order so the thread count cannot change a bit.
// r = sxy / (sqrt(sxx) * sqrt(syy)); a NaN anywhere or a constant column gives NaN.
// The table is read in blocks of rows that stay in cache while every sum of a band
// (of columns, or of targets) takes its share of them: each sum still adds its terms
// in row order, and the table is read once per band instead of once per column.
std::vector<double> correlations(TableView m, const std::vector<std::size_t>& targets,
                                 const std::vector<std::size_t>& candidates) {
  const std::size_t rows = m.rows, cols = m.cols;
  const std::size_t block = std::max<std::size_t>(16, (std::size_t{1} << 14) / cols);  // about 128 KiB of cells
  const double* cells = m.data();
  // body(lo, hi, r0, r1) for every block [r0, r1) of rows in order, in `bands` slices
  // [lo, hi) of n items (each worth `per_row` per row) on the workers.
  const auto for_blocks = [&](std::size_t n, std::size_t per_row, auto&& body) {
    const std::size_t bands =
        std::clamp<std::size_t>(static_cast<std::size_t>(max_threads()), 1, std::max<std::size_t>(n, 1));
    parallel_for_dynamic(bands, Work{rows * n * per_row}, [&](std::size_t b) {
      for (std::size_t r0 = 0; r0 < rows; r0 += block) body(n * b / bands, n * (b + 1) / bands, r0, std::min(rows, r0 + block));
    });
  };
  // Means and spreads of every column (targets and candidates are all of them).
  std::vector<double> sum(cols, 0.0), mean(cols), ss(cols, 0.0), spread(cols);
  std::vector<char> constant(cols, 1);  // every value equal (-0.0 equals 0.0)
  for_blocks(cols, 1, [&](std::size_t lo, std::size_t hi, std::size_t r0, std::size_t r1) {
    for (std::size_t c = lo; c < hi; ++c) {
      double s = sum[c];
      for (std::size_t r = r0; r < r1; ++r) s += cells[r * cols + c];
      sum[c] = s;
    }
  });
  for (std::size_t c = 0; c < cols; ++c) mean[c] = sum[c] / static_cast<double>(rows);
  for_blocks(cols, 1, [&](std::size_t lo, std::size_t hi, std::size_t r0, std::size_t r1) {
    for (std::size_t c = lo; c < hi; ++c) {
      double s = ss[c];
      bool same = constant[c];
      for (std::size_t r = r0; r < r1; ++r) {
        const double x = cells[r * cols + c];
        s += (x - mean[c]) * (x - mean[c]);
        same &= x == cells[c];
      }
      ss[c] = s;
      constant[c] = same;
    }
  });
  // A constant column's mean need not be exactly its value (0.1 summed ten times is
  // not 1.0), which would leave a tiny spread and a coefficient that is not NaN.
  for (std::size_t c = 0; c < cols; ++c) spread[c] = constant[c] ? kMissing : std::sqrt(ss[c]);

  const std::size_t nc = candidates.size();
  std::vector<double> sxy(targets.size() * nc, 0.0);
  for_blocks(targets.size(), nc, [&](std::size_t lo, std::size_t hi, std::size_t r0, std::size_t r1) {
    for (std::size_t k = lo; k < hi; ++k) {
      const std::size_t t = targets[k];
      for (std::size_t j = 0; j < nc; ++j) {
        const std::size_t c = candidates[j];
        double s = sxy[k * nc + j];
        for (std::size_t r = r0; r < r1; ++r) s += (cells[r * cols + t] - mean[t]) * (cells[r * cols + c] - mean[c]);
        sxy[k * nc + j] = s;
      }
    }
  });
  std::vector<double> out(targets.size() * nc);
  for (std::size_t k = 0; k < targets.size(); ++k)
    for (std::size_t j = 0; j < nc; ++j) out[k * nc + j] = sxy[k * nc + j] / (spread[targets[k]] * spread[candidates[j]]);
  return out;
}

}  // namespace velmora::core
