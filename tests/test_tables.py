"""Reading tables in and writing them back: the kinds accepted and refused, layouts,
dtypes, column labels, text rules, and the buffer fast paths checked against the
item-by-item reading on randomized tables."""

import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import trusk
import velmora
from harness import NAN, bits, f64

# numpy's matrix subclass, a refused kind; numpy warns on making one.
with warnings.catch_warnings():
    warnings.simplefilter("ignore", PendingDeprecationWarning)
    MATRIX = np.asmatrix(np.eye(2))


def encode(obj):
    return trusk.Encoder().encode(obj)


def state_after(obj):
    enc = trusk.Encoder()
    out, columns = enc.encode(obj)
    return out, columns, enc.__getstate__()


class ndarray(np.ndarray):  # noqa: N801 - the name is what the conversion looks at
    """A subclass named like numpy's: accepted, but read one item at a time."""


class DataFrame:  # noqa: D101 - wraps a real frame, its values read item by item
    def __init__(self, frame):
        self.frame = frame

    @property
    def columns(self):
        return self.frame.columns

    @property
    def shape(self):
        return self.frame.shape

    @property
    def values(self):
        return self.frame.values.view(ndarray)


@pytest.mark.parametrize(
    "obj, name",
    [([1.0], "list"), ((1.0,), "tuple"), (pd.Series([1.0]), "Series"), (MATRIX, "matrix"),
     (3.5, "float"), (None, "NoneType")],
)
def test_refused_kinds_print_their_name(capfd, obj, name):
    for call in (lambda: encode(obj), lambda: velmora.MAR()(obj, 0.1)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == f"Unsupported type: '{name}'. Supported types are: numpy.ndarray, pandas.DataFrame"
        assert capfd.readouterr().out == name + "\n"


def test_subclass_with_its_own_name_is_refused(capfd):
    class MyFrame(pd.DataFrame):
        pass

    with pytest.raises(TypeError, match="'MyFrame'"):
        encode(MyFrame({"a": [1.0]}))
    assert capfd.readouterr().out == "MyFrame\n"


def test_foreign_class_named_dataframe_fails_where_it_lacks_attributes():
    class DataFrame:
        pass

    with pytest.raises(AttributeError):
        encode(DataFrame())


@pytest.mark.parametrize(
    "make",
    [lambda x: np.asfortranarray(x), lambda x: x[::-1], lambda x: x[:, ::-1], lambda x: x[::-2, ::-1],
     lambda x: x.T, lambda x: np.ascontiguousarray(x)],
    ids=["fortran", "rows-reversed", "cols-reversed", "both-strided", "transposed", "c-order"],
)
def test_float64_layouts_read_as_python_indexes_them(make):
    base = np.arange(24.0).reshape(4, 6)
    x = make(base)
    out, columns = encode(x)
    assert columns is None
    assert out.flags.c_contiguous and out.dtype == np.float64
    assert np.array_equal(out, x) and not np.shares_memory(out, base)


def unaligned(x):
    """The same cells in a buffer that starts one byte off a double's alignment."""
    y = np.frombuffer(bytearray(x.nbytes + 1), dtype=np.uint8)[1:].view(np.float64).reshape(x.shape)
    y[:] = x
    assert not y.flags.aligned
    return y


GENERATORS = {
    "MNAR GM": lambda: velmora.MNAR(mode="GM", variance=0.1, random_seed=1),
    "MNAR GM wide": lambda: velmora.MNAR(mode="GM", mean=0.3, variance=1.0, random_seed=1),
    "MNAR MAX": lambda: velmora.MNAR(mode="MAX", random_seed=1),
    "MNAR BLOCK": lambda: velmora.MNAR(mode="BLOCK", block_size=(0.2, 0.3), random_seed=1),
    "MAR GM": lambda: velmora.MAR(mode="GM", variance=0.1, random_seed=1),
    "MAR MIN": lambda: velmora.MAR(mode="MIN", random_seed=1),
}


@pytest.mark.parametrize("name", GENERATORS)
@pytest.mark.parametrize("rate", [0.5, 0.95])  # 0.95 warns: above the cap
def test_a_large_array_gives_the_same_holes_in_every_layout_and_stays_unchanged(name, rate):
    # Large enough for GM to take its columns (or pairs) one at a time. A C-ordered
    # float64 array is copied by the call itself (GM makes the new table last), the
    # other layouts before the call.
    x = np.random.default_rng(3).normal(size=(30_000, 10)).round(2)
    x[::97, 3] = -0.0  # GM needs columns without NaN
    layouts = [x, np.asfortranarray(x), np.repeat(x, 2, axis=0)[::2], unaligned(x)]
    kept = [bits(y).copy() for y in layouts]
    outs = []
    for y in layouts:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            outs.append(GENERATORS[name]()(y, rate))
        assert len(caught) == (rate == 0.95)
    for y, before, out in zip(layouts, kept, outs):
        assert np.array_equal(bits(y), before)
        assert np.array_equal(bits(out), bits(outs[0]))
    assert np.isnan(outs[0]).sum() > 0.3 * x.size


def test_memmap_takes_the_float64_path(tmp_path):
    m = np.memmap(tmp_path / "m.bin", dtype=np.float64, mode="w+", shape=(3, 2))
    m[:] = [[1, 2], [3, 4], [5, 6]]
    out, columns = encode(m)
    assert type(out) is np.ndarray and columns is None and np.array_equal(out, m)


@pytest.mark.parametrize("dtype", ["int64", "float32", "bool", ">f8", "uint8", "float16"])
def test_other_dtypes_take_the_cell_path(dtype):
    x = np.array([[1, 0], [0, 1]], dtype=dtype)
    out, columns = encode(x)
    assert columns == [] and out.dtype == np.float64 and np.array_equal(out, x.astype(float))
    # Through a generator, an array with an EncodingInfo comes back as objects.
    holed = velmora.MAR(mode="max", random_seed=1)(x, 0.0)
    assert holed.dtype == object and all(type(v) is float for v in holed.ravel())


@pytest.mark.parametrize("shape", [(3,), (2, 2, 2), ()])
def test_arrays_that_are_not_two_dimensional_are_internal_faults(internal_fault, shape):
    with internal_fault():
        encode(np.zeros(shape, dtype=np.int64))
    with internal_fault():
        encode(np.zeros(shape))


@pytest.mark.parametrize(
    "columns, expected",
    [(None, ["0", "1", "2"]), (["a", "b", "c"], ["a", "b", "c"]), ([True, -3, np.int64(7)], ["1", "-3", "7"])],
)
def test_frame_labels(columns, expected):
    df = pd.DataFrame(np.zeros((2, 3)), columns=columns, index=[10, 11])
    out, _ = encode(df)
    assert list(out.columns) == expected and list(out.index) == [0, 1]


@pytest.mark.parametrize("columns", [["a", 1, "c"], [1.5, 2, 3], pd.MultiIndex.from_tuples([("a", 1), ("b", 2), ("c", 3)])])
def test_frame_labels_neither_strings_nor_integers(columns):
    with pytest.raises(TypeError):
        encode(pd.DataFrame(np.zeros((1, 3)), columns=columns))


@pytest.mark.parametrize("shape", [(0, 3), (3, 0), (0, 0)])
def test_empty_tables(shape):
    out, columns, state = state_after(pd.DataFrame(np.zeros(shape)))
    assert out.shape == shape and columns == [] and len(state) == 29
    out, columns = encode(np.zeros(shape, dtype=np.int32))
    assert out.shape == shape and columns == []


def test_cell_rules_worked_example():
    x = np.empty((6, 1), dtype=object)
    x[:, 0] = [2.5, 1, "x", 2.5, None, NAN]
    out, columns, _ = state_after(x)
    assert columns == [0]
    np.testing.assert_array_equal(out[:, 0], [1, 0, 3, 1, 2, NAN])


def test_numbers_before_the_first_text_are_rendered_in_decimal_form():
    x = np.empty((5, 1), dtype=object)
    x[:, 0] = [1.0, 2.5, NAN, True, "z"]
    enc = trusk.Encoder()
    codes, _ = enc.encode(x)
    # "1", "2.5", "NaN" (a marker), "1" again for True, "z".
    assert enc.decode(codes)[:, 0].tolist() == ["1", "2.5", "NaN", "1", "z"]
    y = np.empty((3, 1), dtype=object)
    y[:, 0] = ["z", 1.0, True]
    assert enc.decode(enc.encode(y)[0])[:, 0].tolist() == ["z", "1.0", "True"]


def test_markers_and_ordinary_labels():
    x = np.empty((7, 1), dtype=object)
    x[:, 0] = ["nan", "NaN", "<NA>", "NAN", "", "None", pd.NA]
    enc = trusk.Encoder()
    codes, _ = enc.encode(x)
    np.testing.assert_array_equal(codes[:, 0], [NAN, NAN, NAN, 1, 0, 2, NAN])


@pytest.mark.parametrize(
    "column",
    [
        pytest.param(pd.array([5, 1, None, 9, 3, 12], dtype="Int64"), id="Int64"),
        pytest.param(pd.array([5.5, 1.0, None, 9.0, 3.0, 12.0], dtype="Float64"), id="Float64"),
        pytest.param(pd.array([True, False, None, True, False, True], dtype="boolean"), id="boolean"),
        pytest.param(np.array([5, 1, pd.NA, 9, 3, 12], dtype=object), id="object numbers"),
        pytest.param(np.array([pd.NA, 1, 2, 9, 3, 12], dtype=object), id="NA first"),
    ],
)
def test_pandas_na_in_a_column_of_numbers_is_a_missing_number(column):
    df = pd.DataFrame({"n": column, "x": [0.5, 0.1, 0.2, 0.3, 0.4, 0.6]})
    numbers = [NAN if v is pd.NA else float(v) for v in column]
    codes, text_columns = encode(df)
    assert text_columns == []
    np.testing.assert_array_equal(codes["n"].to_numpy(), numbers)
    # The generators see the numbers: the same holes as in the column's float twin.
    twin = pd.DataFrame({"n": numbers, "x": df["x"]})
    for mode in ("MAX", "MIN", "BLOCK"):
        out = velmora.MNAR(mode=mode, random_seed=3)(df, 0.4)
        assert out["n"].dtype == np.float64
        pd.testing.assert_frame_equal(out, velmora.MNAR(mode=mode, random_seed=3)(twin, 0.4))


def test_pandas_na_in_a_text_column_stays_a_marker():
    x = np.array([["a"], [pd.NA], [1.5]], dtype=object)
    codes, text_columns = encode(x)
    assert text_columns == [0]
    np.testing.assert_array_equal(codes[:, 0], [1, NAN, 0])


def test_byte_wise_label_order():
    x = np.array([["b"], ["B"], ["9"], ["10"], ["é"], [""]], dtype=object)
    codes, _ = encode(x)
    np.testing.assert_array_equal(codes[:, 0], [4, 3, 2, 1, 5, 0])


def test_lone_surrogates_become_replacement_characters():
    x = np.array([["a\udc80b"], ["ok"]], dtype=object)
    enc = trusk.Encoder()
    codes, _ = enc.encode(x)
    assert enc.decode(codes)[:, 0].tolist() == ["a\ufffd\ufffd\ufffdb", "ok"]


def test_str_failure_is_an_internal_fault(internal_fault):
    class Bad:
        def __float__(self):
            raise TypeError

        def __str__(self):
            raise RuntimeError("no text")

    x = np.array([[Bad()]], dtype=object)
    with internal_fault("cant convert to str"):
        encode(x)


def test_item_access_failure_is_an_internal_fault(internal_fault):
    class Broken(np.ndarray):
        def __getitem__(self, key):
            raise KeyError(key)

    Broken.__name__ = "ndarray"
    with internal_fault():
        encode(np.zeros((2, 2), dtype=np.int64).view(Broken))


def test_frame_output_with_text_column():
    df = pd.DataFrame({"t": ["a", "b", "c", "d"], "v": [1.0, 2.0, 3.0, 4.0]})
    out = velmora.MNAR(mode="max", random_seed=0)(df, 0.25)
    assert out["t"].dtype == object and out["v"].dtype == np.float64
    assert set(out["t"].dropna()) <= {"a", "b", "c", "d"}
    assert out["t"].isna().sum() + out["v"].isna().sum() == 2
    assert df["t"].tolist() == ["a", "b", "c", "d"]  # the input is untouched


# Both read paths on the same randomized tables: the buffer of an exact ndarray,
# and one item access per cell through a subclass named "ndarray".

INT_EXTREMES = [0, 1, -1, 2**53 + 1, -(2**53) - 1, 2**63 - 1, -(2**63), 2**62 + 2**10 + 1]
FLOAT_SPECIALS = [0.0, -0.0, NAN, -NAN, float("inf"), float("-inf"), 5e-324, 1.7976931348623157e308,
                  f64(0x7FF0000000000123)]


def assert_read_paths_agree(x):
    """The buffer of an exact ndarray and one item access per cell give the same numbers,
    text columns and encoder state."""
    fast, fast_cols, fast_state = state_after(x)
    slow, slow_cols, slow_state = state_after(x.view(ndarray))
    assert fast_cols == slow_cols and fast_state == slow_state
    assert np.array_equal(bits(fast), bits(slow))


numeric_dtypes = st.sampled_from(["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                                  "float16", "float32", "float64", "bool"])


@st.composite
def numeric_arrays(draw):
    dtype = np.dtype(draw(numeric_dtypes))
    rows, cols = draw(st.integers(0, 6)), draw(st.integers(1, 4))
    raw = draw(st.binary(min_size=rows * cols * dtype.itemsize, max_size=rows * cols * dtype.itemsize))
    x = np.frombuffer(raw, dtype=np.uint8).view(dtype).reshape(rows, cols).copy() if rows else np.zeros((0, cols), dtype)
    if dtype.kind == "b":
        x = x.view(np.uint8) % 2 == 1
    if draw(st.booleans()):
        x = np.asfortranarray(x)
    return x


@settings(max_examples=300, deadline=None)
@given(numeric_arrays())
def test_numeric_buffer_path_equals_item_access(x):
    assert_read_paths_agree(x)


def test_int_extremes_and_float_specials_on_both_paths():
    with np.errstate(over="ignore"):  # the largest double becomes inf in the narrow floats, as meant
        narrow = [np.array([FLOAT_SPECIALS], dtype=np.float32), np.array([FLOAT_SPECIALS], dtype=np.float16)]
    for x in (np.array([INT_EXTREMES], dtype=np.int64), np.array([[2**64 - 1, 2**63 + 1, 0]], dtype=np.uint64), *narrow):
        fast, _ = encode(x)
        slow, _ = encode(x.view(ndarray))
        assert np.array_equal(bits(fast), bits(slow))
    fast, _ = encode(np.array([INT_EXTREMES], dtype=np.int64))
    assert fast[0].tolist() == [float(v) for v in INT_EXTREMES]


cells = st.one_of(
    st.sampled_from(FLOAT_SPECIALS + [None, True, False, "nan", "NaN", "<NA>", "", "x", "é", pd.NA]),
    st.integers(-(2**64), 2**64),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=3),
    st.builds(np.int64, st.integers(-(2**63), 2**63 - 1)),
    st.builds(np.float32, st.floats(width=32)),
)


@st.composite
def object_arrays(draw):
    rows, cols = draw(st.integers(0, 6)), draw(st.integers(1, 4))
    x = np.empty((rows, cols), dtype=object)
    for i in range(rows):
        for j in range(cols):
            x[i, j] = draw(cells)
    return x


@settings(max_examples=300, deadline=None)
@given(object_arrays())
def test_object_buffer_path_equals_item_access(x):
    assert_read_paths_agree(x)


@settings(max_examples=100, deadline=None)
@given(object_arrays())
def test_frame_values_paths_agree(x):
    df = pd.DataFrame(x)
    fast, fast_cols, fast_state = state_after(df)
    slow, slow_cols, slow_state = state_after(DataFrame(df))
    assert fast_cols == slow_cols and fast_state == slow_state
    assert np.array_equal(bits(fast.to_numpy(dtype=np.float64)), bits(slow.to_numpy(dtype=np.float64)))


SIGNALING_HALF = np.array([[0x7D00, 0x3C00], [0xFC01, 0x0000]], dtype=np.uint16).view(np.float16)
SIGNALING_DOUBLE = np.array([[0x7FF0000000000123, 0], [0xFFF4000000000000, 1]], dtype=np.uint64).view(np.float64)


def float_bits(scalar):
    return int(bits(np.array([float(scalar)]))[0])


@pytest.mark.parametrize("x", [SIGNALING_HALF, SIGNALING_DOUBLE], ids=["float16", "float64"])
def test_signaling_nans_are_read_as_float_gives_them(x):
    # On 32-bit x86 a double returned through the x87 stack comes back quiet, so float()
    # of such a scalar is a quiet NaN there; elsewhere it keeps every bit.
    expected = [[float_bits(v) for v in row] for row in x]
    frame = pd.DataFrame(x)
    reads = {"frame": encode(frame)[0].to_numpy(), "items": encode(DataFrame(frame))[0].to_numpy()}
    if x.dtype != np.float64:  # a float64 array is copied in bulk instead, below
        reads["array"] = encode(x)[0]
    for path, got in reads.items():
        assert bits(got).tolist() == expected, path
    assert bits(encode(SIGNALING_DOUBLE)[0]).tolist() == bits(SIGNALING_DOUBLE).tolist()


def test_object_array_resized_by_a_cell_while_being_read(internal_fault):
    class Shrinks:
        def __str__(self):
            x.resize((1, 1), refcheck=False)
            return "s"

    x = np.empty((2000, 2), dtype=object)
    x[:] = 1.0
    x[0, 0] = Shrinks()
    # The rest is read by item access, which finds the cells gone.
    with internal_fault("cannot read cell"):
        encode(x)
