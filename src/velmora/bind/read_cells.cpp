// Cell reading and column classification: columns in order, rows in order; a cell
// is a number while its column has been all numbers, and the first cell that is
// not turns the column into text (earlier numbers rendered in decimal form).
// pandas' missing value (pd.NA) is a missing number there: nullable Int64, Float64
// and boolean columns hold it where NumPy columns hold NaN. For an
// exact numpy.ndarray of a numeric or object dtype the cells are taken straight from
// its buffer, with exactly the values that item access and float() would give. The
// core then encodes the texts and assembles the matrix (core/columns.hpp).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "velmora/bind/errors.hpp"
#include "velmora/bind/numpy_bridge.hpp"
#include "velmora/bind/table.hpp"
#include "velmora/core/decimal.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::bind {
namespace {

// str(item) as UTF-8. Lone surrogates cannot be carried: the text is encoded with
// "surrogatepass" and every invalid sequence then becomes U+FFFD.
std::string text_of(PyObject* item) {
  Ref text = PyUnicode_CheckExact(item) ? Ref::borrow(item) : Ref::steal(PyObject_Str(item));
  if (!text) fault_from_python("cant convert to str");
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size)) return std::string(utf8, static_cast<std::size_t>(size));
  PyErr_Clear();
  Ref raw = Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
  if (!raw) fault_from_python("cant convert to str");
  Ref cleaned = Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
  if (!cleaned) fault_from_python("cant convert to str");
  const char* utf8 = PyUnicode_AsUTF8AndSize(cleaned.get(), &size);
  if (!utf8) fault_from_python("cant convert to str");
  return std::string(utf8, static_cast<std::size_t>(size));
}

// pd.NA: the object pandas.NA, when pandas is loaded (without it there is no such
// cell). Asked only of a cell whose float() failed.
bool is_pandas_na(PyObject* item) {
  Ref pandas = Ref::steal(PyImport_GetModule(check(PyUnicode_FromString("pandas")).get()));
  if (!pandas) {
    if (PyErr_Occurred()) throw PyErrAlready{};
    return false;
  }
  Ref na = Ref::steal(PyObject_GetAttrString(pandas.get(), "NA"));
  if (!na) {
    PyErr_Clear();  // a pandas without NA holds no such cell
    return false;
  }
  return item == na.get();
}

void add_cell(core::ColumnCells& column, PyObject* item) {
  if (column.is_text) {
    column.texts.push_back(text_of(item));
    return;
  }
  double value;
  if (PyFloat_CheckExact(item)) {
    value = PyFloat_AS_DOUBLE(item);
  } else {
    value = PyFloat_AsDouble(item);
    if (value == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      if (is_pandas_na(item)) {
        column.numbers.push_back(core::kMissing);
        return;
      }
      // not a number: from here on the column is text
      column.is_text = true;
      column.texts.reserve(column.numbers.capacity());
      for (double v : column.numbers) column.texts.push_back(core::decimal(v));
      column.numbers = {};
      column.texts.push_back(text_of(item));
      return;
    }
  }
  column.numbers.push_back(value);
}

double half_to_double(std::uint16_t h) {
  // The bit-exact widening numpy applies to float16 (payloads of NaN kept).
  const std::uint64_t sign = static_cast<std::uint64_t>(h & 0x8000u) << 48;
  std::uint32_t exp = h & 0x7c00u;
  if (exp == 0) {
    std::uint32_t sig = h & 0x03ffu;
    if (sig == 0) return std::bit_cast<double>(sign);
    sig <<= 1;
    while ((sig & 0x0400u) == 0) {
      sig <<= 1;
      ++exp;
    }
    const std::uint64_t d_exp = static_cast<std::uint64_t>(1023 - 15 - exp) << 52;
    const std::uint64_t d_sig = static_cast<std::uint64_t>(sig & 0x03ffu) << 42;
    return std::bit_cast<double>(sign + d_exp + d_sig);
  }
  if (exp == 0x7c00u) return std::bit_cast<double>(sign + 0x7ff0000000000000ULL + (static_cast<std::uint64_t>(h & 0x03ffu) << 42));
  return std::bit_cast<double>(sign + ((static_cast<std::uint64_t>(h & 0x7fffu) + 0xfc000u) << 42));
}

struct Half {  // float16 storage, widened bit-exactly below
  std::uint16_t bits;
};

// float() of a float16 or float64 scalar, given its widened value. On 32-bit x86 that
// double comes back from numpy through the x87 stack, which sets the quiet bit of a
// signaling NaN; elsewhere it keeps every bit.
double as_float_gives(double v) {
#if defined(__i386__)
  if (v != v) return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) | (std::uint64_t{1} << 51));
#endif
  return v;
}

// Fills the row-major matrix from a strided buffer of T, converting each element
// as float() of its scalar would. Blocks of rows keep the transposition in cache.
template <class T>
void read_numbers(const char* base, npy_intp s0, npy_intp s1, core::DataMatrix& m) {
  const std::size_t rows = m.rows, cols = m.cols;
  double* dst = m.data();
  constexpr std::size_t block = 256;
  core::parallel_for((rows + block - 1) / block, core::Work{rows * cols}, [&](std::size_t b) {
    const std::size_t lo = b * block, hi = std::min(rows, lo + block);
    for (std::size_t j = 0; j < cols; ++j) {
      const char* p = base + static_cast<npy_intp>(j) * s1;
      for (std::size_t i = lo; i < hi; ++i) {
        T v;
        std::memcpy(&v, p + static_cast<npy_intp>(i) * s0, sizeof(T));
        if constexpr (std::is_same_v<T, Half>) dst[i * cols + j] = as_float_gives(half_to_double(v.bits));
        else if constexpr (std::is_same_v<T, double>) dst[i * cols + j] = as_float_gives(v);
        else dst[i * cols + j] = static_cast<double>(v);
      }
    }
  });
}

// Numbers straight from the buffer, for the dtypes whose item access gives a
// scalar whose float() is the plain C conversion. False for any other dtype;
// with m == nullptr only answers whether the dtype is one of them.
bool read_numeric(PyArrayObject* arr, core::DataMatrix* m) {
  const char* base = static_cast<const char*>(PyArray_DATA(arr));
  const npy_intp s0 = PyArray_STRIDE(arr, 0), s1 = PyArray_STRIDE(arr, 1);
  auto run = [&](auto tag) {
    if (m) read_numbers<decltype(tag)>(base, s0, s1, *m);
    return true;
  };
  switch (PyArray_DESCR(arr)->type_num) {
    case NPY_BOOL: return run(npy_bool{});
    case NPY_BYTE: return run(npy_byte{});
    case NPY_UBYTE: return run(npy_ubyte{});
    case NPY_SHORT: return run(npy_short{});
    case NPY_USHORT: return run(npy_ushort{});
    case NPY_INT: return run(npy_int{});
    case NPY_UINT: return run(npy_uint{});
    case NPY_LONG: return run(npy_long{});
    case NPY_ULONG: return run(npy_ulong{});
    case NPY_LONGLONG: return run(npy_longlong{});
    case NPY_ULONGLONG: return run(npy_ulonglong{});
    case NPY_HALF: return run(Half{});
    case NPY_FLOAT: return run(float{});
    case NPY_DOUBLE: return run(double{});
    default: return false;
  }
}

enum class Source { Items, Numeric, Objects };

struct Buffer {
  const char* data = nullptr;
  npy_intp d0 = 0, d1 = 0, s0 = 0, s1 = 0;
};

Buffer buffer_of(PyObject* source) {
  auto* arr = reinterpret_cast<PyArrayObject*>(source);
  return {static_cast<const char*>(PyArray_DATA(arr)), PyArray_DIM(arr, 0), PyArray_DIM(arr, 1), PyArray_STRIDE(arr, 0),
          PyArray_STRIDE(arr, 1)};
}

bool same_buffer(PyObject* source, const Buffer& b) {
  auto* arr = reinterpret_cast<PyArrayObject*>(source);
  return PyArray_NDIM(arr) == 2 && PyArray_DESCR(arr)->type_num == NPY_OBJECT && buffer_of(source).data == b.data &&
         PyArray_DIM(arr, 0) == b.d0 && PyArray_DIM(arr, 1) == b.d1 && PyArray_STRIDE(arr, 0) == b.s0 &&
         PyArray_STRIDE(arr, 1) == b.s1;
}

Source classify(PyObject* source) {
  if (!PyArray_CheckExact(source)) return Source::Items;
  auto* arr = reinterpret_cast<PyArrayObject*>(source);
  PyArray_Descr* descr = PyArray_DESCR(arr);
  if (PyArray_NDIM(arr) != 2 || !PyArray_ISNBO(descr->byteorder)) return Source::Items;
  if (descr->type_num == NPY_OBJECT) return Source::Objects;
  return read_numeric(arr, nullptr) ? Source::Numeric : Source::Items;
}

}  // namespace

std::pair<core::DataMatrix, core::EncodingInfo> encode_object_array(PyObject* source, std::size_t rows,
                                                                    std::size_t cols) {
  ensure_numpy();
  Source kind = classify(source);
  if (kind != Source::Items) {
    // The buffer must have the extents the shape promised.
    auto* arr = reinterpret_cast<PyArrayObject*>(source);
    if (static_cast<std::size_t>(PyArray_DIM(arr, 0)) != rows || static_cast<std::size_t>(PyArray_DIM(arr, 1)) != cols)
      kind = Source::Items;
  }
  if (kind == Source::Numeric) {
    // Every cell is a number: no column can turn into text.
    std::pair<core::DataMatrix, core::EncodingInfo> result{core::DataMatrix(rows, cols, core::DataMatrix::Uninitialized{}), {}};
    read_numeric(reinterpret_cast<PyArrayObject*>(source), &result.first);
    return result;
  }
  // Cells can run Python code (float(), str()) that resizes the array; once its
  // buffer moves, the rest is read by item access, as the plain reading would.
  const Buffer buffer = kind == Source::Objects ? buffer_of(source) : Buffer{};
  std::vector<core::ColumnCells> columns(cols);
  for (std::size_t j = 0; j < cols; ++j) {
    core::ColumnCells& column = columns[j];
    column.numbers.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      Ref item;
      if (kind == Source::Objects && !same_buffer(source, buffer)) kind = Source::Items;
      if (kind == Source::Objects) {
        PyObject* p;
        std::memcpy(&p, buffer.data + static_cast<npy_intp>(i) * buffer.s0 + static_cast<npy_intp>(j) * buffer.s1,
                    sizeof(p));
        item = Ref::borrow(p ? p : Py_None);  // held: str() may run code that changes the array
      } else {
        Ref key = check(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(i), static_cast<Py_ssize_t>(j)));
        item = Ref::steal(PyObject_GetItem(source, key.get()));
        if (!item) fault_from_python("cannot read cell (" + std::to_string(i) + ", " + std::to_string(j) + ")");
      }
      add_cell(column, item.get());
    }
  }
  return core::assemble_columns(rows, columns);
}

}  // namespace velmora::bind
