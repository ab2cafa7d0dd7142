// Assembling read columns into the matrix: text columns are label-encoded (whole
// columns on separate threads when there are enough of them, else one column at a
// time split across threads), then every column is copied into its place.
#include "velmora/core/columns.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {
namespace {

struct EncodedColumn {
  std::map<std::string, std::optional<std::uint64_t>> labels;
  std::map<std::uint64_t, std::string> inverse;
};

// Replaces the column's texts by their codes (kept in `numbers`) and returns its maps.
EncodedColumn encode_column(ColumnCells& column, bool allow_parallel) {
  LabelEncoded encoded = label_encode(column.texts, allow_parallel);
  column.numbers = std::move(encoded.codes);
  std::vector<std::string>().swap(column.texts);
  EncodedColumn out;
  // Codes rise with the labels, so the inverse is also built by appending.
  for (const auto& [text, code] : encoded.labels)
    if (code) out.inverse.emplace_hint(out.inverse.end(), *code, text);
  out.labels = std::move(encoded.labels);
  return out;
}

// Copies the column lists into the row-major matrix in tiles of rows, so that
// each thread writes whole rows (no two threads share a cache line of output).
void fill_matrix(DataMatrix& matrix, const std::vector<ColumnCells>& columns) {
  constexpr std::size_t kTileRows = 64;
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  const std::size_t tiles = (rows + kTileRows - 1) / kTileRows;
  double* cells = matrix.data();
  parallel_for(tiles, Work{rows * cols}, [&](std::size_t t) {
    const std::size_t begin = t * kTileRows, end = std::min(rows, begin + kTileRows);
    for (std::size_t j = 0; j < cols; ++j) {
      const double* source = columns[j].numbers.data();
      for (std::size_t i = begin; i < end; ++i) cells[i * cols + j] = source[i];
    }
  });
}

}  // namespace

std::pair<DataMatrix, EncodingInfo> assemble_columns(std::size_t rows, std::vector<ColumnCells>& columns) {
  const std::size_t cols = columns.size();
  std::vector<std::size_t> text_columns;
  for (std::size_t j = 0; j < cols; ++j) {
    const ColumnCells& c = columns[j];
    if ((c.is_text ? c.texts.size() : c.numbers.size()) != rows)
      fault("assemble_columns: column " + std::to_string(j) + " does not hold one cell per row");
    if (c.is_text) text_columns.push_back(j);
  }

  // With at least one text column per thread, whole columns keep every thread
  // busy; with fewer, the columns go one after another, each split across threads.
  std::vector<EncodedColumn> encoded(text_columns.size());
  const Work work{rows * text_columns.size()};
  if (text_columns.size() >= worker_count(work)) {
    parallel_for_dynamic(text_columns.size(), work, [&](std::size_t k) {
      encoded[k] = encode_column(columns[text_columns[k]], false);
    });
  } else {
    for (std::size_t k = 0; k < text_columns.size(); ++k) encoded[k] = encode_column(columns[text_columns[k]], true);
  }

  // Every cell is written below, so the matrix skips its zero fill.
  std::pair<DataMatrix, EncodingInfo> out{DataMatrix(rows, cols, DataMatrix::Uninitialized{}), EncodingInfo{}};
  fill_matrix(out.first, columns);

  EncodingInfo& info = out.second;
  for (std::size_t k = 0; k < text_columns.size(); ++k) {
    const std::size_t j = text_columns[k];
    info.label_to_code.emplace_hint(info.label_to_code.end(), j, std::move(encoded[k].labels));
    info.code_to_label.emplace_hint(info.code_to_label.end(), j, std::move(encoded[k].inverse));
  }
  info.object_columns = std::move(text_columns);
  columns.clear();
  return out;
}

}  // namespace velmora::core
