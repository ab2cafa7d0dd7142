// Keys of cells and rows for MCAR: 64-bit values read at fixed places of the ChaCha12
// stream of a seed, so that any worker makes the key of any cell without drawing the
// ones before it, and the same seed gives the same keys on any thread count. Region q
// of the stream starts at block q * 2^56; the key at position p of region q is words
// 2m and 2m + 1 (low word first) with m = q * 2^59 + p, so a block holds the keys of
// eight neighbouring positions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::core {

static_assert(std::endian::native == std::endian::little, "a key is two stream words read as one");

using StreamKey = std::array<std::uint32_t, 8>;

// Region 0 holds the cells' keys (p = row * width + column), 1 the rows' keys and 2
// the keys that order rows at random (p = row).
inline constexpr unsigned kCellRegion = 0, kRowRegion = 1, kRowOrderRegion = 2, kKeyRegions = 3;
// Positions of one region.
inline constexpr std::uint64_t kRegionPositions = std::uint64_t{1} << 59;

// The key at position p (< 2^59) of `region`, from the one block that holds it.
std::uint64_t key_at(const StreamKey& key, unsigned region, std::uint64_t p) noexcept;

// out[0 .. count) = the keys at positions first ... first + count - 1 of `region`
// (first + count <= 2^59, which the caller checks); long runs on the worker threads.
void region_keys(const StreamKey& key, unsigned region, std::uint64_t first, std::size_t count, std::uint64_t* out);

// A uniform draw in [0, 1) from a key: its top 53 bits times 2^-53.
inline double key_uniform(std::uint64_t k) noexcept { return static_cast<double>(k >> 11) * 0x1.0p-53; }

// The chosen columns of a table split into slabs: neighbouring columns (ascending),
// none more than kSlabSpan - 1 after a slab's first, so that a slab's keys of one row
// lie in a few consecutive blocks. A column far from the previous one starts a slab
// of its own: the blocks between would be made for nothing.
struct Slab {
  std::size_t begin, end;  // into the ascending list of columns
  std::uint64_t first, last;  // its first and last column
};
inline constexpr std::uint64_t kSlabSpan = 64;
std::vector<Slab> slabs_of(const std::vector<std::uint64_t>& ascending_columns);

// The keys of up to 64 rows of a table in the columns of one slab: the blocks that
// hold them, made eight at a time. One per worker (about 40 KiB).
class KeyTile {
 public:
  static constexpr unsigned kRows = 64;

  KeyTile(const StreamKey& key, unsigned region, std::uint64_t width) noexcept;

  // Makes the keys of rows first_row ... first_row + rows - 1 (rows <= kRows) in the
  // columns slab.first ... slab.last.
  void make(std::uint64_t first_row, unsigned rows, const Slab& slab) noexcept;

  // The key of row first_row + row in `column` (one of the slab's columns).
  // All 64 rows of `column` against the window [lo, lo + span]: bit j of the result
  // says key j < lo, bit j of `inside` that it lies in the window. Needs rows == 64.
  std::uint64_t below(std::uint64_t column, std::uint64_t lo, std::uint64_t span, std::uint64_t& inside) const noexcept;

  std::uint64_t at(unsigned row, std::uint64_t column) const noexcept {
    // Words 2i and 2i + 1, low word first: one little-endian load.
    std::uint64_t key;
    std::memcpy(&key, words_ + 2 * static_cast<std::size_t>(base_[row] + column), sizeof key);
    return key;
  }

 private:
  // A row's keys of one slab span at most nine blocks.
  static constexpr std::size_t kMaxBlocks = kRows * (kSlabSpan / 8 + 1);

  StreamKey key_;
  std::uint64_t region_block_, width_;
  std::uint64_t base_[kRows];  // key index of column c in row r: base_[r] + c (modulo 2^64)
  std::uint64_t counters_[kMaxBlocks];
  std::uint32_t words_[16 * kMaxBlocks];
};

}  // namespace velmora::core
