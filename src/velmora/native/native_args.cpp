// Conversions of the companion module's arguments. Integers go through __index__ (so
// numpy integers pass and floats do not), out-of-range values become ValueErrors that
// state the range; arrays are read in place with their strides, never copied, except
// bit arrays that are not C-contiguous.
#include "velmora/native/native_args.hpp"

#include "velmora/bind/errors.hpp"
#include "velmora/bind/numpy_bridge.hpp"

namespace velmora::native {
namespace {

std::string type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

std::string dtype_text(PyArrayObject* array) {
  // PyObject_Str can fail and return null; the error it leaves pending is dropped, since the
  // caller is about to raise one of its own about the argument.
  Ref text = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
  if (!text) {
    PyErr_Clear();  // only for the message: the dtype's name is then left out
    return "another dtype";
  }
  const char* utf8 = PyUnicode_AsUTF8(text.get());
  if (!utf8) {
    PyErr_Clear();
    return "another dtype";
  }
  // Copied into a std::string because utf8 points into memory owned by `text`, which is released
  // on return.
  return std::string("dtype ") + utf8;
}

// The items of a sequence, held while they are converted.
std::vector<Ref> items_of(PyObject* obj, const char* name) {
  // str and bytes pass PySequence_Check, so they are refused by name: the items of a bytes object
  // are integers, and b"\x05" would otherwise be read as the list [5].
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj))
    type_error(std::string(name) + " must be a sequence (list, tuple or 1-D array), not " + type_name(obj));
  // A list or tuple comes back as itself, anything else as a new list. `name` is the message of
  // the TypeError raised when the object cannot be iterated.
  Ref fast = Ref::steal(PySequence_Fast(obj, name));
  if (!fast) throw bind::PyErrAlready{};
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  std::vector<Ref> items;
  items.reserve(static_cast<std::size_t>(n));
  // GET_ITEM lends its reference, so each item gets a Ref of its own: converting one item may run
  // an __index__ that changes the caller's list, and the later items must outlive that.
  for (Py_ssize_t i = 0; i < n; ++i) items.push_back(Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), i)));
  return items;
}

std::string item_name(const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

}  // namespace

// Sets Python's error first and then throws PyErrAlready, which carries no message itself and only
// says that the error is set. The throw is what keeps the [[noreturn]] promise that callers rely
// on when they put no return after the call.
void type_error(const std::string& message) {
  bind::set_error(PyExc_TypeError, message);
  throw bind::PyErrAlready{};
}

void value_error(const std::string& message) {
  bind::set_error(PyExc_ValueError, message);
  throw bind::PyErrAlready{};
}

// An object without __index__ gives a TypeError; a negative or too large integer gives a
// ValueError that states the range. With max = 7, 9 converts and fails v <= max, while -1 fails in
// the conversion to 64 bits; both reach the same last line. Errors of other types raised by
// __index__ itself pass through unchanged.
std::uint64_t to_index(PyObject* obj, const std::string& name, std::uint64_t max) {
  const std::string range = " must be an integer from 0 to " + std::to_string(max);
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw bind::PyErrAlready{};
    PyErr_Clear();  // replaced by the message below, which names the argument
    type_error(name + range + ", not " + type_name(obj));
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The largest 64-bit value is both the failure mark and a legal argument, so only PyErr_Occurred
  // tells them apart: 2**64 - 1 goes on to the comparison with max.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw bind::PyErrAlready{};
    PyErr_Clear();  // negative or past 64 bits: out of range, said below
  } else if (v <= max) {
    return v;
  }
  value_error(name + range + ", got " + bind::describe_object(index.get()));
}

// Follows the steps of to_index, but words the limit as 2**64 - 1 instead of its 20 digits. No
// comparison with a maximum is needed, since each value that fits 64 bits is a seed.
std::uint64_t to_seed(PyObject* obj) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw bind::PyErrAlready{};
    PyErr_Clear();  // replaced by the message below
    type_error("seed must be an integer from 0 to 2**64 - 1, not " + type_name(obj));
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw bind::PyErrAlready{};
    PyErr_Clear();
    value_error("seed must be an integer from 0 to 2**64 - 1, got " + bind::describe_object(index.get()));
  }
  return v;
}

// Capped at PY_SSIZE_T_MAX because numpy holds dimensions in a signed type: a larger count could
// match no array, and the casts to npy_intp further on would turn negative.
std::size_t to_rows(PyObject* obj) {
  return static_cast<std::size_t>(to_index(obj, "rows", static_cast<std::uint64_t>(PY_SSIZE_T_MAX)));
}

double to_double(PyObject* obj, const std::string& name) {
  // Turns away strings and other non-numbers early. A complex number passes this test and gets the
  // same message below, when PyFloat_AsDouble refuses it.
  if (!PyFloat_Check(obj) && !PyLong_Check(obj) && !PyNumber_Check(obj))
    type_error(name + " must be a float, not " + type_name(obj));
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is also an ordinary value, so the error indicator decides. An integer too large for a
  // double raises OverflowError, which is passed on as it is; NaN and infinities are returned to
  // the caller.
  if (v == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw bind::PyErrAlready{};
    PyErr_Clear();  // replaced by the message below
    type_error(name + " must be a float, not " + type_name(obj));
  }
  return v;
}

// Each item is converted under its own name, so a bad third count is reported as counts[2]. An
// empty sequence gives an empty vector.
std::vector<std::uint64_t> to_indices(PyObject* obj, const char* name, std::uint64_t max) {
  const std::vector<Ref> items = items_of(obj, name);
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(to_index(items[i].get(), item_name(name, i), max));
  return out;
}

std::vector<double> to_doubles(PyObject* obj, const char* name) {
  const std::vector<Ref> items = items_of(obj, name);
  std::vector<double> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(to_double(items[i].get(), item_name(name, i)));
  return out;
}

// `columns` holds bare pointers into the arrays that `held` keeps alive, so the Sources must
// outlive each use of its columns, copies of them included. Entry g of both belongs to item g; for
// None the default MissingSource stays, and no row count is checked. numpy's C API must be loaded
// before the call.
Sources to_sources(PyObject* obj, std::size_t rows) {
  Sources sources;
  sources.held = items_of(obj, "sources");
  for (std::size_t g = 0; g < sources.held.size(); ++g) {
    PyObject* item = sources.held[g].get();
    core::MissingSource s;
    if (item != Py_None) {
      const std::string name = item_name("sources", g);
      if (!PyArray_Check(item))
        type_error(name + " must be a 1-D numpy array (float64, bool or uint8) or None, not " + type_name(item));
      auto* array = reinterpret_cast<PyArrayObject*>(item);
      const int type = PyArray_TYPE(array);
      // Byte order matters for float64 alone; bool and uint8 items are single bytes.
      const bool native = PyArray_ISNOTSWAPPED(array);
      if (type == NPY_DOUBLE && native) s.kind = core::MissingSource::Kind::Float64;
      else if (type == NPY_BOOL || type == NPY_UBYTE) s.kind = core::MissingSource::Kind::Flag;
      else
        type_error(name + " has " + dtype_text(array) +
                   ": give float64 (NaN is missing), bool or uint8 (nonzero is missing), or None (nothing missing)");
      // Comes before the row check, because a 0-d array has no dimension 0 to read.
      if (PyArray_NDIM(array) != 1)
        value_error(name + " has " + std::to_string(PyArray_NDIM(array)) + " dimensions: give one column, a 1-D array");
      if (static_cast<std::size_t>(PyArray_DIM(array, 0)) != rows)
        value_error(name + " has " + std::to_string(PyArray_DIM(array, 0)) + " rows, and rows is " + std::to_string(rows) +
                    ": give every column of the table's rows");
      s.data = static_cast<const unsigned char*>(PyArray_DATA(array));
      // A stride in bytes, not items: one column of a C-ordered float64 table with 5 columns has
      // stride 40, and a reversed view has a negative one.
      s.stride = PyArray_STRIDE(array, 0);
    }
    sources.columns.push_back(s);
  }
  return sources;
}

// `bits` points into the returned array and is valid only while that Ref, or another reference,
// keeps it alive. 10 rows take 2 bytes per bit row.
Ref new_bits(std::size_t count, std::size_t rows, core::BitRows& bits) {
  npy_intp dims[2] = {static_cast<npy_intp>(count), static_cast<npy_intp>(core::bytes_for(rows))};
  Ref array = bind::check(PyArray_ZEROS(2, dims, NPY_UINT8, 0));
  bits = {static_cast<unsigned char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get()))), count, rows};
  return array;
}

FloatTable to_float_table(PyObject* obj) {
  const std::string want = ": give a 2-D numpy array of float64 or float32 (other tables go through np.asarray first)";
  if (!PyArray_Check(obj)) type_error("table must be a numpy array, not " + type_name(obj) + want);
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  const int type = PyArray_TYPE(array);
  // Other dtypes and swapped byte orders are refused rather than converted, since the cells are
  // read in place.
  if ((type != NPY_DOUBLE && type != NPY_FLOAT) || !PyArray_ISNOTSWAPPED(array))
    type_error("table has " + dtype_text(array) + want);
  if (PyArray_NDIM(array) != 2) value_error("table has " + std::to_string(PyArray_NDIM(array)) + " dimensions" + want);
  FloatTable t{Ref::borrow(obj), {}, type};
  t.cells.data = static_cast<const unsigned char*>(PyArray_DATA(array));
  t.cells.rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
  t.cells.cols = static_cast<std::size_t>(PyArray_DIM(array, 1));
  t.cells.row_stride = PyArray_STRIDE(array, 0);
  t.cells.column_stride = PyArray_STRIDE(array, 1);
  t.cells.type = type == NPY_DOUBLE ? core::CellType::Float64 : core::CellType::Float32;
  return t;
}

// The shape is checked before GETCONTIGUOUS, so a wrong array is refused without being copied. For
// 3 positions and 10 table rows it must be (3, 2).
HeldBits to_bits(PyObject* obj, std::size_t count, std::size_t rows) {
  const std::string shape = "(" + std::to_string(count) + ", " + std::to_string(core::bytes_for(rows)) + ")";
  if (!PyArray_Check(obj)) type_error("bits must be a numpy array of uint8, not " + type_name(obj));
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_TYPE(array) != NPY_UINT8)
    type_error("bits has " + dtype_text(array) + ": give the uint8 array that cell_holes or row_holes made");
  if (PyArray_NDIM(array) != 2 || static_cast<std::size_t>(PyArray_DIM(array, 0)) != count ||
      static_cast<std::size_t>(PyArray_DIM(array, 1)) != core::bytes_for(rows))
    value_error("bits must have shape " + shape +
                " (one row of bits per position, a bit per table row): give the array that cell_holes or row_holes made");
  Ref contiguous = Ref::steal(reinterpret_cast<PyObject*>(PyArray_GETCONTIGUOUS(array)));
  if (!contiguous) throw bind::PyErrAlready{};
  // Taken from `contiguous`, not `array`: the two differ when a copy was made, and the returned
  // Ref keeps only the former alive.
  auto* data = static_cast<unsigned char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(contiguous.get())));
  return {std::move(contiguous), {data, count, rows}};
}

}  // namespace velmora::native
