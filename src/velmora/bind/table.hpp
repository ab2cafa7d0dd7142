// Table interchange: reading a numpy.ndarray or pandas.DataFrame into a
// DataMatrix (label-encoding text columns on the way), and building an object of
// the same kind back from a matrix (restoring the labels).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/bind/ref.hpp"
#include "velmora/core/columns.hpp"
#include "velmora/core/labels.hpp"
#include "velmora/core/matrix.hpp"

namespace velmora::bind {

// What kind of table came in: an array, or a DataFrame with its column labels.
struct Out {
  bool dataframe = false;
  std::vector<std::string> columns;
};

struct TableIn {
  core::DataMatrix matrix;
  Out out;
  std::optional<core::EncodingInfo> info;  // absent only for 2-D float64 arrays
  // Set only when asked for: the cells of a C-contiguous float64 array whose memory
  // numpy owns, not copied yet (matrix is then DataMatrix::shape_only). Valid while
  // `data` is held and no Python code runs, which could resize it.
  const double* from = nullptr;
};

// The name of the capsule that owns a result array's cells (write_table.cpp); such
// cells are read in place like those of an array that owns its data.
inline constexpr const char* kCellsCapsule = "velmora.cells";

// Reads `data` (borrowed, not kept). Throws PyErrAlready for Python errors (an
// unsupported kind prints its type name on fd 1 first) and InternalFault for a
// shape that is not two non-negative integers. `late_copy` leaves the cells of a
// C-contiguous float64 array in place, for a call that copies them itself, when
// numpy owns them; other memory (a memmap, another object's buffer) is copied
// first, so that a file truncated or a buffer rewritten during the call cannot
// crash it or mix two states of the table.
TableIn pyany_to_vec(PyObject* data, bool late_copy = false);

// Reads rows x cols cells of `source`, one item access per cell (or straight from
// the buffer of an exact ndarray, with identical results).
std::pair<core::DataMatrix, core::EncodingInfo> encode_object_array(PyObject* source, std::size_t rows,
                                                                    std::size_t cols);

// A new array or DataFrame from the matrix (consumed); labels of the encoded
// columns come back when `info` is given.
Ref arr_to_out(core::DataMatrix&& matrix, Out&& out, const core::EncodingInfo* info);

}  // namespace velmora::bind
