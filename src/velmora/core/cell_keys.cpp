// Cell and row keys from the ChaCha12 stream: single keys, runs of consecutive keys,
// and the tiles of rows times neighbouring columns that the MCAR passes read, each
// made from the blocks that hold its keys, eight blocks a call.
#include "velmora/core/cell_keys.hpp"

#include <algorithm>
#include <cstring>

#include "velmora/core/chacha.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/vector_code.hpp"

namespace velmora::core {
namespace {

constexpr std::uint64_t region_block(unsigned region) noexcept { return std::uint64_t{region} << 56; }

inline std::uint64_t key_in(const std::uint32_t* words, std::size_t index) noexcept {
  return std::uint64_t{words[2 * index]} | (std::uint64_t{words[2 * index + 1]} << 32);
}

// Columns this far apart or more start a new slab: the blocks between them would cost
// more than the block a slab of their own may make twice.
constexpr std::uint64_t kSlabGap = 16;

#if defined(VELMORA_HAS_AVX2_PATH)
// Four keys at a time, gathered by their indices; unsigned order is signed order
// with the top bit flipped.
[[gnu::target("avx2")]] std::uint64_t below_avx2(const std::uint32_t* words, const std::uint64_t* base,
                                                 std::uint64_t column, std::uint64_t lo, std::uint64_t span,
                                                 std::uint64_t& inside) noexcept {
  const __m256i top = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
  const __m256i add = _mm256_set1_epi64x(static_cast<long long>(column));
  const __m256i low = _mm256_set1_epi64x(static_cast<long long>(lo));
  const __m256i lo_flipped = _mm256_xor_si256(low, top);
  const __m256i span_flipped = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<long long>(span)), top);
  const auto* table = reinterpret_cast<const long long*>(words);
  std::uint64_t kept = 0, in = 0;
  for (unsigned j = 0; j < 64; j += 4) {
    const __m256i index = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + j)), add);
    const __m256i keys = _mm256_i64gather_epi64(table, index, 8);
    const __m256i is_below = _mm256_cmpgt_epi64(lo_flipped, _mm256_xor_si256(keys, top));
    const __m256i past = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(keys, low), top), span_flipped);
    kept |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(is_below))) << j;
    in |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(past))) << j;
  }
  inside = ~in;
  return kept;
}
#endif

}  // namespace

std::uint64_t KeyTile::below(std::uint64_t column, std::uint64_t lo, std::uint64_t span, std::uint64_t& inside) const noexcept {
#if defined(VELMORA_HAS_AVX2_PATH)
  if (simd() == Simd::Avx2) return below_avx2(words_, base_, column, lo, span, inside);
#endif
  std::uint64_t kept = 0, in = 0;
  for (unsigned j = 64; j-- > 0;) {
    const std::uint64_t k = at(j, column);
    kept = (kept << 1) | std::uint64_t{k < lo};
    in = (in << 1) | std::uint64_t{k - lo <= span};
  }
  inside = in;
  return kept;
}

std::uint64_t key_at(const StreamKey& key, unsigned region, std::uint64_t p) noexcept {
  std::uint32_t words[128];
  chacha12_blocks8(key, region_block(region) + (p >> 3), words);
  return key_in(words, static_cast<std::size_t>(p & 7));
}

void region_keys(const StreamKey& key, unsigned region, std::uint64_t first, std::size_t count, std::uint64_t* out) {
  if (count == 0) return;
  // Runs of 64 keys (eight blocks) from the block that holds the first key on.
  const std::uint64_t first_block = first >> 3, skip = first & 7;
  const std::size_t runs = static_cast<std::size_t>((skip + count + 63) / 64);
  parallel_for(runs, Work::saturating(std::uint64_t{count} * 4), [&](std::size_t run) {
    std::uint32_t words[128];
    chacha12_blocks8(key, region_block(region) + first_block + 8 * std::uint64_t{run}, words);
    // Key j of the run is the one at position 8 * first_block + 64 * run + j.
    const std::uint64_t run_first = 64 * std::uint64_t{run};
    const std::uint64_t from = std::max(run_first, skip), to = std::min(run_first + 64, skip + count);
    for (std::uint64_t j = from; j < to; ++j)
      out[static_cast<std::size_t>(j - skip)] = key_in(words, static_cast<std::size_t>(j - run_first));
  });
}

std::vector<Slab> slabs_of(const std::vector<std::uint64_t>& columns) {
  std::vector<Slab> slabs;
  for (std::size_t t = 0; t < columns.size(); ++t) {
    const std::uint64_t c = columns[t];
    if (!slabs.empty() && c - slabs.back().first < kSlabSpan && c - slabs.back().last < kSlabGap) {
      slabs.back().end = t + 1;
      slabs.back().last = c;
    } else {
      slabs.push_back({t, t + 1, c, c});
    }
  }
  return slabs;
}

KeyTile::KeyTile(const StreamKey& key, unsigned region, std::uint64_t width) noexcept
    : key_(key), region_block_(region_block(region)), width_(width) {}

void KeyTile::make(std::uint64_t first_row, unsigned rows, const Slab& slab) noexcept {
  if (rows == 0) return;
  // Each row's blocks, in stream order; a block that two rows share (narrow tables)
  // is made once.
  std::size_t made = 0;
  for (unsigned r = 0; r < rows; ++r) {
    const std::uint64_t row_position = (first_row + r) * width_;
    const std::uint64_t low = (row_position + slab.first) >> 3, high = (row_position + slab.last) >> 3;
    std::uint64_t block = region_block_ + low;
    std::size_t slot = made;
    if (made > 0 && counters_[made - 1] == block) {
      slot = made - 1;
      ++block;
    }
    for (; block <= region_block_ + high; ++block) counters_[made++] = block;
    // Position row_position + c is key (slot + block of it - low) * 8 + its place in the block.
    base_[r] = std::uint64_t{slot} * 8 - low * 8 + row_position;
  }
  for (std::size_t j = made; j % 8 != 0; ++j) counters_[j] = counters_[made - 1];
  for (std::size_t s = 0; s < made; s += 8) {
    std::uint64_t eight[8];
    std::memcpy(eight, counters_ + s, sizeof eight);
    chacha12_blocks8_at(key_, eight, words_ + 16 * s);
  }
}

}  // namespace velmora::core
