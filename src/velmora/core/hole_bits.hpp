// What MCAR reads and writes besides keys: the missingness of each chosen column as
// the caller holds it (float cells, one flag byte a row, or nothing missing), and
// rows of bits, one a cell, in the caller's buffer: row i is bit (i & 7) of byte
// i >> 3, least significant bit first (Arrow's validity layout), padding bits 0. The
// passes read and write 64 rows at a time, a little-endian word of eight bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::core {

static_assert(std::endian::native == std::endian::little, "bits are read as little-endian words");

// 64 rows of bits: words of the rows first ... first + 63.
inline constexpr std::size_t kWordRows = 64;
inline std::size_t words_for(std::size_t rows) noexcept { return (rows + kWordRows - 1) / kWordRows; }
inline std::size_t bytes_for(std::size_t rows) noexcept { return (rows + 7) / 8; }
// The bits of the first n rows of a word (n <= 64).
inline std::uint64_t low_bits(std::size_t n) noexcept { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// The missingness of one column of `rows` rows: NaN float64 cells, nonzero bytes
// (numpy bool or uint8), or none at all; `stride` in bytes, any sign, from the cell
// of row 0. The caller keeps the memory alive and unchanged during a call.
struct MissingSource {
  enum class Kind : unsigned char { None, Float64, Flag };
  Kind kind = Kind::None;
  const unsigned char* data = nullptr;
  std::ptrdiff_t stride = 0;

  // Bit j set when row first + j (j < n <= 64) is observed.
  std::uint64_t observed_word(std::size_t first, std::size_t n) const noexcept {
    if (kind == Kind::None) return low_bits(n);
    return observed_cells(*this, data + static_cast<std::ptrdiff_t>(first) * stride, n);
  }

 private:
  // Floats that are not NaN, or flags of 0, of the n rows from `at` on.
  static std::uint64_t observed_cells(const MissingSource& s, const unsigned char* at, std::size_t n) noexcept;
};

// `count` rows of bits over `rows` table rows, each bytes_for(rows) bytes, one after
// the other; the memory is the caller's.
struct BitRows {
  unsigned char* data = nullptr;
  std::size_t count = 0, rows = 0;

  std::size_t bytes() const noexcept { return bytes_for(rows); }
  std::size_t words() const noexcept { return words_for(rows); }

  std::uint64_t word(std::size_t r, std::size_t w) const noexcept {
    std::uint64_t v = 0;
    unsigned char* at = data + r * bytes() + 8 * w;
    if (8 * w + 8 <= bytes()) std::memcpy(&v, at, 8);  // all but a row's last word: one load
    else std::memcpy(&v, at, bytes() - 8 * w);
    return v;
  }
  // Writes word w of row r; bits past the last row must be 0.
  void set_word(std::size_t r, std::size_t w, std::uint64_t v) const noexcept {
    unsigned char* at = data + r * bytes() + 8 * w;
    if (8 * w + 8 <= bytes()) std::memcpy(at, &v, 8);
    else std::memcpy(at, &v, bytes() - 8 * w);
  }
  bool bit(std::size_t r, std::size_t i) const noexcept { return (data[r * bytes() + i / 8] >> (i % 8)) & 1; }
  void set_bit(std::size_t r, std::size_t i) const noexcept {
    data[r * bytes() + i / 8] = static_cast<unsigned char>(data[r * bytes() + i / 8] | (1u << (i % 8)));
  }
};

// Observed cells of each source over `rows` rows, counted on the worker threads.
std::vector<std::uint64_t> count_observed(const std::vector<MissingSource>& sources, std::size_t rows);

// Writes bit row r of `bits` as the observed cells of sources[r], for every r with
// which[r] set (every r when `which` is empty), and returns the observed cells of each
// (0 for rows not written). bits.count == sources.size().
std::vector<std::uint64_t> mark_observed(const std::vector<MissingSource>& sources, const BitRows& bits,
                                         const std::vector<char>& which = {});

}  // namespace velmora::core
