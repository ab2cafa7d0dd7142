// Generation modes: parsing a mode name (case-insensitive) with its optional
// parameters into a Mode, the warnings for parameters a mode does not use, and
// the variant names used in messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/status.hpp"

namespace velmora::core {

struct GmMode { double mean = 0.5; double var = 0.0; };
struct MaxMode {};
struct MinMode {};
struct BlockMode { double max_width = 0.5; double max_height = 0.5; };
struct BlobMode { std::uint32_t n_blobs = 3; };

using Mode = std::variant<GmMode, MaxMode, MinMode, BlockMode, BlobMode>;

struct ParsedMode {
  Mode mode;
  std::vector<std::string> warnings;  // to be issued in this order
};

// Fails with a ValueError ("Unknown mode parameter: ...") for an unknown name.
Result<ParsedMode> parse_mode(std::string_view name, std::optional<double> mean,
                              std::optional<double> variance,
                              std::optional<std::pair<double, double>> block_size,
                              std::optional<std::uint32_t> n_blobs);

// "GM", "MAX", "MIN", "BLOCK" or "BLOB".
const char* variant_name(const Mode& mode);
// The variant with its fields, e.g. "GM { mean: 0.5, var: 0 }", for messages.
std::string describe(const Mode& mode);

}  // namespace velmora::core
