// Mode names are matched after full Unicode lower-casing. Of all non-ASCII code
// points only the Kelvin sign (U+212A) lower-cases to ASCII ("k"), so lower-casing
// ASCII and mapping that one sign decides every match exactly as the full mapping
// would; the lower-cased text itself is never shown.
#include "velmora/core/modes.hpp"

#include "velmora/core/decimal.hpp"

namespace velmora::core {
namespace {

// Folds byte by byte: the three bytes of the Kelvin sign become one 'k', so "bloc" followed by
// that sign gives "block". Other non-ASCII bytes pass through unchanged, and a name holding them
// matches no mode.
std::string match_key(std::string_view name) {
  static constexpr std::string_view kelvin = "\xE2\x84\xAA";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // substr shortens its count at the end of the text, so a sign cut off there compares unequal
    // and its bytes are copied singly.
    if (name.substr(i, kelvin.size()) == kelvin) {
      out.push_back('k');
      i += kelvin.size();
      continue;
    }
    char c = name[i++];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<ParsedMode> parse_mode(std::string_view name, std::optional<double> mean,
                              std::optional<double> variance,
                              std::optional<std::pair<double, double>> block_size,
                              std::optional<std::uint32_t> n_blobs) {
  const std::string key = match_key(name);
  ParsedMode parsed;
  if (key == "gm") {
    // Each default applies on its own: a mean of 0.2 without a variance gives {0.2, 0.0}. These
    // fallbacks repeat the member defaults of GmMode, so change both together.
    parsed.mode = GmMode{mean.value_or(0.5), variance.value_or(0.0)};
  } else if (key == "max") {
    parsed.mode = MaxMode{};
  } else if (key == "min") {
    parsed.mode = MinMode{};
  } else if (key == "block") {
    const auto [w, h] = block_size.value_or(std::pair{0.5, 0.5});
    parsed.mode = BlockMode{w, h};
  } else if (key == "blob") {
    parsed.mode = BlobMode{n_blobs.value_or(3u)};
  } else {
    // Quotes the name as the caller wrote it, not the folded key.
    return Status::value_error("Unknown mode parameter: " + std::string(name) +
                              "\n (Alloed: [\"GM\", \"MAX\", \"MIN\", \"BLOCK\", \"BLOB\"])");
  }
  // What counts is whether an argument was passed, not its value: a mean of 0.5 with MAX still
  // warns. The three checks are independent, so MAX with every parameter given collects three
  // warnings.
  if (!std::holds_alternative<GmMode>(parsed.mode) && (mean || variance))
    parsed.warnings.emplace_back("Mean/variance passed without passing a mode that supports it!");
  if (!std::holds_alternative<BlockMode>(parsed.mode) && block_size)
    parsed.warnings.emplace_back("Block size passed without passing a mode that supports it!");
  if (!std::holds_alternative<BlobMode>(parsed.mode) && n_blobs)
    parsed.warnings.emplace_back("Number of Blobs passed without passing a mode that supports it!");
  return parsed;
}

const char* variant_name(const Mode& mode) {
  // Indexed by the variant's alternative, so the order must follow the Mode declaration: BlockMode
  // is alternative 3 and names[3] is "BLOCK".
  static constexpr const char* names[] = {"GM", "MAX", "MIN", "BLOCK", "BLOB"};
  return names[mode.index()];
}

std::string describe(const Mode& mode) {
  if (const auto* gm = std::get_if<GmMode>(&mode))
    return "GM { mean: " + decimal(gm->mean) + ", var: " + decimal(gm->var) + " }";
  if (const auto* block = std::get_if<BlockMode>(&mode))
    return "BLOCK { max_width: " + decimal(block->max_width) + ", max_height: " + decimal(block->max_height) + " }";
  if (const auto* blob = std::get_if<BlobMode>(&mode)) return "BLOB(" + std::to_string(blob->n_blobs) + ")";
  // MAX and MIN carry no fields, so the bare name is the whole description.
  return variant_name(mode);
}

}  // namespace velmora::core
