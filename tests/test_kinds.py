"""The table layer of velmora_tools (`_kinds`): which inputs it takes and refuses,
the choice of columns by label or index, numpy results by dtype, and the same
numbers in every kind of table giving the same missingness, holes and engine
tables. pandas, polars and Arrow results: test_kinds_frames.py, test_kinds_arrow.py.
"""

import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import velmora
from kinds_cases import ROWS, check_holes, column_cells, hole_bits, same_table
from velmora_tools import missing_mask
from velmora_tools._kinds import table_view
from velmora_tools._kinds._numpy import fill_holes

def optional(name):
    try:
        return __import__(name)
    except ImportError:
        return None


polars, pyarrow = optional("polars"), optional("pyarrow")
needs_polars = pytest.mark.skipif(polars is None, reason="polars is not installed")
needs_arrow = pytest.mark.skipif(pyarrow is None, reason="pyarrow is not installed")

NUMBERS = np.arange(ROWS * 3, dtype=np.float64).reshape(ROWS, 3) / 4
NUMBERS[[2, 5], [0, 2]] = np.nan


# ---------------------------------------------------------------------- numpy
def numpy_case(dtype, values, want, missing=None):
    """A 3-column array of `dtype`, with a missing cell at (1, 0) where given."""
    table = np.array(values, dtype=dtype).reshape(ROWS, 3)
    if missing is not None:
        table[1, 0] = missing
    return pytest.param(table, np.dtype(want), id=str(np.dtype(dtype)))


NUMBERS_OF_ROWS = np.arange(ROWS * 3, dtype=np.int64)  # 64-bit on 32-bit x86 too
NUMPY_CASES = [
    numpy_case(np.float16, NUMBERS_OF_ROWS, np.float16, np.nan),
    numpy_case(np.float32, NUMBERS_OF_ROWS, np.float32, np.nan),
    numpy_case(np.float64, NUMBERS_OF_ROWS, np.float64, np.nan),
    numpy_case(np.longdouble, NUMBERS_OF_ROWS, np.longdouble, np.nan),
    numpy_case(np.complex64, NUMBERS_OF_ROWS + 1j, np.complex64, np.nan),
    numpy_case(np.complex128, NUMBERS_OF_ROWS - 2j, np.complex128, np.nan),
    numpy_case(np.int8, NUMBERS_OF_ROWS, np.float64),
    numpy_case(np.int64, NUMBERS_OF_ROWS - 20, np.float64),
    numpy_case(np.uint16, NUMBERS_OF_ROWS, np.float64),
    numpy_case(np.uint64, NUMBERS_OF_ROWS * 10**9, np.float64),
    numpy_case(bool, NUMBERS_OF_ROWS % 3 == 0, np.float64),
    numpy_case("datetime64[s]", NUMBERS_OF_ROWS, "datetime64[s]", "NaT"),
    numpy_case("datetime64[ns]", NUMBERS_OF_ROWS * 10**12, "datetime64[ns]", "NaT"),
    numpy_case("timedelta64[ms]", NUMBERS_OF_ROWS, "timedelta64[ms]", "NaT"),
    numpy_case(object, [k if k % 2 else f"t{k}" for k in NUMBERS_OF_ROWS], object, None),
    numpy_case("U5", [f"t{k}" for k in NUMBERS_OF_ROWS], object, "nan"),
    numpy_case("S5", [f"t{k}".encode() for k in NUMBERS_OF_ROWS], object),
]


@pytest.mark.parametrize("positions", [[0, 1, 2], [2, 0]], ids=["all", "two"])
@pytest.mark.parametrize("table, want", NUMPY_CASES)
def test_numpy_results_by_dtype(table, want, positions):
    snapshot = table.copy()
    view = table_view(table)
    bits, chosen = hole_bits(view, positions)
    out = view.with_holes(bits, positions)
    assert out.dtype == want and out.flags.c_contiguous
    assert same_table(table, snapshot)
    check_holes(table, out, positions, chosen)
    holes = out[chosen.any(axis=1)][:, positions][chosen[chosen.any(axis=1)]]
    if want == object:
        assert all(type(c) is float and np.isnan(c) for c in holes)  # np.nan, not a text "nan"


@pytest.mark.parametrize("table", [
    pytest.param(np.asfortranarray(NUMBERS), id="fortran order"),
    pytest.param(np.arange(ROWS * 6, dtype=np.float64).reshape(ROWS, 6)[:, ::2], id="strided"),
    pytest.param(NUMBERS.astype(np.float32)[::-1], id="reversed float32"),
])
def test_numpy_results_are_new_c_ordered_arrays(table):
    view = table_view(table)
    nothing = np.zeros((3, (ROWS + 7) // 8), dtype=np.uint8)
    out = view.with_holes(nothing, [0, 1, 2])
    assert out.flags.c_contiguous and not np.shares_memory(out, table)
    assert np.array_equal(out, table, equal_nan=True)
    bits, chosen = hole_bits(view, [0, 1, 2])
    holed = fill_holes(table, bits, [0, 1, 2])
    assert holed.flags.c_contiguous and holed.dtype == table.dtype
    check_holes(table, holed, [0, 1, 2], chosen)


@pytest.mark.parametrize("bits, positions", [
    (np.zeros((3, 1), dtype=np.uint8), [0, 1, 2]),   # too few bytes for 13 rows
    (np.zeros((2, 2), dtype=np.uint16), [0, 1]),
    (np.zeros((2, 2), dtype=np.uint8), [0, 0]),
    (np.zeros((1, 2), dtype=np.uint8), [3]),
    ([[0, 0]], [0]),
])
def test_hole_bits_that_do_not_fit_the_table(bits, positions):
    with pytest.raises(ValueError, match="hole bits must be|positions must be"):
        table_view(np.zeros((ROWS, 3), dtype=np.int64)).with_holes(bits, positions)


@pytest.mark.parametrize("column, want", [
    pytest.param(np.array([1.0, np.nan, 3.0]), "own", id="float64"),
    pytest.param(np.array([1, 2, 3]), None, id="int64"),
    pytest.param(np.array([True, False, True]), None, id="bool"),
    pytest.param(np.array([1.0, np.nan, 3.0], dtype=np.float32), [0, 1, 0], id="float32"),
    pytest.param(np.array([1.0, 2.0, 3.0], dtype=np.float32), None, id="float32 without NaN"),
    pytest.param(np.array(["a", "<NA>", "NaN"]), [0, 1, 1], id="text"),
    pytest.param(np.array([None, "x", pd.NaT], dtype=object), [1, 0, 1], id="object"),
    pytest.param(np.array(["2024-01-01", "NaT", "2024-01-03"], dtype="datetime64[D]"), [0, 1, 0], id="datetime"),
])
def test_numpy_source(column, want):
    table = np.stack([column, column], axis=1)
    source = table_view(table).source(1)
    if want == "own":
        assert source.dtype == np.float64 and np.shares_memory(source, table)  # no copy
        assert np.array_equal(np.isnan(source), np.isnan(column))
    elif want is None:
        assert source is None
    else:
        assert source.dtype == bool and source.tolist() == [bool(w) for w in want]


# ---------------------------------------------------------------------- kinds in
class WithArray:
    """Anything with __array__ is read as an array."""

    def __array__(self, dtype=None, copy=None):
        return NUMBERS[:4, :2]


def kinds_in():
    yield pytest.param(NUMBERS, "numpy", (ROWS, 3), id="array")
    yield pytest.param(NUMBERS.tolist(), "numpy", (ROWS, 3), id="nested lists")
    yield pytest.param(WithArray(), "numpy", (4, 2), id="__array__")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)  # np.matrix is discouraged, not gone
        yield pytest.param(np.asmatrix(NUMBERS), "numpy", (ROWS, 3), id="matrix")
    yield pytest.param(pd.DataFrame(NUMBERS), "pandas", (ROWS, 3), id="pandas")
    if polars is not None:
        yield pytest.param(polars.from_numpy(NUMBERS), "polars", (ROWS, 3), id="polars")
    if pyarrow is not None:
        table = pyarrow.table({"a": NUMBERS[:, 0], "b": NUMBERS[:, 1], "c": NUMBERS[:, 2]})
        yield pytest.param(table, "arrow", (ROWS, 3), id="arrow table")
        yield pytest.param(table.to_batches()[0], "arrow", (ROWS, 3), id="arrow batch")


@pytest.mark.parametrize("table, kind, shape", list(kinds_in()))
def test_kinds_taken(table, kind, shape):
    view = table_view(table)
    assert view.kind == kind and (view.rows, view.width) == shape
    assert len(list(view.labels)) == shape[1]
    out = view.with_holes(np.zeros((1, (shape[0] + 7) // 8), dtype=np.uint8), [0])
    assert table_view(out).kind == kind
    assert type(out) is (np.ndarray if kind == "numpy" else type(table))


def refusals():
    yield pytest.param(pd.Series([1.0, 2.0]), TypeError, "is one column", id="pandas Series")
    yield pytest.param(pd.Index([1.0, 2.0]), TypeError, "is one column", id="pandas Index")
    yield pytest.param({"a": [1.0]}, TypeError, "not a table", id="dict")
    yield pytest.param("1,2\n3,4", TypeError, "not a table", id="text")
    yield pytest.param(np.ma.masked_invalid(NUMBERS), TypeError, "masked array", id="masked array")
    yield pytest.param(np.zeros((2, 2), dtype="i4,f8"), TypeError, "structured", id="structured array")
    yield pytest.param(np.zeros(3), ValueError, "two-dimensional table, got an array of 1 dim", id="1-D")
    yield pytest.param(np.zeros((2, 2, 2)), ValueError, "of 3 dimensions", id="3-D")
    yield pytest.param(4.0, ValueError, "of 0 dimensions", id="scalar")
    yield pytest.param([[1.0, 2.0], [3.0]], ValueError, "cannot read the table", id="ragged rows")
    yield pytest.param(np.zeros((0, 3)), ValueError, r"empty \(0 rows, 3 columns\)", id="no rows")
    yield pytest.param(np.zeros((3, 0)), ValueError, r"empty \(3 rows, 0 columns\)", id="no columns")
    yield pytest.param(pd.DataFrame(index=range(3)), ValueError, "empty", id="pandas without columns")
    try:
        from scipy import sparse
    except ImportError:
        pass
    else:
        yield pytest.param(sparse.csr_matrix(NUMBERS), TypeError, "sparse", id="sparse matrix")
        yield pytest.param(sparse.csr_array(NUMBERS), TypeError, "sparse", id="sparse array")
    if polars is not None:
        yield pytest.param(polars.Series([1.0]), TypeError, "polars Series is one column", id="polars Series")
        yield pytest.param(polars.LazyFrame({"a": [1.0]}), TypeError, "collect", id="polars LazyFrame")
        yield pytest.param(polars.DataFrame({"a": []}), ValueError, "empty", id="polars without rows")
    if pyarrow is not None:
        yield pytest.param(pyarrow.array([1.0]), TypeError, "is one column", id="arrow Array")
        yield pytest.param(pyarrow.chunked_array([[1.0]]), TypeError, "is one column", id="arrow ChunkedArray")
        yield pytest.param(pyarrow.table({"a": pyarrow.array([], pyarrow.float64())}), ValueError, "empty",
                           id="arrow without rows")


@pytest.mark.parametrize("table, error, match", list(refusals()))
def test_kinds_refused(table, error, match):
    with pytest.raises(error, match=match):
        table_view(table)


def test_no_frame_package_is_imported_for_arrays():
    code = """
import sys
import numpy as np
from velmora_tools import missing_mask
from velmora_tools._kinds import table_view
view = table_view([[1.0, 2.0], [3.0, float("nan")]])
view.with_holes(np.ones((2, 1), dtype=np.uint8), view.positions(None))
missing_mask(np.zeros((2, 2)))
print(sorted(m for m in ("pandas", "polars", "pyarrow") if m in sys.modules))
"""
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "[]"


# ---------------------------------------------------------------------- columns
ARRAY = np.zeros((4, 5))
FRAME = pd.DataFrame(np.zeros((4, 3)), columns=["a", "b", "c"])
NUMBERED = pd.DataFrame(np.zeros((4, 3)), columns=[10, 0, 2])
MULTI = pd.DataFrame(np.zeros((4, 3)), columns=pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)]))
REPEATED = pd.DataFrame(np.zeros((4, 3)), columns=["a", "b", "a"])


def frames_by_name():
    """The same three columns named a, b, c in each kind that names its columns."""
    yield pytest.param(FRAME, id="pandas")
    if polars is not None:
        yield pytest.param(polars.from_pandas(FRAME), id="polars")
    if pyarrow is not None:
        yield pytest.param(pyarrow.Table.from_pandas(FRAME, preserve_index=False), id="arrow")


@pytest.mark.parametrize("table, columns, want", [
    pytest.param(ARRAY, None, [0, 1, 2, 3, 4], id="array all"),
    pytest.param(ARRAY, [3, 0], [3, 0], id="array in the order given"),
    pytest.param(ARRAY, [-1, 1], [4, 1], id="array negative"),
    pytest.param(ARRAY, np.array([2, 4]), [2, 4], id="array of indices"),
    pytest.param(ARRAY, np.int64(2), [2], id="array one index"),
    pytest.param(NUMBERED, [0, 10], [1, 0], id="integer labels"),
    pytest.param(MULTI, [("b", 1)], [2], id="multi-level label"),
    pytest.param(MULTI, ("a", 2), [1], id="multi-level label alone"),
    pytest.param(MULTI, "a", [0, 1], id="multi-level first level"),
    pytest.param(REPEATED, ["b", "a"], [1, 0, 2], id="repeated label"),
])
def test_positions(table, columns, want):
    assert table_view(table).positions(columns) == want


@pytest.mark.parametrize("table", list(frames_by_name()))
@pytest.mark.parametrize("columns, want", [(None, [0, 1, 2]), (["c", "a"], [2, 0]), ("b", [1])])
def test_positions_by_name(table, columns, want):
    assert table_view(table).positions(columns) == want


@pytest.mark.parametrize("table, columns, match", [
    pytest.param(ARRAY, [5], r"columns \[5\] are not in this array: an array's columns are integer indices "
                             r"in -5 \.\.\. 4", id="array out of range"),
    pytest.param(ARRAY, [-6, 0], r"columns \[-6\] are not in this array", id="array negative out of range"),
    pytest.param(ARRAY, ["a"], r"columns \['a'\] are not in this array", id="array by name"),
    pytest.param(ARRAY, [True], r"columns \[True\] are not in this array", id="array by bool"),
    pytest.param(ARRAY, [1.0], r"columns \[1.0\] are not in this array", id="array by float"),
    pytest.param(ARRAY, [4, -1], r"columns \[-1\] name columns chosen before them", id="array twice"),
    pytest.param(ARRAY, [], "columns is empty", id="array none"),
    pytest.param(FRAME, ["a", "z", "y"], r"columns \['z', 'y'\] are not labels of this DataFrame; its labels "
                                         r"are \['a', 'b', 'c'\]$", id="unknown"),
    pytest.param(FRAME, [0, "b"], r"columns \[0\] are not labels of this DataFrame; its labels are "
                                  r"\['a', 'b', 'c'\] \(integers choose an array's columns; a DataFrame's are "
                                  r"chosen by label\)", id="integer for labels"),
    pytest.param(FRAME, [["a"]], r"columns \[\['a'\]\] are not labels", id="unhashable"),
    pytest.param(FRAME, ["a", "b", "a"], r"columns \['a'\] name columns chosen before them", id="twice"),
    pytest.param(REPEATED, ["a", "a"], r"columns \['a'\] name columns chosen before them", id="repeated twice"),
    pytest.param(NUMBERED, [1], r"columns \[1\] are not labels of this DataFrame; its labels are \[10, 0, 2\]$",
                 id="integer labels"),
    pytest.param(MULTI, [("b", 2)], r"columns \[\('b', 2\)\] are not labels", id="multi-level"),
    pytest.param(pd.DataFrame(np.zeros((1, 12)), columns=[f"c{j}" for j in range(12)]), ["x"],
                 r"its labels are \['c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', \.\.\.\] \(12 columns\)",
                 id="many labels"),
])
def test_positions_refused(table, columns, match):
    with pytest.raises(ValueError, match=match):
        table_view(table).positions(columns)


@pytest.mark.parametrize("table", list(frames_by_name()))
@pytest.mark.parametrize("columns, match", [
    (["z"], r"columns \['z'\] are not labels of this (DataFrame|polars DataFrame|Arrow table); "
            r"its labels are \['a', 'b', 'c'\]$"),
    ([1], r"columns \[1\] are not labels .* \(integers choose an array's columns; a .* are chosen by label\)"),
    (["a", "a"], r"columns \['a'\] name columns chosen before them"),
])
def test_positions_by_name_refused(table, columns, match):
    with pytest.raises(ValueError, match=match):
        table_view(table).positions(columns)


# ---------------------------------------------------------------------- the same numbers in every kind
def same_numbers():
    """NUMBERS (with NaN) in each kind; polars and Arrow with NaN kept and with NaN
    read as null, as their readers of pandas do."""
    frame = pd.DataFrame(NUMBERS, columns=["a", "b", "c"])
    yield pytest.param(NUMBERS, id="numpy")
    yield pytest.param(frame, id="pandas")
    if polars is not None:
        yield pytest.param(polars.from_numpy(NUMBERS, schema=["a", "b", "c"]), id="polars NaN")
        yield pytest.param(polars.from_pandas(frame), id="polars null")
    if pyarrow is not None:
        yield pytest.param(pyarrow.table({name: NUMBERS[:, j] for j, name in enumerate("abc")}), id="arrow NaN")
        yield pytest.param(pyarrow.Table.from_pandas(frame), id="arrow null")


def as_missingness(source, rows):
    if source is None:
        return np.zeros(rows, dtype=bool)
    return np.isnan(source) if source.dtype == np.float64 else source


@pytest.mark.parametrize("table", list(same_numbers()))
def test_the_same_numbers_in_every_kind(table):
    view = table_view(table)
    assert np.array_equal(view.missing(), np.isnan(NUMBERS))
    assert np.array_equal(missing_mask(table), np.isnan(NUMBERS))
    for j in range(3):
        assert np.array_equal(as_missingness(view.source(j), ROWS), np.isnan(NUMBERS[:, j]))
    bits, chosen = hole_bits(view, [2, 0])
    out = view.with_holes(bits, [2, 0])
    check_holes(table, out, [2, 0], chosen)
    want = NUMBERS.copy()
    want[:, 2][chosen[:, 0]] = np.nan
    want[:, 0][chosen[:, 1]] = np.nan
    got = np.array([[np.nan if c is None else c for c in column_cells(out, j)] for j in range(3)]).T
    assert np.array_equal(got, want, equal_nan=True)


@pytest.mark.parametrize("table", list(same_numbers()))
def test_engine_tables_give_the_same_holes(table):
    engine = table_view(table).engine_table([2, 0])
    if isinstance(engine, pd.DataFrame):
        assert list(engine.columns) == ["0", "1"]
    else:
        assert engine.dtype == np.float64
    assert np.array_equal(missing_mask(engine), np.isnan(NUMBERS[:, [2, 0]]))
    holed = velmora.MNAR(mode="MAX", random_seed=3)(engine, 0.3)
    want = velmora.MNAR(mode="MAX", random_seed=3)(NUMBERS[:, [2, 0]], 0.3)
    assert np.array_equal(missing_mask(holed), np.isnan(want))


def test_engine_table_of_an_integer_array_is_float64():
    table = np.arange(12).reshape(4, 3)
    engine = table_view(table).engine_table([1])
    assert engine.dtype == np.float64 and engine.tolist() == [[1.0], [4.0], [7.0], [10.0]]


def test_the_distribution_names_the_extras():
    import importlib.metadata

    wanted = importlib.metadata.metadata("velmora").get_all("Requires-Dist")
    assert 'polars>=1.30; extra == "polars"' in wanted and 'pyarrow>=22; extra == "arrow"' in wanted
