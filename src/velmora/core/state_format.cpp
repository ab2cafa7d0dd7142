// The Encoder state bytes. Pickled states live in users' files, so the layout is
// fixed and the reader treats its input as hostile: every read checks what is
// left, counts and lengths are range-checked before use, and no reservation
// grows beyond about a mebibyte ahead of the bytes that actually arrived.
#include "velmora/core/state_format.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::core {

namespace {

// Counts, lengths and column indices are machine words on the 32-bit target;
// states stay portable by holding every build to that range.
constexpr std::uint64_t kMaxWord = 4294967295ULL;
constexpr std::size_t kReserveBytes = std::size_t{1} << 20;

// ---- writing ----

std::size_t label_size(const std::string& text) { return 8 + text.size(); }

std::size_t state_size(const EncoderState& state) {
  std::size_t size = 1 + 4;
  if (!state.encoding_info) return size;
  const EncodingInfo& info = *state.encoding_info;
  size += 8 + 8 * info.object_columns.size();
  size += 8;
  for (const auto& [column, labels] : info.label_to_code) {
    size += 16;
    for (const auto& [text, code] : labels) size += label_size(text) + 1 + (code ? 8 : 0);
  }
  size += 8;
  for (const auto& [column, labels] : info.code_to_label) {
    size += 16;
    for (const auto& [code, text] : labels) size += 8 + label_size(text);
  }
  return size;
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void u8(std::uint8_t v) { out_[pos_++] = static_cast<char>(v); }
  void u32(std::uint32_t v) { little_endian(v); }
  void u64(std::uint64_t v) { little_endian(v); }
  void label(const std::string& text) {
    u64(text.size());
    std::copy(text.begin(), text.end(), out_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ += text.size();
  }
  std::size_t position() const { return pos_; }

 private:
  template <class T>
  void little_endian(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::string& out_;
  std::size_t pos_ = 0;
};

// ---- reading ----

// The first bad sequence of a label: where the valid prefix ends, and how many
// bytes are invalid (the longest start of a well-formed sequence there, at least
// one: Unicode's maximal subpart), or 0 when the bytes end inside a sequence that
// could still have been completed.
struct Utf8Problem {
  std::size_t valid_up_to;
  std::size_t error_len;
};

std::optional<Utf8Problem> check_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char first = b[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t width;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
    } else {
      return Utf8Problem{start, 1};
    }
    if (start + 1 >= n) return Utf8Problem{start, 0};
    // The second byte's range also rules out overlong forms, surrogates and
    // code points above U+10FFFF.
    const unsigned char second = b[start + 1];
    unsigned char lo = 0x80, hi = 0xBF;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
    if (second < lo || second > hi) return Utf8Problem{start, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (start + k >= n) return Utf8Problem{start, 0};
      if (!continuation(b[start + k])) return Utf8Problem{start, k};
    }
    i = start + width;
  }
  return std::nullopt;
}

Status unpickle_error(const std::string& reason) { return Status::value_error("failed to unpickle Encoder: " + reason); }

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  Status u8(std::uint8_t& v) {
    if (left() < 1) return end_of_file();
    v = static_cast<std::uint8_t>(bytes_[pos_++]);
    return {};
  }
  Status u32(std::uint32_t& v) { return little_endian(v); }
  Status u64(std::uint64_t& v) { return little_endian(v); }
  Status tag(bool& present) {
    std::uint8_t v = 0;
    VELMORA_TRY(u8(v));
    if (v > 1) return unpickle_error("tag for enum is not valid, found " + std::to_string(v));
    present = v == 1;
    return {};
  }
  Status count(std::size_t& n) {
    std::uint64_t v = 0;
    VELMORA_TRY(u64(v));
    if (v > kMaxWord)
      return unpickle_error("invalid length " + std::to_string(v) + ", expected a count or length of at most " +
                            std::to_string(kMaxWord));
    n = static_cast<std::size_t>(v);
    return {};
  }
  Status column(std::size_t& j) {
    std::uint64_t v = 0;
    VELMORA_TRY(u64(v));
    if (v > kMaxWord)
      return unpickle_error("invalid value: integer `" + std::to_string(v) + "`, expected a column index (usize)");
    j = static_cast<std::size_t>(v);
    return {};
  }
  Status label(std::string& text) {
    std::size_t n = 0;
    VELMORA_TRY(count(n));
    // A label cut short is reported without a description, unlike every other short read.
    if (left() < n) return unpickle_error("io error: ");
    const std::string_view view = bytes_.substr(pos_, n);
    if (const auto problem = check_utf8(view)) {
      const std::string where = " from index " + std::to_string(problem->valid_up_to);
      return unpickle_error("string is not valid utf8: " +
                            (problem->error_len == 0
                                 ? "incomplete utf-8 byte sequence" + where
                                 : "invalid utf-8 sequence of " + std::to_string(problem->error_len) + " bytes" + where));
    }
    text.assign(view);
    pos_ += n;
    return {};
  }

 private:
  std::size_t left() const { return bytes_.size() - pos_; }
  std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }
  template <class T>
  Status little_endian(T& v) {
    if (left() < sizeof(T)) return end_of_file();
    v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(byte(pos_ + i)) << (8 * i);
    pos_ += sizeof(T);
    return {};
  }
  static Status end_of_file() { return unpickle_error("io error: unexpected end of file"); }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Room for `declared` items, but never more than about a mebibyte up front.
template <class T>
std::size_t capped(std::size_t declared) {
  return std::min(declared, kReserveBytes / sizeof(T));
}

Status read_info(Reader& in, EncodingInfo& info) {
  std::size_t n = 0;
  VELMORA_TRY(in.count(n));
  info.object_columns.reserve(capped<std::size_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = 0;
    VELMORA_TRY(in.column(j));
    info.object_columns.push_back(j);
  }

  // Maps take no reservation: their nodes are allocated as entries arrive.
  std::size_t columns = 0;
  VELMORA_TRY(in.count(columns));
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t j = 0, k = 0;
    VELMORA_TRY(in.column(j));
    VELMORA_TRY(in.count(k));
    std::map<std::string, std::optional<std::uint64_t>> labels;
    for (std::size_t i = 0; i < k; ++i) {
      std::string text;
      bool coded = false;
      std::optional<std::uint64_t> code;
      VELMORA_TRY(in.label(text));
      VELMORA_TRY(in.tag(coded));
      if (coded) {
        std::uint64_t v = 0;
        VELMORA_TRY(in.u64(v));
        code = v;
      }
      labels.insert_or_assign(std::move(text), code);
    }
    info.label_to_code.insert_or_assign(j, std::move(labels));
  }

  VELMORA_TRY(in.count(columns));
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t j = 0, k = 0;
    VELMORA_TRY(in.column(j));
    VELMORA_TRY(in.count(k));
    std::map<std::uint64_t, std::string> texts;
    for (std::size_t i = 0; i < k; ++i) {
      std::uint64_t code = 0;
      std::string text;
      VELMORA_TRY(in.u64(code));
      VELMORA_TRY(in.label(text));
      texts.insert_or_assign(code, std::move(text));
    }
    info.code_to_label.insert_or_assign(j, std::move(texts));
  }
  return {};
}

Status read_all(std::string_view bytes, EncoderState& state) {
  Reader in(bytes);
  bool present = false;
  VELMORA_TRY(in.tag(present));
  if (present) {
    state.encoding_info.emplace();
    VELMORA_TRY(read_info(in, *state.encoding_info));
  }
  std::uint32_t strategy = 0;
  VELMORA_TRY(in.u32(strategy));
  if (strategy != 0)
    return unpickle_error("invalid value: integer `" + std::to_string(strategy) + "`, expected variant index 0 <= i < 1");
  state.strategy = strategy;
  return {};
}

}  // namespace

std::string write_state(const EncoderState& state) {
  std::string out(state_size(state), '\0');
  Writer w(out);
  w.u8(state.encoding_info ? 1 : 0);
  if (state.encoding_info) {
    const EncodingInfo& info = *state.encoding_info;
    w.u64(info.object_columns.size());
    for (std::size_t j : info.object_columns) w.u64(j);
    w.u64(info.label_to_code.size());
    for (const auto& [column, labels] : info.label_to_code) {
      w.u64(column);
      w.u64(labels.size());
      for (const auto& [text, code] : labels) {
        w.label(text);
        w.u8(code ? 1 : 0);
        if (code) w.u64(*code);
      }
    }
    w.u64(info.code_to_label.size());
    for (const auto& [column, labels] : info.code_to_label) {
      w.u64(column);
      w.u64(labels.size());
      for (const auto& [code, text] : labels) {
        w.u64(code);
        w.label(text);
      }
    }
  }
  w.u32(state.strategy);
  if (w.position() != out.size()) fault("write_state: state size miscounted");
  return out;
}

Result<EncoderState> read_state(std::string_view bytes) {
  EncoderState state;
  VELMORA_TRY(read_all(bytes, state));
  return state;
}

}  // namespace velmora::core
