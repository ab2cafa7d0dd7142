// Output conversion: a new array or DataFrame of the input's kind. The matrix
// buffer is handed to NumPy as it is (no copy); labels of encoded columns come back
// as strings ("NaN" in an array, None in a DataFrame where a cell has none).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "velmora/bind/errors.hpp"
#include "velmora/bind/numpy_bridge.hpp"
#include "velmora/bind/table.hpp"
#include "velmora/core/column_major.hpp"

namespace velmora::bind {
namespace {

// A float64 array that owns the matrix's cells, row-major.
Ref matrix_to_array(core::DataMatrix&& m) {
  ensure_numpy();
  npy_intp dims[2] = {static_cast<npy_intp>(m.rows), static_cast<npy_intp>(m.cols)};
  if (m.cells.empty()) return check(PyArray_ZEROS(2, dims, NPY_DOUBLE, 0));
  auto* owned = new core::Cells(std::move(m.cells));
  Ref capsule = Ref::steal(PyCapsule_New(owned, kCellsCapsule, [](PyObject* c) {
    delete static_cast<core::Cells*>(PyCapsule_GetPointer(c, kCellsCapsule));
  }));
  if (!capsule) {
    delete owned;
    throw PyErrAlready{};
  }
  Ref arr = check(PyArray_SimpleNewFromData(2, dims, NPY_DOUBLE, owned->data()));
  check_status(PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr.get()), capsule.release()));
  return arr;
}

// A float64 array with the matrix's cells in column-major order. pandas keeps a
// frame's columns apart and copies its input in any case; handing it columns
// makes that copy a straight one instead of a slow transposition.
Ref matrix_to_columns(const core::DataMatrix& m) {
  ensure_numpy();
  npy_intp dims[2] = {static_cast<npy_intp>(m.rows), static_cast<npy_intp>(m.cols)};
  Ref arr = check(PyArray_EMPTY(2, dims, NPY_DOUBLE, 1));
  core::copy_by_columns(m, static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get()))));
  return arr;
}

std::uint64_t code_of(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

Ref to_pystr(const std::string& s) {
  return check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// The labels of one column as Python strings, made once per label, not per cell.
class ColumnLabels {
 public:
  explicit ColumnLabels(const std::map<std::uint64_t, std::string>& labels) {
    for (const auto& [code, text] : labels) objects_.emplace(code, to_pystr(text));
  }
  // The label of a cell's value as a new reference, or nullptr when it has none.
  PyObject* of(double v) const {
    if (std::isnan(v)) return nullptr;
    auto it = objects_.find(code_of(v));
    return it == objects_.end() ? nullptr : Py_NewRef(it->second.get());
  }

 private:
  std::map<std::uint64_t, Ref> objects_;
};

const std::map<std::uint64_t, std::string>& labels_for(const core::EncodingInfo& info, std::size_t j) {
  auto it = info.code_to_label.find(j);
  if (it == info.code_to_label.end()) core::fault("no entry found for key");
  return it->second;
}

Ref array_out(core::DataMatrix&& matrix, const core::EncodingInfo* info) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  if (!info) return matrix_to_array(std::move(matrix));
  // The cells are read while labelling, so the matrix is copied into P here.
  core::Cells cells = matrix.cells;
  Ref p = matrix_to_array(std::move(matrix));
  Ref numpy = check(PyImport_ImportModule("numpy"));
  Ref a = check(PyObject_CallMethod(numpy.get(), "array", "O", p.get()));
  Ref o = check(PyObject_CallMethod(a.get(), "astype", "s", "object"));
  if (info->object_columns.empty()) return o;
  Ref setitem = check(PyObject_GetAttrString(o.get(), "__setitem__"));
  Ref nan_text = check(PyUnicode_FromString("NaN"));
  for (std::size_t j : info->object_columns) {
    const ColumnLabels labels(labels_for(*info, j));
    if (rows > 0 && j >= cols) core::index_fault(cols, j);
    for (std::size_t i = 0; i < rows; ++i) {
      Ref text = Ref::steal(labels.of(cells[i * cols + j]));
      if (!text) text = Ref::borrow(nan_text.get());
      Ref key = check(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(i), static_cast<Py_ssize_t>(j)));
      check(PyObject_CallFunctionObjArgs(setitem.get(), key.get(), text.get(), nullptr));
    }
  }
  return o;
}

Ref frame_out(core::DataMatrix&& matrix, Out&& out, const core::EncodingInfo* info) {
  const std::size_t rows = matrix.rows, cols = matrix.cols;
  Ref pandas = check(PyImport_ImportModule("pandas"));
  Ref names = check(PyList_New(static_cast<Py_ssize_t>(out.columns.size())));
  for (std::size_t k = 0; k < out.columns.size(); ++k)
    PyList_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k), to_pystr(out.columns[k]).release());
  Ref kwargs = check(PyDict_New());
  check_status(PyDict_SetItemString(kwargs.get(), "columns", names.get()));
  Ref frame_class = check(PyObject_GetAttrString(pandas.get(), "DataFrame"));
  const bool relabel = info && !info->object_columns.empty();
  Ref p = matrix_to_columns(matrix);
  const core::Cells& cells = matrix.cells;
  Ref args = check(PyTuple_Pack(1, p.get()));
  Ref frame = check(PyObject_Call(frame_class.get(), args.get(), kwargs.get()));
  if (!relabel) return frame;
  if (info->code_to_label.empty()) core::fault("no entry found for key");
  for (std::size_t j : info->object_columns) {
    const ColumnLabels labels(labels_for(*info, j));
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(rows)));
    if (rows > 0 && j >= cols) core::index_fault(cols, j);
    for (std::size_t i = 0; i < rows; ++i) {
      PyObject* label = labels.of(cells[i * cols + j]);
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), label ? label : Py_NewRef(Py_None));
    }
    if (j >= out.columns.size()) core::index_fault(out.columns.size(), j);
    Ref name = to_pystr(out.columns[j]);
    Ref column = check(PyObject_GetItem(frame.get(), name.get()));
    Ref as_object = check(PyObject_CallMethod(column.get(), "astype", "s", "object"));
    check(PyObject_CallMethod(frame.get(), "__setitem__", "OO", name.get(), as_object.get()));
    Ref loc = check(PyObject_GetAttrString(frame.get(), "loc"));
    Ref all = check(PySlice_New(nullptr, nullptr, nullptr));
    Ref key = check(PyTuple_Pack(2, all.get(), name.get()));
    check_status(PyObject_SetItem(loc.get(), key.get(), list.get()));
  }
  return frame;
}

}  // namespace

Ref arr_to_out(core::DataMatrix&& matrix, Out&& out, const core::EncodingInfo* info) {
  Out consumed = std::move(out);
  if (consumed.dataframe) return frame_out(std::move(matrix), std::move(consumed), info);
  return array_out(std::move(matrix), info);
}

}  // namespace velmora::bind
