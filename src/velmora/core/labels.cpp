// Label encoding. Instead of a hash lookup per cell, the rows of a column are
// sorted by their text; each run of equal texts is one distinct label, and runs
// come in ascending byte order, so the run number (markers skipped) is the code.
// Equal elements of the sort are identical texts, so neither an unstable nor a
// chunked parallel sort can change any code.
#include "velmora/core/labels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

namespace {

bool is_marker(std::string_view text) { return text == "nan" || text == "NaN" || text == "<NA>"; }

// One row of a column, as the sort sees it. `key` holds the first eight bytes
// big-endian, zero padded: comparing keys as integers agrees with byte-wise
// order whenever they differ, and most comparisons end there.
struct Entry {
  std::uint64_t key;
  const char* text;
  std::size_t size;
  std::size_t row;
};

std::uint64_t prefix_key(const std::string& text) {
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < n; ++i)
    key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  return key;
}

bool entry_less(const Entry& a, const Entry& b) noexcept {
  if (a.key != b.key) return a.key < b.key;
  // Equal keys with both texts at least eight bytes long share those bytes.
  const std::size_t skip = std::min<std::size_t>({a.size, b.size, 8});
  return std::string_view(a.text + skip, a.size - skip) < std::string_view(b.text + skip, b.size - skip);
}

bool entry_equal(const Entry& a, const Entry& b) noexcept {
  return a.key == b.key && a.size == b.size && std::memcmp(a.text, b.text, a.size) == 0;
}

// Below this many rows a column is sorted and walked by one thread.
constexpr std::size_t kParallelRows = std::size_t{1} << 15;

std::size_t part_count(std::size_t n, bool allow_parallel) {
  if (!allow_parallel || n < kParallelRows) return 1;
  return static_cast<std::size_t>(std::max(1, max_threads()));
}

std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t p) { return n / parts * p + std::min(p, n % parts); }

// Sorts the parts side by side, then merges neighbouring runs pairwise.
void sort_entries(std::vector<Entry>& entries, std::size_t parts) {
  const std::size_t n = entries.size();
  if (parts <= 1) {
    std::sort(entries.begin(), entries.end(), entry_less);
    return;
  }
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p) bounds[p] = part_begin(n, parts, p);
  parallel_for(parts, 1, [&](std::size_t p) {
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
              entries.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]), entry_less);
  });
  std::vector<Entry> scratch(n);
  Entry* src = entries.data();
  Entry* dst = scratch.data();
  for (std::size_t width = 1; width < parts; width *= 2) {
    const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
    parallel_for(pairs, 1, [&](std::size_t q) {
      const std::size_t lo = bounds[2 * q * width];
      const std::size_t mid = bounds[std::min(2 * q * width + width, parts)];
      const std::size_t hi = bounds[std::min(2 * q * width + 2 * width, parts)];
      std::merge(src + lo, src + mid, src + mid, src + hi, dst + lo, entry_less);
    });
    std::swap(src, dst);
  }
  if (src != entries.data()) entries.swap(scratch);
}

LabelEncoded encode_texts(const std::vector<std::string>& texts, bool allow_parallel) {
  const std::size_t n = texts.size();
  const std::size_t parts = part_count(n, allow_parallel);
  constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

  std::vector<Entry> entries(n);
  parallel_for(n, parts > 1 ? 1 : n + 1, [&](std::size_t i) {
    entries[i] = Entry{prefix_key(texts[i]), texts[i].data(), texts[i].size(), i};
  });
  sort_entries(entries, parts);

  // Pass 1: mark where runs start and count, per part, the runs that take a code.
  std::vector<unsigned char> starts(n);
  std::vector<std::uint64_t> coded_before(parts + 1, 0);
  auto marker = [](const Entry& e) { return is_marker(std::string_view(e.text, e.size)); };
  parallel_for(parts, 1, [&](std::size_t p) {
    std::uint64_t coded = 0;
    for (std::size_t i = part_begin(n, parts, p), end = part_begin(n, parts, p + 1); i < end; ++i) {
      starts[i] = i == 0 || !entry_equal(entries[i - 1], entries[i]);
      if (starts[i] && !marker(entries[i])) ++coded;
    }
    coded_before[p + 1] = coded;
  });
  for (std::size_t p = 0; p < parts; ++p) coded_before[p + 1] += coded_before[p];

  // Pass 2: scatter the codes back to input order. A part that opens inside a
  // run continues the code of the run's start, the last code handed out before it.
  LabelEncoded out;
  out.codes.resize(n);
  parallel_for(parts, 1, [&](std::size_t p) {
    const std::size_t begin = part_begin(n, parts, p), end = part_begin(n, parts, p + 1);
    std::uint64_t next = coded_before[p];
    double code = kMissing;
    if (begin < end && !starts[begin] && !marker(entries[begin])) code = static_cast<double>(next - 1);
    for (std::size_t i = begin; i < end; ++i) {
      if (starts[i]) code = marker(entries[i]) ? kMissing : static_cast<double>(next++);
      out.codes[entries[i].row] = code;
    }
  });

  // The distinct texts arrive in ascending order, so every insertion goes at the end.
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!starts[i]) continue;
    std::string text(entries[i].text, entries[i].size);
    std::optional<std::uint64_t> code;
    if (!marker(entries[i])) code = next++;
    out.labels.emplace_hint(out.labels.end(), std::move(text), code);
  }
  return out;
}

struct EncodedColumn {
  std::map<std::string, std::optional<std::uint64_t>> labels;
  std::map<std::uint64_t, std::string> inverse;
};

// Replaces the column's texts by their codes (kept in `numbers`) and returns its maps.
EncodedColumn encode_column(ColumnCells& column, bool allow_parallel) {
  LabelEncoded encoded = encode_texts(column.texts, allow_parallel);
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
  const std::size_t grain = rows * cols < (std::size_t{1} << 16) ? tiles + 1 : 2;
  double* cells = matrix.data();
  parallel_for(tiles, grain, [&](std::size_t t) {
    const std::size_t begin = t * kTileRows, end = std::min(rows, begin + kTileRows);
    for (std::size_t j = 0; j < cols; ++j) {
      const double* source = columns[j].numbers.data();
      for (std::size_t i = begin; i < end; ++i) cells[i * cols + j] = source[i];
    }
  });
}

}  // namespace

bool is_missing_marker(const std::string& text) { return is_marker(text); }

LabelEncoded label_encode(const std::vector<std::string>& texts) { return encode_texts(texts, true); }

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
  // busy; with fewer, the columns go one after another and each sorts in parallel.
  std::vector<EncodedColumn> encoded(text_columns.size());
  if (text_columns.size() >= static_cast<std::size_t>(max_threads())) {
    std::vector<std::exception_ptr> failures(text_columns.size());
    parallel_for_dynamic(text_columns.size(), [&](std::size_t k) {
      try {
        encoded[k] = encode_column(columns[text_columns[k]], false);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    });
    for (const auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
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
