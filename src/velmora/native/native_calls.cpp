// The functions of velmora_tools._native: arguments read and checked on the calling
// thread, then the core's MCAR passes (core/mcar.hpp, core/fill_holes.hpp) on the
// worker threads, with no Python inside them. The arrays made here are new; the
// caller's arrays are only read.
#include "velmora/native/native_calls.hpp"

#include "velmora/bind/errors.hpp"
#include "velmora/bind/numpy_bridge.hpp"
#include "velmora/core/cell_keys.hpp"
#include "velmora/core/mcar.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/native/native_args.hpp"

namespace velmora::native {
namespace {

// Exactly one of the given keyword arguments; the name of the one given.
std::size_t one_of(PyObject* const* values, const char* const* names, std::size_t n, const char* function) {
  // Counts the values that are neither absent nor None, so passing None equals leaving the
  // argument out. `given` ends as the index of the last one found, which is the answer only when
  // count is 1; zero or several raise a TypeError.
  std::size_t given = n, count = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (values[i] != nullptr && values[i] != Py_None) {
      given = i;
      ++count;
    }
  if (count != 1) {
    std::string list;
    // Joins the names as a phrase: three give "counts, total or rates", two give "count or rate".
    for (std::size_t i = 0; i < n; ++i) list += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(names[i]);
    type_error(std::string(function) + "() takes exactly one of " + list + " (" + std::to_string(count) + " given)");
  }
  return given;
}

PyObject* list_of(const std::vector<std::uint64_t>& values) {
  Ref list = bind::check(PyList_New(static_cast<Py_ssize_t>(values.size())));
  // PyList_SET_ITEM takes over the reference it is given, hence the release(): a Ref that kept it
  // would drop it a second time.
  for (std::size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::check(PyLong_FromUnsignedLongLong(values[i])).release());
  return list.release();
}

}  // namespace

// The converters report failure by throwing, so the body runs inside bind::guard. A failed
// PyArg_ParseTupleAndKeywords has already set Python's error, and returning null is enough there.
PyObject* native_keys(PyObject*, PyObject* args, PyObject* kwargs) {
  return bind::guard([&]() -> PyObject* {
    static const char* names[] = {"seed", "region", "first", "count", nullptr};
    PyObject *seed, *region, *first, *count;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:keys", const_cast<char**>(names), &seed, &region, &first, &count))
      return nullptr;
    const std::uint64_t s = to_seed(seed);
    const auto q = static_cast<unsigned>(to_index(region, "region", core::kKeyRegions - 1));
    const std::uint64_t p = to_index(first, "first", core::kRegionPositions - 1);
    // The limit depends on `first`, so that first + count stays within the region: from its last
    // position, only 0 or 1 keys can be asked for. As p is at most kRegionPositions - 1, the
    // subtraction cannot wrap.
    const std::uint64_t n = to_index(count, "count", core::kRegionPositions - p);
    if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) value_error("count: " + std::to_string(n) + " keys do not fit an array here");
    bind::ensure_numpy();
    npy_intp dims[1] = {static_cast<npy_intp>(n)};
    // The memory starts uninitialised; region_keys is given the same n to fill it.
    Ref out = bind::check(PyArray_SimpleNew(1, dims, NPY_UINT64));
    auto* data = static_cast<std::uint64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())));
    core::region_keys(core::Rng::from_seed(s).key(), q, p, static_cast<std::size_t>(n), data);
    return out.release();
  });
}

PyObject* native_observed(PyObject*, PyObject* args, PyObject* kwargs) {
  return bind::guard([&]() -> PyObject* {
    static const char* names[] = {"sources", "rows", nullptr};
    PyObject *sources, *rows;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:observed", const_cast<char**>(names), &sources, &rows)) return nullptr;
    bind::ensure_numpy();
    // Read before the sources, as an __index__ may run Python code that could touch arrays already
    // being read in place.
    const std::size_t n = to_rows(rows);
    const Sources s = to_sources(sources, n);
    return list_of(core::count_observed(s.columns, n));
  });
}

PyObject* native_cell_holes(PyObject*, PyObject* args, PyObject* kwargs) {
  return bind::guard([&]() -> PyObject* {
    static const char* names[] = {"sources", "positions", "width", "rows", "seed", "counts", "total", "rates", nullptr};
    PyObject *sources, *positions, *width, *rows, *seed;
    PyObject* amounts[3] = {nullptr, nullptr, nullptr};
    // The $ makes counts, total and rates keyword-only, and the | makes them optional to the
    // parser; one_of then enforces that exactly one is given.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO|$OOO:cell_holes", const_cast<char**>(names), &sources,
                                     &positions, &width, &rows, &seed, &amounts[0], &amounts[1], &amounts[2]))
      return nullptr;
    // names + 5 skips the five required names, so `form` indexes amounts and names alike: 0 is
    // counts, 1 total, 2 rates.
    const std::size_t form = one_of(amounts, names + 5, 3, "cell_holes");
    bind::ensure_numpy();
    // Numbers first: their conversions may run Python code, which must not meet the
    // sources' arrays read in place.
    core::ChosenColumns table;
    table.rows = to_rows(rows);
    table.positions = to_indices(positions, "positions");
    table.width = to_index(width, "width");
    const std::uint64_t key_seed = to_seed(seed);
    std::vector<std::uint64_t> counts;
    std::vector<double> rates;
    if (form == 0) counts = to_indices(amounts[0], "counts");
    else if (form == 1) counts.assign(1, to_index(amounts[1], "total"));
    else rates = to_doubles(amounts[2], "rates");
    const Sources s = to_sources(sources, table.rows);
    // Copies the pointers, not the arrays, so `s` has to stay in scope until the core call has
    // returned.
    table.sources = s.columns;
    // Checked before new_bits, so that refused positions end the call before the output is
    // allocated.
    bind::raise_if_failed(core::check_positions(table));
    core::BitRows bits;
    Ref out = new_bits(table.sources.size(), table.rows, bits);
    if (form == 2) {
      bind::raise_if_failed(core::bernoulli_cell_holes(table, key_seed, rates, bits));
    } else {
      const auto grouping = form == 0 ? core::Grouping::PerColumn : core::Grouping::AllColumns;
      // The core writes through `bits` straight into the array that `out` owns, so nothing is
      // copied afterwards.
      bind::raise_if_failed(core::exact_cell_holes(table, key_seed, grouping, counts, bits));
    }
    return out.release();
  });
}

// Takes the same steps as native_cell_holes, without positions or a width: those fields of `table`
// keep their defaults, and check_positions is not called.
PyObject* native_row_holes(PyObject*, PyObject* args, PyObject* kwargs) {
  return bind::guard([&]() -> PyObject* {
    static const char* names[] = {"sources", "rows", "seed", "count", "rate", nullptr};
    PyObject *sources, *rows, *seed;
    PyObject* amounts[2] = {nullptr, nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|$OO:row_holes", const_cast<char**>(names), &sources, &rows, &seed,
                                     &amounts[0], &amounts[1]))
      return nullptr;
    const std::size_t form = one_of(amounts, names + 3, 2, "row_holes");
    bind::ensure_numpy();
    core::ChosenColumns table;
    table.rows = to_rows(rows);
    const std::uint64_t key_seed = to_seed(seed);
    // The amount that was not given is set to 0 here and goes unused, since `form` also picks the
    // core call below.
    const std::uint64_t count = form == 0 ? to_index(amounts[0], "count") : 0;
    const double rate = form == 1 ? to_double(amounts[1], "rate") : 0.0;
    const Sources s = to_sources(sources, table.rows);
    table.sources = s.columns;
    core::BitRows bits;
    Ref out = new_bits(table.sources.size(), table.rows, bits);
    if (form == 0) bind::raise_if_failed(core::exact_row_holes(table, key_seed, count, bits));
    else bind::raise_if_failed(core::bernoulli_row_holes(table, key_seed, rate, bits));
    return out.release();
  });
}

PyObject* native_fill_holes(PyObject*, PyObject* args, PyObject* kwargs) {
  return bind::guard([&]() -> PyObject* {
    static const char* names[] = {"table", "bits", "positions", nullptr};
    PyObject *table, *bits, *positions;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:fill_holes", const_cast<char**>(names), &table, &bits, &positions))
      return nullptr;
    bind::ensure_numpy();
    core::ChosenColumns columns;
    // Converted before the table is looked at, because an item's __index__ may run Python code and
    // the table's cells are read in place.
    columns.positions = to_indices(positions, "positions");
    const FloatTable t = to_float_table(table);
    // No sources are passed to this function; default ones, one per position, give check_positions
    // a table of matching size. Width and rows come from the array itself.
    columns.sources.resize(columns.positions.size());
    columns.width = t.cells.cols;
    columns.rows = t.cells.rows;
    bind::raise_if_failed(core::check_positions(columns));
    // Bit row k belongs to positions[k], so the array must have as many rows as there are
    // positions. `held` must live until fill_holes returns, since it may own a contiguous copy.
    const HeldBits held = to_bits(bits, columns.positions.size(), t.cells.rows);
    npy_intp dims[2] = {static_cast<npy_intp>(t.cells.rows), static_cast<npy_intp>(t.cells.cols)};
    // Has the input's dtype but is always C-ordered, whatever the strides of `table`. It starts
    // uninitialised, so fill_holes has to write each cell, not just the holes.
    Ref out = bind::check(PyArray_SimpleNew(2, dims, t.type_number));
    const std::vector<std::size_t> at(columns.positions.begin(), columns.positions.end());
    core::fill_holes(t.cells, held.bits, at,
                     static_cast<unsigned char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get()))));
    return out.release();
  });
}

}  // namespace velmora::native
