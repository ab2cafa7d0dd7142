// Label encoding of text columns and the maps that restore the labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>


namespace velmora::core {

struct EncodingInfo {
  std::vector<std::size_t> object_columns;  // encoded columns, ascending
  // column -> text -> code (no code for the missing-value markers)
  std::map<std::size_t, std::map<std::string, std::optional<std::uint64_t>>> label_to_code;
  // column -> code -> text
  std::map<std::size_t, std::map<std::uint64_t, std::string>> code_to_label;

  bool operator==(const EncodingInfo&) const = default;
};

// True for "nan", "NaN" and "<NA>".
bool is_missing_marker(const std::string& text);

struct LabelEncoded {
  std::vector<double> codes;  // per input text: its code, or NaN for a marker
  std::map<std::string, std::optional<std::uint64_t>> labels;
};

// Codes 0..k-1 in ascending byte-wise order of the distinct non-marker texts; on the
// workers unless the caller already runs in parallel (`allow_parallel` false).
LabelEncoded label_encode(const std::vector<std::string>& texts, bool allow_parallel = true);

}  // namespace velmora::core
