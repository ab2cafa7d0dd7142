// The columns that reading a table collects (numbers, or texts to be label-encoded),
// assembled into the row-major matrix with the label maps of the text columns.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/labels.hpp"
#include "velmora/core/matrix.hpp"

namespace velmora::core {

// What the cell reading collected for one column.
struct ColumnCells {
  bool is_text = false;
  std::vector<double> numbers;     // numeric column: one per row
  std::vector<std::string> texts;  // text column: one per row
};

// Fills a rows x cols matrix from the collected columns, label-encoding the text
// columns in parallel; returns the matrix and the maps. `columns` is consumed.
std::pair<DataMatrix, EncodingInfo> assemble_columns(std::size_t rows, std::vector<ColumnCells>& columns);

}  // namespace velmora::core
