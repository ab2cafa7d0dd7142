// The Encoder state bytes: one known state byte for byte, round trips, every
// failure reason (tests/data/state_reasons.txt), the UTF-8 check against a reference
// built from all scalar values, and random damage that must end in a clean error.
#include "velmora/core/state_format.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// Set only on Linux without AddressSanitizer, because the test that needs it forks, reads
// /proc/self/statm and relies on RLIMIT_AS; elsewhere that test's body is empty.
#define VELMORA_TEST_ADDRESS_LIMIT 1
#endif

#include "check.hpp"
#include "data.hpp"

using namespace velmora::core;

namespace {

// Stripped by reason(), so expected texts in these tests start after it.
const std::string kPrefix = "failed to unpickle Encoder: ";
// Expected when the input stops inside a fixed-width field, a label's length field included.
const std::string kEof = "io error: unexpected end of file";
// Expected when the length field of a label was read but its bytes run short; nothing follows the
// colon and space, so comparisons must be exact, not by prefix.
const std::string kShortLabel = "io error: ";

std::string from_hex(std::string_view hex) { return velmora::testing::bytes_from_hex(std::string(hex)); }

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: with a signed char, bytes from 0x80 on would turn negative
  // and c >> 4 would index before the table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Builds state bytes field by field, for layouts the writer never produces.
struct Bytes {
  std::string s;
  // Keeps the low 8 bits of v. Like the other appenders it returns *this, so a layout reads as one
  // chain ending in .s.
  Bytes& u8(unsigned v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    // Least significant byte first whatever the host's byte order: 0x01020304 is appended as 04 03
    // 02 01.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // A u64 byte count, then the bytes without a terminator: "nan" takes 8 + 3 = 11 bytes. The text
  // is not checked, so invalid UTF-8 can be planted here.
  Bytes& label(std::string_view text) {
    u64(text.size());
    s.append(text);
    return *this;
  }
};

// Column 0 held "b", "a", "nan": a -> 0, b -> 1, nan without a code (tests/data).
const std::string& example_hex() { return velmora::testing::example_state_hex(); }

EncoderState example_state() {
  EncodingInfo info;
  info.object_columns = {0};
  // "nan" has no code and therefore no entry in code_to_label; the two maps are not full mirrors
  // of each other.
  info.label_to_code[0] = {{"a", 0}, {"b", 1}, {"nan", std::nullopt}};
  info.code_to_label[0] = {{0, "a"}, {1, "b"}};
  return EncoderState{info, 0};
}

bool same_state(const EncoderState& a, const EncoderState& b) {
  return a.encoding_info == b.encoding_info && a.strategy == b.strategy;
}

// The reason of a failed read, or "ok".
std::string reason(std::string_view bytes) {
  // Returns a description instead of failing a check itself, so a wrong status code or a missing
  // prefix surfaces as a text mismatch in the caller's comparison.
  const auto result = read_state(bytes);
  if (result.ok()) return "ok";
  if (result.status().code() != Code::ValueError) return "not a ValueError: " + result.status().message();
  const std::string& m = result.status().message();
  // rfind with position 0 can match only at the start, which makes it a starts-with test.
  if (m.rfind(kPrefix, 0) != 0) return "no prefix: " + m;
  return m.substr(kPrefix.size());
}

// A complete state whose only label is `text`, in label_to_code or in code_to_label.
std::string state_with_label(std::string_view text, bool in_inverse) {
  Bytes b;
  // Present flag 1, one object column, and its index 3.
  b.u8(1).u64(1).u64(3);
  if (in_inverse) {
    // label_to_code is empty; code_to_label has one column, index 3, with one entry: code 0, then
    // the label.
    b.u64(0).u64(1).u64(3).u64(1).u64(0).label(text);
  } else {
    // label_to_code has one column, index 3, with one entry: the label and a 0 byte for "no code".
    // code_to_label is empty.
    b.u64(1).u64(3).u64(1).label(text).u8(0).u64(0);
  }
  return b.u32(0).s;
}

// Valid UTF-8 by definition: the encodings of every scalar value, and all their
// proper prefixes, packed as (length, bytes) into sorted lists.
struct Utf8Reference {
  std::vector<std::uint64_t> complete, prefixes;

  // At most four bytes fit, since the length sits from bit 32 up. The length keeps strings with
  // leading zero bytes apart: "\0" packs to 0x100000000 and "\0\0" to 0x200000000.
  static std::uint64_t pack(std::string_view s) {
    std::uint64_t v = 0;
    for (unsigned char c : s) v = (v << 8) | c;
    return v | (std::uint64_t{s.size()} << 32);
  }

  Utf8Reference() {
    // ASCII is left out because verdict() passes bytes below 0x80 before it looks anything up.
    for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      // Surrogates are no scalar values. Skipping them keeps ED A0 out of the prefixes while ED
      // itself stays in, through U+D000 to U+D7FF, so ED A0 80 is judged invalid after one byte.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      char bytes[4];
      std::size_t len;
      if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        len = 2;
      } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        len = 3;
      } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        len = 4;
      }
      // Each continuation byte takes the next six bits, highest first. U+20AC has len 3: the lead
      // is E2, k = 1 shifts by 6 and gives 82, k = 2 shifts by 0 and gives AC.
      for (std::size_t k = 1; k < len; ++k) bytes[k] = static_cast<char>(0x80 | ((cp >> (6 * (len - 1 - k))) & 0x3F));
      const std::string_view e(bytes, len);
      complete.push_back(pack(e));
      for (std::size_t k = 1; k < len; ++k) prefixes.push_back(pack(e.substr(0, k)));
    }
    // binary_search in has() needs sorted lists. Prefixes also repeat heavily, as E2 alone starts
    // 4096 code points, so duplicates are dropped.
    for (auto* v : {&complete, &prefixes}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
  }

  bool has(const std::vector<std::uint64_t>& v, std::string_view s) const {
    return std::binary_search(v.begin(), v.end(), pack(s));
  }

  // The reason read_state must give for a label of these bytes ("ok" when valid):
  // the longest start of a valid encoding decides how many bytes are invalid.
  std::string verdict(std::string_view s) const {
    std::size_t i = 0;
    while (i < s.size()) {
      if (static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
        continue;
      }
      std::size_t k = 0;
      bool whole = false;
      // Grows the candidate byte by byte while it can still become a valid encoding; k ends as the
      // length of the longest such start. For E2 82 28, E2 and E2 82 are prefixes and the third
      // byte breaks off, so k = 2.
      for (std::size_t len = 1; len <= 4 && i + len <= s.size(); ++len) {
        const auto part = s.substr(i, len);
        if (has(complete, part)) {
          k = len;
          whole = true;
          break;
        }
        if (!has(prefixes, part)) break;
        k = len;
      }
      if (whole) {
        i += k;
        continue;
      }
      const std::string where = " from index " + std::to_string(i);
      // Incomplete only if the valid start reaches the end of the label: E2 82 gives k = 2 with
      // nothing after it, whereas E2 82 28 has a byte that contradicts it and is invalid.
      if (k > 0 && i + k == s.size()) return "string is not valid utf8: incomplete utf-8 byte sequence" + where;
      // A byte that cannot start any encoding, such as FF, leaves k at 0 but still counts as one
      // invalid byte.
      return "string is not valid utf8: invalid utf-8 sequence of " + std::to_string(std::max<std::size_t>(k, 1)) +
             " bytes" + where;
    }
    return "ok";
  }
};

EncodingInfo random_info(std::mt19937_64& gen) {
  static const std::vector<std::string> pool = {"", "a", "b", "nan", "NaN", "<NA>", "None", "\xc3\xa9", "\xe2\x82\xac",
                                                "\xf0\x9f\x98\x80", std::string("\0", 1), "long label with spaces"};
  EncodingInfo info;
  const std::size_t columns = gen() % 5;
  for (std::size_t c = 0; c < columns; ++c) {
    // About a third of the indices lie at 4294967293 to 4294967295, the top of the 32-bit range.
    // An index drawn twice is listed twice in object_columns while its labels go into the same map
    // entries.
    const std::size_t j = gen() % 3 == 0 ? 4294967295ULL - gen() % 3 : gen() % 50;
    info.object_columns.push_back(j);
    auto& labels = info.label_to_code[j];
    auto& inverse = info.code_to_label[j];
    const std::size_t n = gen() % 6;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& text = pool[gen() % pool.size()];
      if (gen() % 4 == 0) {
        labels[text] = std::nullopt;
      } else {
        // About a third of these codes are among the five largest u64 values, which need all eight
        // bytes.
        const std::uint64_t code = gen() % 3 == 0 ? ~std::uint64_t{0} - gen() % 5 : gen() % 20;
        labels[text] = code;
        // A label or code drawn again overwrites one map and can leave an older entry in the
        // other, so the maps need not be inverses; a round trip must keep them as they are.
        inverse[code] = text;
      }
    }
  }
  return info;
}

}  // namespace

TEST("state: a one-column state, byte for byte, and back") {
  const std::string bytes = write_state(example_state());
  CHECK_EQ(bytes.size(), std::size_t{151});
  CHECK_EQ(to_hex(bytes), example_hex());
  // Reads the stored bytes rather than the writer's output, so the reader is tested even where the
  // writer disagrees.
  auto back = read_state(from_hex(example_hex()));
  CHECK(back.ok());
  if (back.ok()) CHECK(same_state(back.value(), example_state()));
}

TEST("state: fixed small states") {
  // A fresh encoder is a 0 flag and a u32 strategy, 5 bytes. Present but empty adds three u64
  // counts of zero after a flag of 1: 1 + 24 + 4 = 29 bytes.
  const struct {
    const char* name;
    EncoderState state;
    std::string hex;
  } cases[] = {
      {"fresh encoder", EncoderState{}, "0000000000"},
      {"present but empty", EncoderState{EncodingInfo{}, 0}, "01" + std::string(48, '0') + "00000000"},
  };
  for (const auto& c : cases) {
    const std::string bytes = write_state(c.state);
    // Reached only on a mismatch; the name never equals the hex, so the check fails and carries
    // the case's name.
    if (to_hex(bytes) != c.hex) CHECK_EQ(std::string(c.name), to_hex(bytes));
    // Bytes after the strategy index are ignored.
    for (const std::string tail : {"", "\x01", "\xff\xff\xff\xff\xff\xff\xff\xff\xff"}) {
      auto back = read_state(from_hex(c.hex) + tail);
      CHECK(back.ok());
      if (back.ok()) CHECK(same_state(back.value(), c.state));
    }
  }
  CHECK_EQ(from_hex("01" + std::string(48, '0') + "00000000").size(), std::size_t{29});
}

TEST("state: entries in any order, and later duplicates win") {
  // All three must read as example_state(). With duplicate labels, "a" goes from 7 to 0 and code 0
  // from "x" to "a". With duplicate columns the later map replaces the earlier one whole: a merge
  // would leave "z" with code 9.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"reversed entries",
       Bytes{}.u8(1).u64(1).u64(0)
           .u64(1).u64(0).u64(3).label("nan").u8(0).label("b").u8(1).u64(1).label("a").u8(1).u64(0)
           .u64(1).u64(0).u64(2).u64(1).label("b").u64(0).label("a")
           .u32(0).s},
      {"duplicate labels and codes",
       Bytes{}.u8(1).u64(1).u64(0)
           .u64(1).u64(0).u64(5).label("a").u8(1).u64(7).label("b").u8(0).label("nan").u8(0).label("a").u8(1).u64(0)
           .label("b").u8(1).u64(1)
           .u64(1).u64(0).u64(3).u64(0).label("x").u64(1).label("b").u64(0).label("a")
           .u32(0).s},
      {"duplicate columns",
       Bytes{}.u8(1).u64(1).u64(0)
           .u64(2).u64(0).u64(1).label("z").u8(1).u64(9)
           .u64(0).u64(3).label("a").u8(1).u64(0).label("b").u8(1).u64(1).label("nan").u8(0)
           .u64(2).u64(0).u64(0)
           .u64(0).u64(2).u64(0).label("a").u64(1).label("b")
           .u32(0).s},
  };
  for (const auto& c : cases) {
    auto back = read_state(c.bytes);
    CHECK(back.ok());
    // If the bytes were read but gave another state, reason() says "ok" and the check still fails,
    // since no case has that name.
    if (!back.ok() || !same_state(back.value(), example_state())) CHECK_EQ(std::string(c.name), reason(c.bytes));
  }
}

TEST("state: random states survive a write and a read") {
  std::mt19937_64 gen(5);
  for (int round = 0; round < 500; ++round) {
    EncoderState state;
    // Every tenth round keeps the default state, so the short form with flag 0 is covered too.
    if (round % 10 != 0) state.encoding_info = random_info(gen);
    const std::string bytes = write_state(state);
    auto back = read_state(bytes);
    CHECK(back.ok());
    if (back.ok()) {
      CHECK(same_state(back.value(), state));
      // Equal states alone would not reveal a writer whose entry order varies; equal bytes do.
      CHECK(write_state(back.value()) == bytes);
    }
  }
}

TEST("state: failure reasons") {
  for (const auto& c : velmora::testing::state_cases()) {
    const std::string got = reason(c.bytes);
    if (got != c.reason) CHECK_EQ(c.line, "the reason " + got);
  }
}

// A reservation for the declared count would ask for up to 32 GiB here; a child
// process with a tight address-space limit shows that none is made. (Skipped under
// AddressSanitizer, whose shadow memory needs the address space.)
TEST("state: a huge declared count in a short state reserves little") {
#ifdef VELMORA_TEST_ADDRESS_LIMIT
  // The huge count stands in turn for the object columns, the columns and entries of
  // label_to_code, those of code_to_label, and a label's length with only "abc" behind it.
  const std::string cases[] = {
      Bytes{}.u8(1).u64(4294967295ULL).u64(0).s,
      Bytes{}.u8(1).u64(0).u64(4294967295ULL).u64(0).u64(4294967295ULL).s,
      Bytes{}.u8(1).u64(0).u64(0).u64(4294967295ULL).u64(0).u64(4294967295ULL).u64(0).s,
      Bytes{}.u8(1).u64(0).u64(1).u64(0).u64(1).u64(4294967295ULL).s + "abc",
  };
  // The limit applies to a whole process, so it is set in a child and the parent's later tests
  // keep their address space.
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 0;
    try {
      unsigned long pages = 0;
      if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      // Current size, the first statm field in pages, plus 256 MiB: enough for ordinary work, far
      // too little for a reservation by the declared count.
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
      const rlimit lim{limit, limit};
      // Exit status 3 means the limit could not be set, 2 an exception such as a failed
      // allocation, 1 a wrong reason, and 0 success.
      if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
      for (const auto& bytes : cases) {
        const std::string got = reason(bytes);
        if (got != kEof && got != kShortLabel) status = 1;
      }
    } catch (...) {
      status = 2;
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(status);
  }
  CHECK(pid > 0);
  // Stays -1 if the fork or the wait fails, which WIFEXITED does not take for a normal exit.
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  CHECK(WIFEXITED(status));
  CHECK_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST("state: every cut of the example ends with the matching end-of-input reason") {
  const std::string full = from_hex(example_hex());
  // Offsets and lengths of the label bytes (after their length fields).
  const struct {
    // The first label starts at 49: one flag byte, then six u64 fields (column count, column, map
    // column count, column, entry count, label length), 1 + 6 * 8. A cut at 49 leaves the length
    // but no label byte; a cut at 50 leaves the label whole and fails at the code flag.
    std::size_t offset, size;
  } labels[] = {{49, 1}, {67, 1}, {85, 3}, {129, 1}, {146, 1}};
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    std::string want = kEof;
    for (const auto& l : labels)
      if (cut >= l.offset && cut < l.offset + l.size) want = kShortLabel;
    const std::string got = reason(std::string_view(full).substr(0, cut));
    if (got != want) CHECK_EQ(std::to_string(cut) + ": " + got, std::to_string(cut) + ": " + want);
  }
  CHECK_EQ(reason(full), "ok");
}

TEST("state: label bytes must be UTF-8") {
  // Indexes in the reasons count from the label's first byte, not from the start of the state.
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"", "ok"},
      {std::string("\0\x7f", 2), "ok"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "ok"},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "ok"},  // U+D7FF, U+E000, U+10FFFF
      {"\xff", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xc3", "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
      {"\xe2\x82", "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      {"\xe2", "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      {"\xf0\x9f\x98", "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      {"\xe2\x82\xac\xf0\x9f\x98", "string is not valid utf8: incomplete utf-8 byte sequence from index 3"},
      {"\xed\xa0\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xc0\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xc1\xbf", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x80\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf0\x80\x80\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90\x80\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe2\xff", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xe2\x28\xa1", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82\x28", "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x90\x28", "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x90\x80\x28", "string is not valid utf8: invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xc3\xa9\xff", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc3\xa9\xc3", "string is not valid utf8: incomplete utf-8 byte sequence from index 2"},
  };
  // Built once for all rounds, as it encodes and sorts more than a million code points.
  const Utf8Reference reference;
  for (const auto& c : cases) {
    // Holds the reference to the handwritten reasons first, because the random rounds below have
    // nothing else to compare with.
    CHECK_EQ(reference.verdict(c.bytes), c.reason);
    for (bool inverse : {false, true}) CHECK_EQ(reason(state_with_label(c.bytes, inverse)), c.reason);
  }

  // Random byte strings, mostly from the bytes that matter for multi-byte forms.
  static const unsigned char interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                              0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  std::mt19937_64 gen(9);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(gen() % 9, '\0');
    // Uniform bytes alone would seldom form long valid starts, so about two thirds come from the
    // list of range boundaries.
    for (auto& b : bytes) b = static_cast<char>(gen() % 3 == 0 ? gen() % 256 : interesting[gen() % sizeof interesting]);
    const std::string want = reference.verdict(bytes);
    const std::string got = reason(state_with_label(bytes, round % 2 == 1));
    if (got != want) CHECK_EQ(to_hex(bytes) + ": " + got, to_hex(bytes) + ": " + want);
  }
}

TEST("state: damaged states end in a clean error or a readable state") {
  std::mt19937_64 gen(13);
  std::vector<std::string> seeds = {from_hex(example_hex()), write_state(EncoderState{}),
                                    write_state(EncoderState{EncodingInfo{}, 0})};
  for (int i = 0; i < 20; ++i) seeds.push_back(write_state(EncoderState{random_info(gen), 0}));
  int failures = 0, successes = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = seeds[gen() % seeds.size()];
    const int edits = 1 + static_cast<int>(gen() % 4);
    // Truncation can leave nothing, and the modulo by bytes.size() would then divide by zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = gen() % bytes.size();
      switch (gen() % 5) {
        case 0: bytes[at] = static_cast<char>(gen()); break;
        case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (gen() % 8))); break;
        case 2: bytes.resize(at); break;
        case 3: bytes.insert(at, 1, static_cast<char>(gen())); break;
        // In the top byte of a u64 count or length, 0xff declares at least 255 * 2^56 items, far
        // beyond the input.
        default: bytes[at] = static_cast<char>(0xff); break;
      }
    }
    auto result = read_state(bytes);
    if (result.ok()) {
      ++successes;
      // Whatever was read writes and reads back to the same state.
      auto again = read_state(write_state(result.value()));
      CHECK(again.ok());
      // Compared with what was read, not with the seed: an edit may change a code or label and
      // still leave a readable state.
      if (again.ok()) CHECK(same_state(again.value(), result.value()));
    } else {
      ++failures;
      CHECK(result.status().code() == Code::ValueError);
      CHECK(result.status().message().rfind(kPrefix, 0) == 0);
    }
  }
  // Both outcomes must occur, or one branch above would have checked nothing.
  CHECK(failures > 0);
  CHECK(successes > 0);
}
