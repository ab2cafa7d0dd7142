// Reading a table: which kind it is (ndarray, DataFrame, or refused), its column
// labels and shape; 2-D float64 arrays are copied in bulk (or, for a call that
// copies them itself, left in place when numpy owns their memory), everything else
// goes to the cell reader (read_cells.cpp).
#include "velmora/bind/numpy_bridge.hpp"

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "velmora/bind/errors.hpp"
#include "velmora/bind/table.hpp"
#include "velmora/core/decimal.hpp"
#include "velmora/core/parallel.hpp"

namespace velmora::bind {

namespace {

// Decides how a Python table is read from the bare name of its type, before NumPy is touched. A
// frame gives up its column labels first, an array of native doubles in two dimensions leaves
// early through a bulk copy without encoding info, and other input has its shape and cell count
// checked before the cell reader gets it. New references are held in Ref, so leaving by an
// exception at any step releases them.
std::string type_name(PyObject* obj) {
  Ref name = check(PyType_GetName(Py_TYPE(obj)));
  const char* text = PyUnicode_AsUTF8(name.get());
  if (!text) throw PyErrAlready{};
  return text;
}

[[noreturn]] void refuse(const std::string& name) {
  // Written straight to the process's standard output, not through sys.stdout.
  const std::string line = name + "\n";
  // A write may take fewer bytes than asked, so each round resumes at done; a failed write ends
  // the output, and the TypeError is set all the same.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(1, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const std::string message =
      "Unsupported type: '" + name + "'. Supported types are: numpy.ndarray, pandas.DataFrame";
  set_error(PyExc_TypeError, message);
  throw PyErrAlready{};
}

bool is_sequence(PyObject* obj) {
  if (PySequence_Check(obj)) return true;
  Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return false;
  Ref seq = Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
  return seq && PyObject_IsInstance(obj, seq.get()) == 1;
}

// Column labels as texts, or nothing (with no error set) when they are not all strings.
std::optional<std::vector<std::string>> string_labels(PyObject* labels) {
  // A lone str is itself a sequence of strings: "ab" would pass as the two labels "a" and "b".
  if (PyUnicode_Check(labels) || !is_sequence(labels)) return std::nullopt;
  Ref iter = Ref::steal(PyObject_GetIter(labels));
  if (!iter) return std::nullopt;
  std::vector<std::string> out;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    if (!PyUnicode_Check(item.get())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (!text) return std::nullopt;
    out.emplace_back(text, static_cast<std::size_t>(size));
  }
  // PyIter_Next returns null both at the end and on an error; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

std::vector<std::string> column_labels(PyObject* frame) {
  Ref labels = check(PyObject_GetAttrString(frame, "columns"));
  if (auto texts = string_labels(labels.get())) return std::move(*texts);
  // string_labels can stop with an error pending, for instance from a failed UTF-8 conversion, and
  // it must be gone before further Python calls.
  PyErr_Clear();  // the labels are not all strings; read them as integers instead
  Ref list = check(PyObject_CallMethod(labels.get(), "tolist", nullptr));
  Ref iter = check(PyObject_GetIter(list.get()));
  std::vector<std::string> out;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    // Accepts integers only: 3 becomes "3", while 1.5, or the "a" in a mix of "a" and 1, raises
    // TypeError.
    Ref index = check(PyNumber_Index(item.get()));
    const long long v = PyLong_AsLongLong(index.get());
    // -1 is also a valid label, so it counts as a failure only with an error set, as for a value
    // beyond long long.
    if (v == -1 && PyErr_Occurred()) throw PyErrAlready{};
    out.push_back(std::to_string(v));
  }
  if (PyErr_Occurred()) throw PyErrAlready{};
  return out;
}

std::size_t checked_cells(std::size_t rows, std::size_t cols) {
  constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
  // Dividing keeps the test itself from overflowing. With 64-bit sizes the limit is 2^60 - 1
  // cells, so 4 columns allow at most 2^58 - 1 rows; zero columns skip the division.
  if (cols != 0 && rows > limit / cols)
    core::fault("a table of " + std::to_string(rows) + " x " + std::to_string(cols) +
                " cells is larger than one allocation may be");
  return rows * cols;
}

core::DataMatrix copy_float64(PyArrayObject* arr) {
  const auto rows = static_cast<std::size_t>(PyArray_DIM(arr, 0));
  const auto cols = static_cast<std::size_t>(PyArray_DIM(arr, 1));
  checked_cells(rows, cols);
  core::DataMatrix m(rows, cols, core::DataMatrix::Uninitialized{});
  const char* base = static_cast<const char*>(PyArray_DATA(arr));
  const npy_intp s0 = PyArray_STRIDE(arr, 0), s1 = PyArray_STRIDE(arr, 1);
  double* dst = m.data();
  if (s1 == static_cast<npy_intp>(sizeof(double)) && s0 == static_cast<npy_intp>(cols * sizeof(double))) {
    // In row blocks on the workers: the first touch of a fresh table costs more than
    // the copy itself, and spreads over them.
    core::parallel_chunks(rows, core::Work{rows * cols}, [&](std::size_t first, std::size_t last) {
      std::memcpy(dst + first * cols, base + first * cols * sizeof(double), (last - first) * cols * sizeof(double));
    });
    return m;
  }
  core::parallel_for(rows, core::Work{rows * cols}, [&](std::size_t i) {
    const char* row = base + static_cast<npy_intp>(i) * s0;
    for (std::size_t j = 0; j < cols; ++j)
      std::memcpy(dst + i * cols + j, row + static_cast<npy_intp>(j) * s1, sizeof(double));
  });
  return m;
}

// Whether the cells of `arr` are memory that numpy allocated for an array (or a call
// for its result), reached through any chain of views: no other process or library
// can truncate or rewrite such memory behind numpy's back, so a call may read it in
// place. Memmaps and the buffers of other objects (bytes, mmap, shared memory,
// arrays of other libraries) end the chain in a non-array base, or in an array that
// does not own its data.
bool cells_owned_by_numpy(PyArrayObject* arr) {
  for (;;) {
    if (PyArray_CHKFLAGS(arr, NPY_ARRAY_OWNDATA)) return true;
    PyObject* base = PyArray_BASE(arr);
    if (base == nullptr) return false;
    if (PyCapsule_IsValid(base, kCellsCapsule)) return true;
    if (!PyArray_Check(base)) return false;
    arr = reinterpret_cast<PyArrayObject*>(base);
  }
}

// (rows, cols) from `shape`: a tuple of exactly two non-negative integers.
std::pair<std::size_t, std::size_t> read_shape(PyObject* data) {
  Ref shape = Ref::steal(PyObject_GetAttrString(data, "shape"));
  if (!shape) fault_from_python("cannot read the table's shape");
  if (!PyTuple_Check(shape.get()) || PyTuple_GET_SIZE(shape.get()) != 2)
    core::fault("the table's shape must be a tuple of two integers, got " + describe_object(shape.get()));
  std::size_t dims[2];
  for (int k = 0; k < 2; ++k) {
    PyObject* item = PyTuple_GET_ITEM(shape.get(), k);
    Ref index = Ref::steal(PyNumber_Index(item));
    if (!index) fault_from_python("the table's shape must hold two non-negative integers");
    const long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) fault_from_python("the table's shape must hold two non-negative integers");
    if (v < 0) core::fault("the table's shape must hold two non-negative integers, got " + describe_object(shape.get()));
    // Beyond the machine word (32-bit targets), no table of that shape can be held.
    if (std::cmp_greater(v, std::numeric_limits<std::size_t>::max()))
      core::fault("the table's shape " + describe_object(shape.get()) + " is larger than one allocation may be");
    dims[k] = static_cast<std::size_t>(v);
  }
  return {dims[0], dims[1]};
}

}  // namespace

TableIn pyany_to_vec(PyObject* data, bool late_copy) {
  const std::string name = type_name(data);
  TableIn result;
  if (name == "DataFrame") {
    result.out.dataframe = true;
    result.out.columns = column_labels(data);
  } else if (name != "ndarray" && name != "memmap") {
    refuse(name);
  }
  if (!result.out.dataframe) {
    ensure_numpy();
    if (PyArray_Check(data)) {
      auto* arr = reinterpret_cast<PyArrayObject*>(data);
      if (PyArray_NDIM(arr) == 2 && PyArray_DESCR(arr)->type_num == NPY_DOUBLE && PyArray_ISNBO(PyArray_DESCR(arr)->byteorder)) {
        if (late_copy && PyArray_ISCARRAY_RO(arr) && cells_owned_by_numpy(arr)) {
          const auto rows = static_cast<std::size_t>(PyArray_DIM(arr, 0));
          const auto cols = static_cast<std::size_t>(PyArray_DIM(arr, 1));
          checked_cells(rows, cols);
          result.matrix = core::DataMatrix::shape_only(rows, cols);
          result.from = static_cast<const double*>(PyArray_DATA(arr));
          return result;
        }
        result.matrix = copy_float64(arr);
        return result;
      }
    }
  }
  const auto [rows, cols] = read_shape(data);
  Ref source;
  if (result.out.dataframe) {
    source = Ref::steal(PyObject_GetAttrString(data, "values"));
    if (!source) fault_from_python("cannot read the DataFrame's values");
  } else {
    source = Ref::borrow(data);
  }
  checked_cells(rows, cols);
  auto [matrix, info] = encode_object_array(source.get(), rows, cols);
  result.matrix = std::move(matrix);
  result.info = std::move(info);
  return result;
}

}  // namespace velmora::bind
