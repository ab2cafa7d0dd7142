"""pandas and polars tables with holes: every column dtype (and pandas' own rules
for the ones that cannot hold a hole), the index, labels, class and attrs kept,
columns shared where that is safe, each column's missingness; pandas 2 as well."""

import json
import os
import subprocess
import sys
from datetime import date, datetime, time, timedelta
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import velmora
from kinds_cases import ROWS, check_pandas, hole_bits, holed, same_table
from velmora_tools._kinds import table_view

TESTS = os.path.dirname(__file__)


# ---------------------------------------------------------------------- pandas
def test_pandas_dtypes():
    check_pandas(pd)


def test_pandas_2_dtypes():
    other = os.environ.get("VELMORA_PANDAS2_PYTHON")
    if not other or not os.path.exists(other):
        pytest.skip("no pandas 2 environment (tools/devenv makes one)")
    code = f"import json, sys; sys.path.insert(0, {TESTS!r}); import pandas, kinds_cases; " \
           "print(pandas.__version__); print(json.dumps(kinds_cases.check_pandas(pandas)))"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(velmora.__file__))
    run = subprocess.run([other, "-c", code], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    version, dtypes = run.stdout.splitlines()
    assert version.startswith("2.")
    assert json.loads(dtypes)["default text"] == "object"


class Tagged(pd.DataFrame):
    """A DataFrame subclass with metadata of its own, as libraries make them."""

    _metadata = ["tag"]

    @property
    def _constructor(self):
        return Tagged


@pytest.mark.parametrize("columns", [
    pytest.param(pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)], names=["x", "y"]), id="multi-level"),
    pytest.param(["a", "b", "a"], id="repeated labels"),
    pytest.param([0.5, None, ("t", 1)], id="any hashable"),
])
def test_pandas_labels_and_index_are_kept(columns):
    frame = pd.DataFrame(np.arange(ROWS * 3.0).reshape(ROWS, 3), columns=columns,
                         index=pd.date_range("2024-01-01", periods=ROWS, name="day"))
    out = holed(frame)
    assert out.columns.equals(frame.columns) and out.index.equals(frame.index)
    assert out.columns.names == frame.columns.names and out.index.name == "day"


def test_pandas_subclass_and_attrs_are_kept():
    frame = Tagged({"a": np.arange(ROWS * 1.0), "b": np.arange(ROWS)})
    frame.tag = "mine"
    frame.attrs["source"] = "sensor 3"
    out = holed(frame)
    assert type(out) is Tagged and out.tag == "mine" and out.attrs == {"source": "sensor 3"}
    assert type(table_view(frame).engine_table([0])) is pd.DataFrame


def test_pandas_columns_without_holes_are_shared_safely():
    frame = pd.DataFrame({"a": np.arange(ROWS * 1.0), "b": np.arange(ROWS * 1.0), "c": list("abcdefghijklm")})
    snapshot = frame.copy(deep=True)
    out = holed(frame, ["a"])
    if int(pd.__version__.partition(".")[0]) >= 3:
        assert np.shares_memory(out["b"].to_numpy(), frame["b"].to_numpy())  # copy-on-write
    out.loc[:, "b"] = -1.0
    out.iloc[3, 2] = "changed"
    assert same_table(frame, snapshot)


@pytest.mark.parametrize("dtype", ["int64[pyarrow]", "double[pyarrow]", "string[pyarrow]", "bool[pyarrow]"])
def test_pandas_arrow_dtypes_stay_with_na(dtype):
    pytest.importorskip("pyarrow")
    values = {"i": range(ROWS), "d": np.arange(ROWS) / 2, "s": [f"t{k}" for k in range(ROWS)],
              "b": [k % 2 == 0 for k in range(ROWS)]}[dtype[0]]
    frame = pd.DataFrame({"x": pd.array(list(values), dtype=dtype)})
    frame.iloc[1, 0] = None
    out = holed(frame)
    assert out["x"].dtype == frame["x"].dtype and out["x"].isna().sum() > 1
    assert out["x"][out["x"].isna()].map(lambda v: v is pd.NA).all()


@pytest.mark.parametrize("column, want", [
    pytest.param(pd.Series([1.0, np.nan, 3.0]), "own", id="float64"),
    pytest.param(pd.Series([1, 2, 3]), None, id="int64"),
    pytest.param(pd.Series([1.5, 2.5, 3.5], dtype=np.float32), None, id="float32 without NaN"),
    pytest.param(pd.Series([1, None, 3], dtype="Int64"), [0, 1, 0], id="Int64"),
    pytest.param(pd.Series(["a", "nan", None], dtype="category"), [0, 1, 1], id="category with a marker"),
    pytest.param(pd.Series(["<NA>", "b", "c"], dtype="string"), [1, 0, 0], id="string with a marker"),
    pytest.param(pd.Series(pd.to_datetime(["2024-01-01", None, "2024-01-03"])), [0, 1, 0], id="datetime"),
])
def test_pandas_source(column, want):
    frame = pd.DataFrame({"x": column, "y": column})
    source = table_view(frame).source(1)
    if want == "own":
        assert source.dtype == np.float64 and np.shares_memory(source, frame["y"].to_numpy())
        assert np.isnan(source).tolist() == [False, True, False]
    elif want is None:
        assert source is None
    else:
        assert source.dtype == bool and source.tolist() == [bool(w) for w in want]


# ---------------------------------------------------------------------- polars
def polars_columns(pl):
    rows = range(ROWS)
    texts = [f"t{k % 4}" for k in rows]
    return {
        "f64": pl.Series([k / 2 for k in rows]), "f32": pl.Series([k / 2 for k in rows], dtype=pl.Float32),
        "i8": pl.Series(list(rows), dtype=pl.Int8), "i64": pl.Series(list(rows)),
        "u32": pl.Series(list(rows), dtype=pl.UInt32), "bool": pl.Series([k % 2 == 0 for k in rows]),
        "text": pl.Series(texts), "cat": pl.Series(texts, dtype=pl.Categorical),
        "enum": pl.Series(texts, dtype=pl.Enum(["t3", "t2", "t1", "t0", "unused"])),
        "date": pl.Series([date(2024, 1, 1 + k) for k in rows]),
        "datetime": pl.Series([datetime(2024, 1, 1, k) for k in rows]).dt.replace_time_zone("Europe/Paris"),
        "duration": pl.Series([timedelta(seconds=k) for k in rows]), "time": pl.Series([time(k) for k in rows]),
        "decimal": pl.Series([Decimal(k) / 4 for k in rows]), "binary": pl.Series([bytes([k]) for k in rows]),
        "list": pl.Series([[k, k + 1] for k in rows]), "struct": pl.Series([{"k": k} for k in rows]),
    }


def test_polars_dtypes():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame(polars_columns(pl))
    frame = frame.with_columns(pl.when(pl.int_range(pl.len()) != 1).then(pl.all()).name.keep())  # nulls in row 1
    snapshot = frame.clone()
    out = holed(frame)
    assert out.schema == frame.schema and same_table(frame, snapshot)
    assert out["f64"].is_nan().sum() == 0 and out["f64"].null_count() > 1  # floats get null, not NaN
    assert out["enum"].dtype.categories.to_list() == ["t3", "t2", "t1", "t0", "unused"]


def test_polars_values_are_shared():
    pl = pytest.importorskip("polars")
    pytest.importorskip("pyarrow")
    frame = pl.DataFrame({"a": np.arange(ROWS * 1.0), "b": np.arange(ROWS), "c": np.arange(ROWS * 1.0)})
    out = holed(frame, ["a", "b"])

    def data(table, name):
        return table[name].to_arrow().buffers()[1].address

    assert all(data(out, name) == data(frame, name) for name in "abc")


def test_polars_missing_cells():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({
        "f": [1.0, float("nan"), None, 4.0],
        "t": ["a", "nan", None, "<NA>"],
        "c": pl.Series(["NaN", "b", "b", None], dtype=pl.Categorical),
        "e": pl.Series(["x", None, "x", "y"], dtype=pl.Enum(["x", "y"])),
        "i": [1, 2, None, 4],
        "n": [1, 2, 3, 4],
    })
    want = [[0, 0, 1, 0, 0, 0], [1, 1, 0, 1, 0, 0], [1, 1, 0, 0, 1, 0], [0, 1, 1, 0, 0, 0]]
    view = table_view(frame)
    assert view.missing().astype(int).tolist() == want
    assert view.source(5) is None and view.source(0).dtype == bool
    out = holed(frame)
    assert out.schema == frame.schema


def test_polars_float_source_is_the_frame_s_own_values():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({"a": np.arange(ROWS * 1.0)})
    source = table_view(frame).source(0)
    assert source.dtype == np.float64 and np.shares_memory(source, frame["a"].to_numpy())


def test_polars_chunked_frames():
    pl = pytest.importorskip("polars")
    parts = [pl.DataFrame({"a": np.arange(n, dtype=np.float64), "t": [str(k) for k in range(n)]}) for n in (5, 3, 5)]
    frame = pl.concat(parts, rechunk=False)
    assert frame["a"].n_chunks() == 3
    out = holed(frame)
    view, whole = table_view(out), table_view(frame.rechunk())
    bits, _ = hole_bits(whole, [0, 1])
    assert np.array_equal(view.missing(), table_view(whole.with_holes(bits, [0, 1])).missing())


def test_pandas_missing_cells():
    frame = pd.DataFrame({
        "f": [1.0, np.nan, 3.0, 4.0],
        "o": ["a", "nan", None, pd.NA],
        "c": pd.Categorical(["<NA>", "b", None, "b"]),
        "s": pd.array(["NaN", "x", None, "y"], dtype="string"),
        "n": pd.array([1, None, 3, 4], dtype="Int64"),
        "d": pd.to_datetime(["2024-01-01", None, "2024-01-03", "2024-01-04"]),
        "b": [True, False, True, False],
    })
    want = [[0, 0, 1, 1, 0, 0, 0], [1, 1, 0, 0, 1, 1, 0], [0, 1, 1, 1, 0, 0, 0], [0, 1, 0, 0, 0, 0, 0]]
    view = table_view(frame)
    assert view.missing().astype(int).tolist() == want
    assert view.source(6) is None and view.source(1).tolist() == [False, True, True, True]
