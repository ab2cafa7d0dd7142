// The arguments of velmora_tools._native: integers in a range, seeds, lists of counts,
// positions and rates, the missingness sources (1-D numpy arrays or None), float
// tables and bit arrays. A wrong type is a TypeError, a wrong value a ValueError, each
// naming the argument and saying what to give instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "velmora/bind/ref.hpp"
#include "velmora/core/fill_holes.hpp"
#include "velmora/core/hole_bits.hpp"

namespace velmora::native {

using bind::Ref;

[[noreturn]] void type_error(const std::string& message);
[[noreturn]] void value_error(const std::string& message);

// An integer (int, numpy integer, anything with __index__) in [0, max].
std::uint64_t to_index(PyObject* obj, const std::string& name,
                       std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// A seed: an integer from 0 to 2**64 - 1.
std::uint64_t to_seed(PyObject* obj);

// A table's row count, which must fit this machine's sizes.
std::size_t to_rows(PyObject* obj);

// A float (int, float, numpy number); the core checks its range.
double to_double(PyObject* obj, const std::string& name);

// A sequence (list, tuple, 1-D array) of integers in [0, max], or of floats.
std::vector<std::uint64_t> to_indices(PyObject* obj, const char* name,
                                      std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
std::vector<double> to_doubles(PyObject* obj, const char* name);

// The missingness sources: a sequence of 1-D arrays of `rows` rows (float64, NaN
// missing; bool or uint8, nonzero missing) or None. `held` keeps the arrays alive.
struct Sources {
  std::vector<Ref> held;
  std::vector<core::MissingSource> columns;
};
Sources to_sources(PyObject* obj, std::size_t rows);

// A new zeroed uint8 array of shape (count, ceil(rows / 8)), and its bit rows.
Ref new_bits(std::size_t count, std::size_t rows, core::BitRows& bits);

// A 2-D float64 or float32 array and its cells; `held` keeps it alive.
struct FloatTable {
  Ref held;
  core::StridedCells cells;
  int type_number;
};
FloatTable to_float_table(PyObject* obj);

// A 2-D uint8 array of shape (count, ceil(rows / 8)), as C-ordered bit rows (a copy
// when it is not C-contiguous); `held` keeps the memory alive.
struct HeldBits {
  Ref held;
  core::BitRows bits;
};
HeldBits to_bits(PyObject* obj, std::size_t count, std::size_t rows);

}  // namespace velmora::native
