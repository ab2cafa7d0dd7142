// The three orderings that pick a cell by value, on IEEE 754 totalOrder
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN), and the literal row selection.
#pragma once

#include <bit>
#include <cstdint>

namespace velmora::core {

// Maps a double to an unsigned key whose natural order is totalOrder.
inline std::uint64_t total_order_key(double v) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : (bits | 0x8000000000000000ULL);
}

// The double whose key is `key` (the inverse of total_order_key).
inline double from_total_order_key(std::uint64_t key) noexcept {
  const std::uint64_t bits = (key >> 63) ? (key & 0x7FFFFFFFFFFFFFFFULL) : ~key;
  return std::bit_cast<double>(bits);
}

inline bool total_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

enum class Ordering { Max, Min, Nearest };

// True when `candidate` replaces `best` (the ordering gives "greater").
inline bool replaces(Ordering o, double best, double candidate, double sample) noexcept {
  switch (o) {
    case Ordering::Max: return total_less(best, candidate);
    case Ordering::Min: return total_less(candidate, best);
    case Ordering::Nearest: {
      const double db = (best - sample) * (best - sample);
      const double dc = (candidate - sample) * (candidate - sample);
      return total_less(dc, db);
    }
  }
  return false;
}

}  // namespace velmora::core
