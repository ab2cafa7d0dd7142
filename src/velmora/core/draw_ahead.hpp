// Drawing a blob's attempts, and drawing them ahead on other threads.
//
// A blob's attempts come from its own generator, eight 32-bit words each (as long as
// no sample draws its u1 again), so any run of them can be drawn from a copy moved
// to its words. A builder takes its attempts in chunks, small at first so that a
// small blob draws little ahead, then larger. Whoever claims a chunk first draws it:
// the builder itself, or another worker (with no blob left to build, or building a
// blob with less left, between its own chunks). A lane is one builder's window of
// chunks: the builder claims or waits for each chunk in turn, helpers claim and draw
// the ones that are due.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/core/gauss.hpp"
#include "velmora/core/rng.hpp"

namespace velmora::core {

// One blob of a pass: where it is centred, how many cells it needs, and the seed of
// its generator.
struct BlobSpec {
  std::uint64_t index;  // position among all blobs of the pass, for messages
  std::uint32_t centre_col, centre_row, size;
  std::uint64_t seed;
};

// The cell one attempt of a blob lands on.
struct Draw {
  std::uint32_t row, col;
};
// `row` of an attempt whose sample redrew u1: from there on the words no longer line up.
constexpr std::uint32_t kRedrawn = std::numeric_limits<std::uint32_t>::max();

// The draws of one blob: a column sample, then a row sample. Each sample reads two
// 64-bit values unless its u1 is 0 and is drawn again (one time in 2^53), so as long
// as that has not happened attempt k reads exactly words [8k, 8k + 8) of the blob's
// stream, and any run of attempts can be drawn ahead from a copy moved to its words.
class BlobDraws {
 public:
  // `widen` scales the tolerance of the near samples (tests widen it to reach the
  // exact ones).
  BlobDraws(const BlobSpec& blob, std::size_t rows, std::size_t cols, double widen)
      : col_dist_{static_cast<double>(blob.centre_col), 0.05 * static_cast<double>(cols)},
        row_dist_{static_cast<double>(blob.centre_row), 0.25 * static_cast<double>(rows)},
        col_tolerance_(col_dist_.near_tolerance() * widen), row_tolerance_(row_dist_.near_tolerance() * widen),
        row_max_(rows - 1), col_max_(cols - 1) {}

  // The next attempt, drawn as written, redraws included.
  Draw next(Rng& rng) const;

  // Attempts [first, first + count), from `rng` moved to word 8 * first. An attempt
  // with a sample that would redraw is marked kRedrawn and ends the run; the rest of
  // `out` is marked too, so that every entry of it is written.
  void fill(Rng& rng, std::uint64_t first, Draw* out, std::size_t count) const;

  // The row or column index of a sample: truncated, saturated and capped at `max`.
  static std::uint32_t to_index(double v, std::size_t max) noexcept;

  // The lowest and the highest row and column a draw can give: every draw lies in the
  // rectangle between them.
  std::pair<Draw, Draw> reach() const noexcept;

 private:
  Gauss col_dist_, row_dist_;
  double col_tolerance_, row_tolerance_;
  std::size_t row_max_, col_max_;
};

// The chunks of a build: chunk c holds attempts [chunk_start(c), chunk_start(c) +
// chunk_len(c)); a lane holds kWindow chunks at a time.
constexpr std::size_t kChunkMin = 256, kGrowth = 4, kChunkMax = kChunkMin << kGrowth, kWindow = 8;

constexpr std::uint64_t chunk_start(std::uint64_t c) noexcept {
  return c <= kGrowth ? kChunkMin * ((std::uint64_t{1} << c) - 1)
                      : kChunkMin * ((std::uint64_t{1} << kGrowth) - 1) + (c - kGrowth) * kChunkMax;
}
constexpr std::size_t chunk_len(std::uint64_t c) noexcept {
  return kChunkMin << static_cast<unsigned>(std::min<std::uint64_t>(c, kGrowth));
}

// One builder's window of chunks. The builder opens it for a blob, takes chunk after
// chunk (claim() to draw one itself, else wait() for a helper's), reports after each
// (passed()) and closes it; any worker may help() in between.
class alignas(64) Lane {
 public:
  // The window is not cleared: every draw is written before it is read, and the
  // pages a small blob never reaches are never touched.
  Lane() : draws_(std::make_unique_for_overwrite<Draw[]>(kWindow * kChunkMax)) {}

  // Made ready for blob `blob_at` of the pass by its builder while no helper can be
  // inside; helpers draw with `draws` from `blob`'s seed.
  void open(std::uint64_t blob_at, const BlobSpec& blob, const BlobDraws& draws);
  // No helper touches the lane once this returns.
  void close() noexcept;

  // Where chunk c goes.
  Draw* slot(std::uint64_t c) noexcept { return draws_.get() + (c % kWindow) * kChunkMax; }
  // The builder's claim of chunk c (the next it needs): true when it is now the
  // builder's to draw, false when a helper has drawn it or is drawing it.
  bool claim(std::uint64_t c) noexcept {
    std::uint64_t unclaimed = c;
    return ready_[c % kWindow].load(std::memory_order_acquire) != c + 1 &&
           claimed_.compare_exchange_strong(unclaimed, c + 1);
  }
  // Chunk c, once the helper that claimed it has drawn it.
  const Draw* wait(std::uint64_t c) noexcept {
    while (ready_[c % kWindow].load(std::memory_order_acquire) != c + 1) pause();
    return slot(c);
  }
  // The builder is done with chunk c; the blob needs at least `needed` attempts in
  // all and `left` more cells.
  void passed(std::uint64_t c, std::uint64_t needed, std::uint64_t left) noexcept {
    consumed_.store(c + 1, std::memory_order_release);
    limit_.store(needed, std::memory_order_relaxed);
    left_.store(left, std::memory_order_relaxed);
  }
  // Helpers draw no more: the drawn chunks no longer line up with the stream.
  void stop_helpers() noexcept { limit_.store(0); }
  // Cells the blob still needs, as of its last chunk (0 when idle).
  std::uint64_t left() const noexcept { return left_.load(std::memory_order_relaxed); }

  // Draws one chunk for the builder, if one is due and no one has claimed it yet.
  // False when there was nothing to do.
  bool help();

  static void pause() noexcept;

 private:
  static constexpr std::uint64_t kIdle = std::numeric_limits<std::uint64_t>::max();

  // Whether chunk c (the next to claim) may be drawn now: its slot is free and the
  // blob is sure to use all of it.
  bool due(std::uint64_t c) const noexcept {
    return c < consumed_.load(std::memory_order_acquire) + kWindow &&
           chunk_start(c) + chunk_len(c) <= limit_.load(std::memory_order_relaxed);
  }

  std::atomic<std::uint64_t> blob_{kIdle};  // build position of the blob, or kIdle
  std::atomic<std::uint64_t> limit_{0};     // attempts the blob needs at least; helpers draw only below
  std::atomic<std::uint64_t> claimed_{0};   // chunks claimed so far, in order
  std::atomic<std::uint64_t> consumed_{0};  // chunks the builder is done with
  std::atomic<std::uint64_t> left_{0};      // cells the blob still needs, as of the last chunk
  std::atomic<int> helpers_{0};             // threads inside the lane
  std::array<std::atomic<std::uint64_t>, kWindow> ready_{};  // per slot: 1 + the chunk drawn into it
  std::unique_ptr<Draw[]> draws_;
  // What helpers draw with; written by open() only, while no helper is inside.
  std::optional<BlobDraws> source_;
  std::uint64_t seed_ = 0;
};

// Keeps a lane open for one build, and closes it however the build ends: no helper
// may be left drawing into it.
class OpenLane {
 public:
  OpenLane(Lane& lane, std::uint64_t at, const BlobSpec& blob, const BlobDraws& draws) : lane_(lane) {
    lane_.open(at, blob, draws);
  }
  ~OpenLane() { lane_.close(); }
  OpenLane(const OpenLane&) = delete;
  OpenLane& operator=(const OpenLane&) = delete;

 private:
  Lane& lane_;
};

// The lanes of a pass, one per worker; `self` is the calling worker's own.
class Lanes {
 public:
  explicit Lanes(std::size_t workers) : lanes_(workers) {}

  std::size_t size() const noexcept { return lanes_.size(); }
  Lane& operator[](std::size_t self) noexcept { return lanes_[self]; }

  // Between chunks of its own build: the build with the most left decides when the
  // pass ends, so draws for every build with more left than this worker's own, as
  // far as their windows allow (a build that draws for itself or waits is late).
  void help_busier(std::size_t self);
  // With no blob left to start: draws for the builds still running until `finished`
  // reaches `blobs`.
  void help_until(std::size_t self, const std::atomic<std::size_t>& finished, std::size_t blobs);

 private:
  std::vector<Lane> lanes_;
};

}  // namespace velmora::core
