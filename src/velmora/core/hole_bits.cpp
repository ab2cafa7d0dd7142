// The observed cells of the chosen columns: counted, or written as bits, 64 rows of
// every column at a time, so that the cells of a row-major table are read in the
// order they lie in memory.
#include "velmora/core/hole_bits.hpp"

#include <bit>
#include <cstring>

#include "velmora/core/stripes.hpp"
#include "velmora/core/vector_code.hpp"

namespace velmora::core {
namespace {

template <class T>
bool observed_cell(const unsigned char* at) noexcept {
  T v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (sizeof(T) == 8) return v == v;  // not NaN
  else return v == 0;
}

template <class T>
std::uint64_t observed_loop(const unsigned char* at, std::ptrdiff_t stride, std::size_t n) noexcept {
  std::uint64_t word = 0;
  for (std::size_t j = 0; j < n; ++j) word |= std::uint64_t{observed_cell<T>(at + static_cast<std::ptrdiff_t>(j) * stride)} << j;
  return word;
}

#if defined(__SSE2__)
// Sixty-four floats two at a time: an ordered comparison of each with itself is false
// for NaN alone, and its sign bits are the two cells' observed bits.
std::uint64_t observed_floats(const unsigned char* at, std::ptrdiff_t stride) noexcept {
  std::uint64_t word = 0;
  for (unsigned j = 0; j < 64; j += 2) {
    const auto* a = reinterpret_cast<const double*>(at + static_cast<std::ptrdiff_t>(j) * stride);
    const auto* b = reinterpret_cast<const double*>(at + static_cast<std::ptrdiff_t>(j + 1) * stride);
    const __m128d pair = _mm_loadh_pd(_mm_load_sd(a), b);
    word |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpord_pd(pair, pair))) << j;
  }
  return word;
}

// Sixty-four flag bytes side by side, sixteen to a comparison with zero.
std::uint64_t observed_flags(const unsigned char* at) noexcept {
  std::uint64_t word = 0;
  const __m128i zero = _mm_setzero_si128();
  for (unsigned j = 0; j < 64; j += 16) {
    const __m128i flags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + j));
    word |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(flags, zero)))) << j;
  }
  return word;
}
#endif

// Calls f(r, w, word) for the observed word w of every listed source r; sums the
// observed cells of each source.
template <class F>
std::vector<std::uint64_t> observe(const std::vector<MissingSource>& sources, std::size_t rows,
                                   const std::vector<char>& which, F&& f) {
  const std::size_t n = sources.size(), words = words_for(rows);
  const Work work = Work::saturating(std::uint64_t{rows} * n);
  const std::size_t stripes = stripe_count(words, work);
  std::vector<std::vector<std::uint64_t>> counts(stripes, std::vector<std::uint64_t>(n, 0));
  for_stripes(words, stripes, work, [&](std::size_t s, std::size_t begin, std::size_t end) {
    std::uint64_t* mine = counts[s].data();
    for (std::size_t w = begin; w < end; ++w) {
      const std::size_t first = w * kWordRows, take = std::min(kWordRows, rows - first);
      for (std::size_t r = 0; r < n; ++r) {
        if (!which.empty() && !which[r]) continue;
        const std::uint64_t word = sources[r].observed_word(first, take);
        mine[r] += static_cast<std::uint64_t>(std::popcount(word));
        f(r, w, word);
      }
    }
  });
  std::vector<std::uint64_t> total(n, 0);
  for (const auto& c : counts)
    for (std::size_t r = 0; r < n; ++r) total[r] += c[r];
  return total;
}

}  // namespace

std::uint64_t MissingSource::observed_cells(const MissingSource& s, const unsigned char* at, std::size_t n) noexcept {
#if defined(__SSE2__)
  if (n == 64) return s.kind == Kind::Float64 ? observed_floats(at, s.stride)
                    : s.stride == 1            ? observed_flags(at)
                                               : observed_loop<unsigned char>(at, s.stride, n);
#endif
  if (s.kind == Kind::Flag) return observed_loop<unsigned char>(at, s.stride, n);
  return observed_loop<double>(at, s.stride, n);
}

std::vector<std::uint64_t> count_observed(const std::vector<MissingSource>& sources, std::size_t rows) {
  return observe(sources, rows, {}, [](std::size_t, std::size_t, std::uint64_t) {});
}

std::vector<std::uint64_t> mark_observed(const std::vector<MissingSource>& sources, const BitRows& bits,
                                         const std::vector<char>& which) {
  return observe(sources, bits.rows, which,
                 [&](std::size_t r, std::size_t w, std::uint64_t word) { bits.set_word(r, w, word); });
}

}  // namespace velmora::core
