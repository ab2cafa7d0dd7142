"""What the tests of the table kinds share: one pattern of hole bits, the check of
a table made with holes against its input, and the table of pandas column dtypes.

Needs no pytest: tests/test_kinds_frames.py also runs it under pandas 2.
"""

import numpy as np

from velmora_tools import missing_mask
from velmora_tools._kinds import table_view

ROWS = 13  # not a multiple of 8: the last byte of each bit row has padding


def pattern(rows, width):
    """The cells that the tests ask to become holes: a few in every column, at
    different rows in each, the first and last rows among them."""
    i, j = np.indices((rows, width))
    return ((i * 7 + j * 3) % 5 == 0) | (i == rows - 1)


def hole_bits(view, positions, cells=None):
    """Hole bits for the pattern's cells of the chosen columns that are observed
    (a mechanism never makes a missing cell a hole)."""
    if cells is None:
        cells = pattern(view.rows, view.width)
    chosen = (cells & ~view.missing())[:, positions].T
    return np.packbits(chosen, axis=1, bitorder="little"), chosen.T


def column_cells(table, j):
    """Column j's cells as Python objects, for any kind of table."""
    kind = table_view(table).kind
    if kind == "numpy":
        return table[:, j].tolist()
    if kind == "pandas":
        return table.iloc[:, j].tolist()
    if kind == "polars":
        return table.to_series(j).to_list()
    return table.column(j).to_pylist()


def check_holes(table, out, positions, chosen):
    """`out` has holes exactly at `chosen` (rows x len(positions)) beside the cells
    missing in `table`, and every other cell as `table` has it."""
    before, after = missing_mask(table), missing_mask(out)
    want = before.copy()
    want[:, positions] |= chosen
    assert after.shape == before.shape
    assert np.array_equal(after, want), np.argwhere(after != want)
    for j in range(before.shape[1]):
        kept = ~want[:, j]
        old, new = column_cells(table, j), column_cells(out, j)
        assert [c for c, k in zip(old, kept) if k] == [c for c, k in zip(new, kept) if k], j


def holed(table, positions=None):
    """The table with the pattern's holes in the chosen columns (None: all), checked
    with check_holes."""
    view = table_view(table)
    positions = view.positions(positions)
    bits, chosen = hole_bits(view, positions)
    out = view.with_holes(bits, positions)
    check_holes(table, out, positions, chosen)
    return out


def same_table(a, b):
    """Equal cells, labels and types, for a table and its snapshot."""
    kind = table_view(a).kind
    if kind == "numpy":
        return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()
    if kind == "pandas":
        return a.equals(b) and a.columns.equals(b.columns) and a.index.equals(b.index)
    return a.equals(b) and a.schema == b.schema


def pandas_columns(pd):
    """(name, column of ROWS cells, its dtype with holes) for each kind of pandas
    column."""
    rows = np.arange(ROWS, dtype=np.int64)
    floats = rows * 1.5
    floats[1] = np.nan
    texts = np.array([f"t{k % 4}" for k in rows], dtype=object)
    days = pd.date_range("2024-01-01", periods=ROWS, freq="D")
    cases = [
        ("float64", floats, "float64"),
        ("float32", floats.astype(np.float32), "float32"),
        ("int64", rows, "float64"),
        ("uint8", rows.astype(np.uint8), "float64"),
        ("bool", rows % 2 == 0, "object"),
        ("Int64", pd.array(rows, dtype="Int64"), "Int64"),
        ("UInt16", pd.array(rows, dtype="UInt16"), "UInt16"),
        ("Float32", pd.array(floats, dtype="Float32"), "Float32"),
        ("boolean", pd.array(rows % 3 == 0, dtype="boolean"), "boolean"),
        ("string", pd.array(texts, dtype="string"), "string"),
        ("category", pd.Categorical(texts, categories=["t3", "t0", "t1", "t2", "unused"]), "category"),
        ("datetime", days, str(days.dtype)),
        ("datetime tz", days.tz_localize("Europe/Paris"), str(days.tz_localize("Europe/Paris").dtype)),
        ("timedelta", days - days[0], str((days - days[0]).dtype)),
        ("period", pd.period_range("2024-01", periods=ROWS, freq="M"), "period[M]"),
        ("object", np.array([k if k % 2 else f"x{k}" for k in rows], dtype=object), "object"),
        ("sparse", pd.arrays.SparseArray(floats), "Sparse[float64, nan]"),
        ("default text", pd.Series(list(texts)).to_numpy(copy=True), "object"),
    ]
    default_text = pd.Series(["a"]).dtype
    if str(default_text) != "object":  # pandas 3's str dtype keeps its own missing value
        cases[-1] = ("default text", pd.Series(list(texts)).array, str(default_text))
    return cases


def pandas_frame(pd):
    """A DataFrame of every kind of pandas column, with a string index and a
    missing cell in row 1 of each column whose dtype holds one; and the dtypes
    with holes by column."""
    columns = pandas_columns(pd)
    frame = pd.DataFrame({name: values for name, values, _ in columns}, index=[f"r{k}" for k in range(ROWS)])
    want = {name: dtype for name, _, dtype in columns}
    for j, name in enumerate(frame.columns):
        if str(frame[name].dtype) == want[name] and not frame[name].isna().iloc[1]:  # one that holds it
            frame.iloc[1, j] = None
    return frame, want


def check_pandas(pd):
    """Every column kind of pandas_frame gets its holes and keeps or changes its dtype
    as pandas does; the input is unchanged; nothing written to the result reaches
    it. Returns the result's dtypes by column."""
    frame, want = pandas_frame(pd)
    snapshot = frame.copy(deep=True)
    view = table_view(frame)
    positions = view.positions(None)
    bits, chosen = hole_bits(view, positions)
    out = view.with_holes(bits, positions)
    assert same_table(frame, snapshot)
    check_holes(frame, out, positions, chosen)
    assert out.index.equals(frame.index) and list(out.columns) == list(frame.columns)
    got = {name: str(dtype) for name, dtype in out.dtypes.items()}
    assert got == want, (got, want)
    for name in frame.columns:
        assert str(frame[name].mask(chosen[:, frame.columns.get_loc(name)]).dtype) == want[name], name
    assert list(out["category"].cat.categories) == list(frame["category"].cat.categories)
    # Columns without a hole may be shared; writing to them must not reach the input.
    for out in (out, view.with_holes(*hole_bits(view, [0])[:1], [0])):
        for j in range(out.shape[1]):
            if not isinstance(out.dtypes.iloc[j], pd.SparseDtype):  # which takes no writes
                out.iloc[0, j] = out.iloc[2, j]
        assert same_table(frame, snapshot)
    return got
