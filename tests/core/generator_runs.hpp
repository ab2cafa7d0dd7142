// What the MAR and MNAR core tests share: the outcome of one call (its status or
// fault, its cells bit for bit, its warnings, and where the generator stands
// afterwards), a call handed the cells to copy from as the binding hands over a
// float64 array, the switch that makes GM take its lines one at a time, and the
// thread-count scope of threads.hpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "threads.hpp"
#include "velmora/core/lines.hpp"
#include "velmora/core/masks.hpp"
#include "velmora/core/matrix.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace velmora::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline std::vector<std::uint64_t> bits_of(const core::DataMatrix& m) {
  std::vector<std::uint64_t> out;
  out.reserve(m.cells.size());
  for (const double v : m.cells) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

struct Outcome {
  core::Code code = core::Code::Ok;
  std::string message;  // the status message, or the fault's
  bool faulted = false;
  std::vector<std::uint64_t> bits;
  std::vector<std::string> warned;
  std::uint64_t next_word = 0;  // where the generator stands afterwards
  bool operator==(const Outcome&) const = default;
};

// The outcome of call(rng, m, warn) -> Status on a generator from `seed`. A fault is
// caught; any other exception goes on to the caller.
template <class Call>
Outcome capture(std::uint64_t seed, core::DataMatrix m, Call&& call) {
  Outcome out;
  core::Rng rng = core::Rng::from_seed(seed);
  const core::Warn warn = [&](const std::string& w) { out.warned.push_back(w); };
  try {
    const core::Status st = call(rng, m, warn);
    out.code = st.code();
    out.message = st.message();
  } catch (const core::InternalFault& e) {
    out.faulted = true;
    out.message = e.what();
  }
  out.bits = bits_of(m);
  out.next_word = rng.next_u64();
  return out;
}

// drop(made, from) -> Status on a matrix made with shape_only and handed m's cells to
// copy from, as the binding hands over a float64 array; m then holds the table made.
// A fault may leave the table unmade; the caller's cells then stand for it.
template <class Drop>
core::Status late_copy(core::DataMatrix& m, Drop&& drop) {
  core::DataMatrix made = core::DataMatrix::shape_only(m.rows, m.cols);
  try {
    const core::Status st = drop(made, static_cast<const double*>(m.data()));
    m = std::move(made);
    return st;
  } catch (const core::InternalFault&) {
    if (made.cells.size() == m.cells.size()) m = std::move(made);
    throw;
  }
}

// While one lives, GM takes its lines (MNAR's columns, MAR's pairs) one at a time on
// tables of at least `cells` cells: on any table by default, on none with SIZE_MAX.
class ByLine {
 public:
  explicit ByLine(std::size_t cells = 0) noexcept : saved_(core::gm_by_line_from(cells)) {}
  ~ByLine() { core::gm_by_line_from(saved_); }
  ByLine(const ByLine&) = delete;
  ByLine& operator=(const ByLine&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace velmora::testing
