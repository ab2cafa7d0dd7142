// A blob's attempts from its generator, in batches of near samples; and the lanes
// through which workers draw them ahead for each other.
#include "velmora/core/draw_ahead.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velmora/core/masks.hpp"

namespace velmora::core {

Draw BlobDraws::next(Rng& rng) const {
  const std::uint32_t col = to_index(col_dist_.sample(rng), col_max_);
  return {to_index(row_dist_.sample(rng), row_max_), col};
}

namespace {

// For each near sample: its index (as to_index gives it) when the samples within
// `tolerance` of it all give that index, else kUnsure. Clamping to [0, max] before
// truncating gives what saturating, truncating and then capping at max gives, NaN
// included (it clamps to 0).
constexpr std::uint32_t kUnsure = std::numeric_limits<std::uint32_t>::max();

void sure_indices(const double* near, double tolerance, std::size_t max, std::uint32_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Two at a time; the 32-bit conversion needs indices below 2^31.
  if (max < (std::size_t{1} << 31)) {
    const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(static_cast<double>(max)),
                  tol = _mm_set1_pd(tolerance);
    for (; i + 2 <= n; i += 2) {
      const __m128d v = _mm_loadu_pd(near + i);
      // max_pd gives its second operand, 0, for a NaN.
      const __m128i lo = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_sub_pd(v, tol), zero), top));
      const __m128i hi = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_add_pd(v, tol), zero), top));
      const __m128i sure = _mm_or_si128(lo, _mm_xor_si128(_mm_cmpeq_epi32(lo, hi), _mm_set1_epi32(-1)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), sure);
    }
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t lo = BlobDraws::to_index(near[i] - tolerance, max);
    out[i] = lo == BlobDraws::to_index(near[i] + tolerance, max) ? lo : kUnsure;
  }
}

}  // namespace

void BlobDraws::fill(Rng& rng, std::uint64_t first, Draw* out, std::size_t count) const {
  if (rng.word_position() != 8 * first) rng.seek_word(8 * first);
  constexpr std::size_t kBatch = 64;
  std::uint32_t raw[8 * kBatch];
  std::uint64_t words[4][kBatch];  // per attempt: the column's u1 and u2, the row's u1 and u2
  double col_near[kBatch], row_near[kBatch];
  std::uint32_t col_sure[kBatch], row_sure[kBatch];
  for (std::size_t done = 0; done < count;) {
    std::size_t n = std::min(kBatch, count - done);
    rng.next_words(raw, 8 * n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < 4; ++k) {
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(&words[k][i], raw + 8 * i + 2 * k, sizeof(std::uint64_t));
        } else {
          words[k][i] = std::uint64_t{raw[8 * i + 2 * k + 1]} << 32 | raw[8 * i + 2 * k];  // low word first
        }
      }
    bool redrawn = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (Gauss::redraws(words[0][i]) || Gauss::redraws(words[2][i])) {
        n = i;  // words past it are drawn for nothing: the caller seeks before drawing again
        redrawn = true;
      }
    }
    col_dist_.sample_near(words[0], words[1], col_near, n);
    row_dist_.sample_near(words[2], words[3], row_near, n);
    sure_indices(col_near, col_tolerance_, col_max_, col_sure, n);
    sure_indices(row_near, row_tolerance_, row_max_, row_sure, n);
    for (std::size_t i = 0; i < n; ++i) {
      // Near a cell boundary the exact sample decides, which is rare: the tolerance
      // is about 2^-30 of the largest sample.
      const std::uint32_t row = row_sure[i] != kUnsure ? row_sure[i]
                                                       : to_index(row_dist_.sample_from(words[2][i], words[3][i]), row_max_);
      const std::uint32_t col = col_sure[i] != kUnsure ? col_sure[i]
                                                       : to_index(col_dist_.sample_from(words[0][i], words[1][i]), col_max_);
      out[done + i] = {row, col};
    }
    done += n;
    if (redrawn) {
      std::fill(out + done, out + count, Draw{kRedrawn, 0});
      return;
    }
  }
}

std::uint32_t BlobDraws::to_index(double v, std::size_t max) noexcept {
  return static_cast<std::uint32_t>(std::min<std::size_t>(saturate_u32(v), max));
}

// A sample is its radius (below 9: u1 is at least 2^-53) times a cosine times the
// scale, plus the mean; an index does not fall as its sample grows.
std::pair<Draw, Draw> BlobDraws::reach() const noexcept {
  const auto lowest = [](const Gauss& g, std::size_t max) { return to_index(g.mean - 9.0 * std::fabs(g.scale), max); };
  const auto highest = [](const Gauss& g, std::size_t max) { return to_index(g.mean + 9.0 * std::fabs(g.scale), max); };
  return {{lowest(row_dist_, row_max_), lowest(col_dist_, col_max_)},
          {highest(row_dist_, row_max_), highest(col_dist_, col_max_)}};
}

void Lane::open(std::uint64_t blob_at, const BlobSpec& blob, const BlobDraws& draws) {
  source_.emplace(draws);
  seed_ = blob.seed;
  limit_.store(blob.size);
  left_.store(blob.size);
  claimed_.store(0);
  consumed_.store(0);
  for (auto& r : ready_) r.store(0);
  blob_.store(blob_at);  // last: a helper that sees it sees all of the above
}

void Lane::close() noexcept {
  left_.store(0);
  blob_.store(kIdle);
  while (helpers_.load() != 0) pause();
}

bool Lane::help() {
  const std::uint64_t at = blob_.load();
  if (at == kIdle || !due(claimed_.load(std::memory_order_relaxed))) return false;  // looked at without writing
  bool drew = false;
  helpers_.fetch_add(1);
  if (blob_.load() == at) {  // still the same blob: the lane cannot be reopened while we are inside
    std::uint64_t c = claimed_.load();
    if (due(c) && claimed_.compare_exchange_strong(c, c + 1)) {
      Rng rng = Rng::from_seed(seed_);
      source_->fill(rng, chunk_start(c), slot(c), chunk_len(c));
      ready_[c % kWindow].store(c + 1, std::memory_order_release);
      drew = true;
    }
  }
  helpers_.fetch_sub(1);
  return drew;
}

void Lane::pause() noexcept {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

void Lanes::help_busier(std::size_t self) {
  const std::uint64_t own = lanes_[self].left();
  for (std::size_t k = 1; k < lanes_.size(); ++k) {
    Lane& other = lanes_[(self + k) % lanes_.size()];
    if (other.left() > own)
      while (other.help()) {
      }
  }
}

void Lanes::help_until(std::size_t self, const std::atomic<std::size_t>& finished, std::size_t blobs) {
  for (unsigned spins = 0; finished.load() < blobs;) {
    bool drew = false;
    for (std::size_t k = 1; k < lanes_.size() && !drew; ++k) drew = lanes_[(self + k) % lanes_.size()].help();
    if (drew) {
      spins = 0;
    } else if (++spins < 64) {
      Lane::pause();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace velmora::core
