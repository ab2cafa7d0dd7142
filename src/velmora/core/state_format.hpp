// The pickled Encoder state: EncodingInfo and the strategy index, fixed-width
// little-endian fields with no header. The reader checks every length before it
// reads and caps its reservations, so hostile bytes end in an error, not a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/labels.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

struct EncoderState {
  std::optional<EncodingInfo> encoding_info;
  std::uint32_t strategy = 0;  // 0 = Label, the only strategy
};

std::string write_state(const EncoderState& state);

// ValueError "failed to unpickle Encoder: <reason>" on bad bytes; bytes after the
// strategy index are ignored.
Result<EncoderState> read_state(std::string_view bytes);

}  // namespace velmora::core
