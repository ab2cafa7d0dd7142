"""pyarrow tables with holes: every column type kept with nulls at the holes, the
data buffers shared and only validity bitmaps new, the schema's metadata kept,
chunked and sliced columns, record batches, and what cannot take a hole."""

from datetime import date, datetime, timedelta
from decimal import Decimal

import numpy as np
import pytest

from kinds_cases import ROWS, hole_bits, holed, same_table
from velmora_tools import missing_mask, plot_missing
from velmora_tools._kinds import table_view

pa = pytest.importorskip("pyarrow")
pc = pytest.importorskip("pyarrow.compute")

K = range(ROWS)
TEXTS = [f"t{k % 4}" for k in K]
COLUMNS = {
    "f64": pa.array(np.arange(ROWS) / 2), "f32": pa.array(np.arange(ROWS, dtype=np.float32)),
    "f16": pa.array(np.arange(ROWS, dtype=np.float16)), "i8": pa.array(list(K), pa.int8()),
    "i64": pa.array(list(K)), "u64": pa.array(list(K), pa.uint64()), "bool": pa.array([k % 3 == 0 for k in K]),
    "string": pa.array(TEXTS), "large_string": pa.array(TEXTS, pa.large_string()),
    "string_view": pa.array(TEXTS, pa.string_view()), "binary": pa.array([bytes([k]) for k in K]),
    "fixed_binary": pa.array([bytes([k, k]) for k in K], pa.binary(2)),
    "dictionary": pa.array(TEXTS).dictionary_encode(),
    "ordered dictionary": pa.DictionaryArray.from_arrays(pa.array([k % 2 for k in K], pa.int8()), ["lo", "hi"],
                                                         ordered=True),
    "date": pa.array([date(2024, 1, 1 + k) for k in K]),
    "timestamp": pa.array([datetime(2024, 1, 1, k) for k in K], pa.timestamp("ms", tz="Europe/Paris")),
    "duration": pa.array([timedelta(seconds=k) for k in K]),
    "decimal": pa.array([Decimal(k) / 4 for k in K], pa.decimal128(9, 2)),
    "list": pa.array([[k, k + 1] for k in K]), "struct": pa.array([{"k": k, "t": str(k)} for k in K]),
    "map": pa.array([[("k", k)] for k in K], pa.map_(pa.string(), pa.int64())),
    "uuid": pa.ExtensionArray.from_storage(pa.uuid(), pa.array([bytes(16 - len(str(k))) + str(k).encode()
                                                                 for k in K], pa.binary(16))),
}
NESTED = ("list", "struct", "map")


def with_null(array, row):
    if isinstance(array.type, pa.BaseExtensionType):
        return pa.ExtensionArray.from_storage(array.type, with_null(array.storage, row))
    values = array.to_pylist()
    values[row] = None
    return pa.array(values, type=array.type)


def table_of(columns, missing_row=1):
    """A table of the columns with a null in `missing_row` of each."""
    return pa.table({name: with_null(a, missing_row) for name, a in columns.items()},
                    metadata={"made by": "the tests"})


def data_buffers(chunk):
    if pa.types.is_dictionary(chunk.type):
        return data_buffers(chunk.indices) + [chunk.dictionary.buffers()[1].address]
    if isinstance(chunk.type, pa.BaseExtensionType):
        return data_buffers(chunk.storage)
    return [b.address for b in chunk.buffers()[1:] if b is not None]


def test_every_type_is_kept_and_flat_data_is_shared():
    table = table_of(COLUMNS)
    snapshot = pa.table(table.columns, schema=table.schema)
    out = holed(table)
    assert out.schema == table.schema and out.schema.metadata == {b"made by": b"the tests"}
    assert same_table(table, snapshot)
    for name in COLUMNS:
        old, new = table[name].chunk(0), out[name].chunk(0)
        assert new.null_count > old.null_count, name
        if name not in NESTED:
            assert data_buffers(new) == data_buffers(old), name  # only the validity is new
    floats = out["f64"].chunk(0)
    assert pc.sum(pc.is_nan(floats)).as_py() == 0  # holes are nulls, not NaN


def test_columns_without_holes_are_the_inputs():
    table = table_of(COLUMNS)
    out = holed(table, ["f64"])
    for j, name in enumerate(table.column_names):
        same = out.column(j).chunk(0).buffers()[0] is None or (
            out.column(j).chunk(0).buffers()[0].address == table.column(j).chunk(0).buffers()[0].address)
        assert same == (name != "f64"), name


def test_field_metadata_and_nullability():
    schema = pa.schema([pa.field("a", pa.float64(), nullable=False, metadata={"unit": "m"}),
                        pa.field("b", pa.int64(), nullable=False)], metadata={"k": "v"})
    table = pa.table([np.arange(ROWS * 1.0), np.arange(ROWS)], schema=schema)
    out = holed(table, ["a"])
    assert out.schema.field("a").nullable and out.schema.field("a").metadata == {b"unit": b"m"}
    assert not out.schema.field("b").nullable  # no hole, nothing changes
    assert out.schema.metadata == {b"k": b"v"}


def chunked(chunk_rows, offset=0):
    """f64, string and dictionary columns of ROWS rows in chunks of the given sizes,
    each chunk sliced at `offset` out of a longer array."""
    columns = {name: COLUMNS[name] for name in ("f64", "string", "dictionary", "bool")}
    whole = table_of(columns)
    chunks, start = {name: [] for name in columns}, 0
    for n in chunk_rows:
        for name in columns:
            longer = pa.concat_arrays([whole[name].chunk(0)[:offset], whole[name].chunk(0)[start:start + n]]
                                      if offset else [whole[name].chunk(0)[start:start + n]])
            chunks[name].append(longer.slice(offset) if offset else longer)
        start += n
    return pa.table({name: pa.chunked_array(parts, whole[name].type) for name, parts in chunks.items()}), whole


@pytest.mark.parametrize("chunk_rows, offset", [
    pytest.param((ROWS,), 3, id="sliced at 3"),
    pytest.param((ROWS,), 8, id="sliced at 8"),
    pytest.param((5, 3, 5), 0, id="chunks of 5, 3, 5"),
    pytest.param((8, 5), 0, id="chunks of 8, 5"),
    pytest.param((1, 11, 1), 6, id="sliced chunks"),
    pytest.param((0, ROWS, 0), 0, id="empty chunks"),
])
def test_chunked_and_sliced_columns(chunk_rows, offset):
    table, whole = chunked(chunk_rows, offset)
    assert table.column(0).num_chunks == len(chunk_rows)
    assert offset == 0 or table.column(0).chunk(0).offset == offset
    out = holed(table)
    for name in table.column_names:
        assert out[name].num_chunks == len(chunk_rows) and out[name].type == table[name].type
    view = table_view(whole)
    bits, _ = hole_bits(view, [0, 1, 2, 3])
    assert np.array_equal(missing_mask(out), missing_mask(view.with_holes(bits, [0, 1, 2, 3])))
    assert np.array_equal(table_view(table).source(0), table_view(whole).source(0))


def test_record_batches():
    batch = table_of(COLUMNS).to_batches()[0]
    out = holed(batch)
    assert isinstance(out, pa.RecordBatch) and out.schema == batch.schema


@pytest.mark.parametrize("column", [
    pytest.param(pa.UnionArray.from_sparse(pa.array([k % 2 for k in K], pa.int8()),
                                           [pa.array(list(K)), pa.array(TEXTS)]), id="union"),
    pytest.param(pc.run_end_encode(pa.array([k // 4 for k in K])), id="run-end encoded"),
])
def test_types_without_validity_are_refused(column):
    table = pa.table({"ok": np.arange(ROWS * 1.0), "odd": column})
    view = table_view(table)
    bits, _ = hole_bits(view, [1], np.ones((ROWS, 2), dtype=bool))
    with pytest.raises(TypeError, match="column 'odd' holds .* no validity bitmap .* cast it"):
        view.with_holes(bits, [1])
    untouched = view.with_holes(np.zeros_like(bits), [1])
    assert untouched.equals(table)


@pytest.mark.parametrize("column, want", [
    pytest.param(pa.array([1.0, float("nan"), None, 4.0]), [0, 1, 1, 0], id="float64"),
    pytest.param(pa.array([1.0, float("nan"), None, 4.0], pa.float32()), [0, 1, 1, 0], id="float32"),
    pytest.param(pa.array(["a", "nan", None, "<NA>"]), [0, 1, 1, 1], id="string"),
    pytest.param(pa.array(["NaN", "b", None, "c"], pa.large_string()), [1, 0, 1, 0], id="large_string"),
    pytest.param(pa.array(["NaN", "b", None, "c"], pa.string_view()), [1, 0, 1, 0], id="string_view"),
    pytest.param(pa.array(["x", "<NA>", "x", None]).dictionary_encode(), [0, 1, 0, 1], id="dictionary"),
    pytest.param(pa.array([b"nan", None, b"x", b"y"]), [0, 1, 0, 0], id="binary is not text"),
    pytest.param(pa.array([1, None, 3, 4]), [0, 1, 0, 0], id="int64"),
    pytest.param(pa.nulls(4), [1, 1, 1, 1], id="null"),
])
def test_missing_cells(column, want):
    table = pa.table({"x": column, "n": pa.array([1, 2, 3, 4])})
    view = table_view(table)
    assert view.missing()[:, 0].astype(int).tolist() == want
    assert view.source(1) is None
    assert np.array_equal(missing_mask(table), view.missing())


def test_float_source_is_the_table_s_own_values():
    table = pa.table({"a": np.arange(ROWS * 1.0)})
    source = table_view(table).source(0)
    assert source.dtype == np.float64
    assert source.ctypes.data == table.column(0).chunk(0).buffers()[1].address


def test_plot_and_share_name_arrow_columns():
    table = table_of({"first": COLUMNS["f64"], "second": COLUMNS["string"]})
    figure = plot_missing(table)
    assert [t.get_text() for t in figure.axes[1].get_xticklabels()] == ["first", "second"]
    assert np.isclose(figure.axes[1].patches[0].get_height(), 1 / ROWS)


def test_engine_table_reads_any_names():
    table = pa.table([np.arange(ROWS * 1.0), pa.array(TEXTS), np.arange(ROWS)], names=["a", "a", "b"])
    assert table_view(table).positions(["a"]) == [0, 1]
    engine = table_view(table).engine_table([1, 0])
    assert list(engine.columns) == ["0", "1"] and engine["0"].tolist() == TEXTS
