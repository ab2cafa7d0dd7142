// The files of tests/data, which the Python tests read too (each describes itself):
// the known answers of the instance generator, the example Encoder state and the
// reasons of unreadable states (draws.hpp reads draws.txt). A missing or damaged file
// fails every test that asks for it, with the reason.
#pragma once

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {

// The lines of a data file that hold data: not blank, not a # comment.
inline std::vector<std::string> data_lines(const std::string& name) {
  const std::string path = std::string(VELMORA_TEST_DATA) + "/" + name;
  std::ifstream file(path);
  if (!file) throw std::runtime_error("test data: cannot open " + path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(file, line)) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != '#') out.push_back(line);
  }
  if (out.empty()) throw std::runtime_error("test data: nothing in " + path);
  return out;
}

// The example Encoder state, as hex digits without white space.
inline const std::string& example_state_hex() {
  static const std::string hex = [] {
    std::string out;
    for (const std::string& line : data_lines("encoder_state.txt"))
      for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r') out.push_back(c);
    return out;
  }();
  return hex;
}

// Bytes from hex digits; white space between them is ignored.
inline std::string bytes_from_hex(const std::string& hex) {
  std::string digits;
  for (const char c : hex)
    if (c != ' ' && c != '\t' && c != '\r') digits.push_back(c);
  if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw std::runtime_error("test data: bad hex digits " + hex);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// A case of state_reasons.txt: the state's bytes, and the reason reading them gives
// ("ok" for none).
struct StateCase {
  std::string line;  // as the file writes it, to name the case
  std::string bytes;
  std::string reason;
};

inline std::vector<StateCase> state_cases() {
  std::vector<StateCase> out;
  for (const std::string& line : data_lines("state_reasons.txt")) {
    const auto bar = line.find(" | ");
    if (bar == std::string::npos) throw std::runtime_error("state reasons: no reason in " + line);
    const std::string state = line.substr(0, bar), reason = line.substr(bar + 3);
    StateCase& c = out.emplace_back();
    c.line = line;
    if (reason == "ok") {
      c.reason = reason;
    } else if (reason.size() >= 2 && reason.front() == '"' && reason.back() == '"') {
      c.reason = reason.substr(1, reason.size() - 2);
    } else {
      throw std::runtime_error("state reasons: the reason is neither ok nor quoted in " + line);
    }
    if (state == "hex" || state.starts_with("hex ")) {
      c.bytes = bytes_from_hex(state.substr(3));
    } else if (state.starts_with("example :")) {
      c.bytes = bytes_from_hex(example_state_hex()).substr(0, std::stoul(state.substr(9)));
    } else if (state.starts_with("example ") && state.find('=') != std::string::npos) {
      c.bytes = bytes_from_hex(example_state_hex());
      const std::size_t at = std::stoul(state.substr(8)), eq = state.find('=');
      if (at >= c.bytes.size()) throw std::runtime_error("state reasons: no byte " + std::to_string(at) + " in " + line);
      c.bytes[at] = bytes_from_hex(state.substr(eq + 1)).at(0);
    } else {
      throw std::runtime_error("state reasons: unknown state " + state);
    }
  }
  return out;
}

struct SeedVector {
  std::uint64_t seed = 0;
  std::string key_hex;
  std::vector<std::uint32_t> u32;       // the first 80 words
  std::vector<std::uint64_t> u64;       // the first 20 64-bit values
  std::vector<std::uint64_t> f64_bits;  // the bit patterns of the first 20 floats
};

struct IndexVector {
  std::uint64_t seed = 0;
  std::uint32_t n = 0;
  std::uint32_t next_u32_after = 0;
  std::vector<std::uint32_t> values;  // 20 uniform indices in [0, n)
};

struct Vectors {
  std::vector<SeedVector> seeds;
  std::vector<IndexVector> indices;
};

namespace detail {

template <class T>
std::vector<T> read_numbers(std::istringstream& in, std::size_t count, const std::string& what) {
  std::vector<T> out;
  std::uint64_t v;
  while (in >> v) {
    if constexpr (sizeof(T) < sizeof v)
      if (v > std::numeric_limits<T>::max()) throw std::runtime_error("test vectors: " + what + " value out of range");
    out.push_back(static_cast<T>(v));
  }
  if (!in.eof() || out.size() != count)
    throw std::runtime_error("test vectors: " + what + " needs " + std::to_string(count) + " numbers");
  return out;
}

inline Vectors read_vectors() {
  Vectors out;
  for (const std::string& line : data_lines("chacha12_vectors.txt")) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "seed") {
      SeedVector& v = out.seeds.emplace_back();
      if (!(in >> v.seed >> v.key_hex)) throw std::runtime_error("test vectors: bad seed line");
    } else if (kind == "index") {
      IndexVector& v = out.indices.emplace_back();
      std::uint64_t n = 0, after = 0;
      if (!(in >> v.seed >> n >> after) || n > 0xFFFFFFFFu || after > 0xFFFFFFFFu)
        throw std::runtime_error("test vectors: bad index line");
      v.n = static_cast<std::uint32_t>(n);
      v.next_u32_after = static_cast<std::uint32_t>(after);
      v.values = read_numbers<std::uint32_t>(in, 20, "index");
    } else if (out.seeds.empty()) {
      throw std::runtime_error("test vectors: " + kind + " before any seed");
    } else if (kind == "u32") {
      out.seeds.back().u32 = read_numbers<std::uint32_t>(in, 80, kind);
    } else if (kind == "u64") {
      out.seeds.back().u64 = read_numbers<std::uint64_t>(in, 20, kind);
    } else if (kind == "f64_bits") {
      out.seeds.back().f64_bits = read_numbers<std::uint64_t>(in, 20, kind);
    } else {
      throw std::runtime_error("test vectors: unknown record " + kind);
    }
  }
  for (const SeedVector& v : out.seeds)
    if (v.u32.empty() || v.u64.empty() || v.f64_bits.empty())
      throw std::runtime_error("test vectors: seed " + std::to_string(v.seed) + " lacks a record");
  if (out.seeds.empty() || out.indices.empty()) throw std::runtime_error("test vectors: no seeds or no indices");
  return out;
}

}  // namespace detail

// The known answers of the instance generator, read once, on first use.
inline const Vectors& vectors() {
  static const Vectors v = detail::read_vectors();
  return v;
}

// The known answers of one seed.
inline const SeedVector& seed_vector(std::uint64_t seed) {
  for (const SeedVector& v : vectors().seeds)
    if (v.seed == seed) return v;
  throw std::runtime_error("test vectors: no seed " + std::to_string(seed));
}

}  // namespace velmora::testing
