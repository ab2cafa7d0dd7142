// Known answers of the instance generator, read from tests/data/chacha12_vectors.txt,
// the file the Python tests read too (it describes its records). A missing or damaged
// file fails every test that asks for it, with the reason.
#pragma once

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {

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

inline Vectors read_vectors(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("test vectors: cannot open " + path);
  Vectors out;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string kind;
    if (!(in >> kind) || kind[0] == '#') continue;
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
  if (out.seeds.empty() || out.indices.empty()) throw std::runtime_error("test vectors: no records in " + path);
  return out;
}

}  // namespace detail

// Read once, on first use.
inline const Vectors& vectors() {
  static const Vectors v = detail::read_vectors(VELMORA_TEST_DATA "/chacha12_vectors.txt");
  return v;
}

// The known answers of one seed.
inline const SeedVector& seed_vector(std::uint64_t seed) {
  for (const SeedVector& v : vectors().seeds)
    if (v.seed == seed) return v;
  throw std::runtime_error("test vectors: no seed " + std::to_string(seed));
}

}  // namespace velmora::testing
