"""velmora_tools._native, the native part of MCAR: its keys against the literal ChaCha12
stream of the reference, its four forms against the literal MCAR of
tests/reference/mcar.py on random small tables with every kind of source, the bits'
layout, fill_holes on every layout of float64 and float32 tables, the same results on
any thread count, the refusals of wrong arguments, stable reference counts, and the
module's stub."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from reference import mcar as reference
from velmora_tools import _native as native


class ref:  # noqa: N801 (the reference seen per chosen column, as the module's calls see a table)
    """The literal reference on tables given by their chosen columns: missing[g][i] for
    row i of chosen column g (at column positions[g] of a table `width` wide); holes
    come back the same way."""

    key = staticmethod(reference.key)

    @staticmethod
    def _table(missing, positions, width):
        rows = len(missing[0]) if missing else 0
        table = np.ones((rows, width), dtype=bool)  # columns not chosen: nothing to take
        for g, j in enumerate(positions):
            table[:, j] = missing[g]
        return table

    @staticmethod
    def exact_cells(missing, positions, width, seed, **amount):
        holes = reference.exact_cells(ref._table(missing, positions, width), positions, seed, **amount)
        return [holes[:, j].tolist() for j in positions]

    @staticmethod
    def bernoulli_cells(missing, positions, width, seed, rates):
        holes = reference.bernoulli_cells(ref._table(missing, positions, width), positions, seed, rates)
        return [holes[:, j].tolist() for j in positions]

    @staticmethod
    def eligible_rows(missing, rows):
        return [i for i in range(rows) if any(not column[i] for column in missing)]

    @staticmethod
    def exact_rows(missing, rows, seed, count):
        positions = list(range(len(missing)))
        holes = reference.exact_rows(ref._table(missing, positions, len(missing)), positions, seed, count)
        return [holes[:, g].tolist() for g in positions]

    @staticmethod
    def bernoulli_rows(missing, rows, seed, rate):
        positions = list(range(len(missing)))
        holes = reference.bernoulli_rows(ref._table(missing, positions, len(missing)), positions, seed, rate)
        return [holes[:, g].tolist() for g in positions]

    @staticmethod
    def pack(holes, rows):
        return np.packbits(np.asarray(holes, dtype=bool).reshape(len(holes), rows), axis=1, bitorder="little")

SEEDS = [0, 1, 7, 2**63, 2**64 - 1]


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("region", [0, 1, 2])
@pytest.mark.parametrize("first, count", [(0, 0), (0, 9), (5, 70), (2**59 - 20, 20)])
def test_keys_are_the_words_at_their_places_of_the_stream(seed, region, first, count):
    got = native.keys(seed, region, first, count)
    assert got.dtype == np.uint64 and got.shape == (count,)
    assert got.tolist() == [ref.key(seed, region, p) for p in range(first, first + count)]


# ---------------------------------------------------------------- tables and forms


class Table:
    """Chosen columns of a random float table, their sources of every kind and the
    missingness they stand for."""

    def __init__(self, rows, width, positions, kinds, seed):
        gen = np.random.default_rng(seed)
        self.rows, self.width, self.positions = rows, width, list(positions)
        self.table = gen.normal(size=(rows, width))
        self.missing, self.sources = [], []
        for j, kind in zip(self.positions, kinds):
            miss = gen.random(rows) < gen.choice([0.0, 0.2, 0.9]) if kind != "none" else np.zeros(rows, bool)
            self.missing.append(miss.tolist())
            if kind in ("f64", "f64 reversed"):
                self.table[miss, j] = np.nan
                column = self.table[:, j]  # strided: a column of a row-major table
                self.sources.append(column if kind == "f64" else np.ascontiguousarray(column[::-1])[::-1])
            elif kind == "bool":
                self.sources.append(miss.copy())
            elif kind == "bool strided":
                self.sources.append(np.repeat(miss, 3)[::3])
            elif kind == "uint8":
                self.sources.append((miss * gen.integers(1, 256, rows)).astype(np.uint8))
            else:
                self.sources.append(None)

    def observed(self):
        return [self.rows - sum(m) for m in self.missing]

    def __repr__(self):
        return f"Table(rows={self.rows}, width={self.width}, positions={self.positions})"


KINDS = ["f64", "f64 reversed", "bool", "bool strided", "uint8", "none"]


@st.composite
def tables(draw):
    rows = draw(st.sampled_from([0, 1, 7, 8, 9, 63, 64, 65, 130]))
    width = draw(st.integers(1, 6))
    positions = draw(st.permutations(range(width)))[: draw(st.integers(0, width))]
    kinds = draw(st.lists(st.sampled_from(KINDS), min_size=len(positions), max_size=len(positions)))
    return Table(rows, width, positions, kinds, draw(st.integers(0, 2**32)))


def counts_form(t, seed, draw):
    counts = [draw(st.integers(0, n)) for n in t.observed()]
    got = native.cell_holes(t.sources, t.positions, t.width, t.rows, seed, counts=counts)
    return got, ref.exact_cells(t.missing, t.positions, t.width, seed, counts=counts)


def total_form(t, seed, draw):
    total = draw(st.integers(0, sum(t.observed())))
    got = native.cell_holes(t.sources, t.positions, t.width, t.rows, seed, total=total)
    return got, ref.exact_cells(t.missing, t.positions, t.width, seed, total=total)


def rates_form(t, seed, draw):
    rates = [draw(st.sampled_from([0.0, 1.0, 0.3, 0.75])) for _ in t.positions]
    got = native.cell_holes(t.sources, np.array(t.positions, dtype=np.int64), t.width, t.rows, seed, rates=rates)
    return got, ref.bernoulli_cells(t.missing, t.positions, t.width, seed, rates)


def row_count_form(t, seed, draw):
    count = draw(st.integers(0, len(ref.eligible_rows(t.missing, t.rows))))
    return native.row_holes(t.sources, t.rows, seed, count=count), ref.exact_rows(t.missing, t.rows, seed, count)


def row_rate_form(t, seed, draw):
    rate = draw(st.sampled_from([0.0, 1.0, 0.4]))
    return native.row_holes(t.sources, t.rows, seed, rate=rate), ref.bernoulli_rows(t.missing, t.rows, seed, rate)


FORMS = [pytest.param(f, id=f.__name__) for f in (counts_form, total_form, rates_form, row_count_form, row_rate_form)]


@pytest.mark.parametrize("form", FORMS)
@given(t=tables(), seed=st.sampled_from(SEEDS) | st.integers(0, 2**64 - 1), data=st.data())
@settings(max_examples=60, deadline=None)
def test_each_form_gives_the_literal_holes(form, t, seed, data):
    before = [None if s is None else s.copy() for s in t.sources]
    got, want = form(t, seed, data.draw)
    assert got.dtype == np.uint8 and got.flags.c_contiguous
    assert np.array_equal(got, ref.pack(want, t.rows))
    assert native.observed(t.sources, t.rows) == t.observed()
    for s, b in zip(t.sources, before):
        assert s is None or np.array_equal(s, b, equal_nan=True)


@pytest.mark.parametrize("per_column", [True, False], ids=["counts", "total"])
def test_exact_selection_on_a_table_whose_window_is_narrower_than_the_keys(per_column):
    # 70,000 rows, past the rows whose items are counted before the first window (it is
    # placed from a sample), which holds a small share of the keys.
    t = Table(70_000, 5, [4, 0, 2], ["f64", "bool", "none"], seed=3)
    counts = [n // 3 for n in t.observed()]
    amount = dict(counts=counts) if per_column else dict(total=sum(counts))
    got = native.cell_holes(t.sources, t.positions, t.width, t.rows, 99, **amount)
    assert np.array_equal(got, ref.pack(ref.exact_cells(t.missing, t.positions, t.width, 99, **amount), t.rows))


@pytest.mark.parametrize("rows, sources, want", [
    pytest.param(10, [None], [[0xFF, 0x03]], id="ten rows, two padding bytes' bits clear"),
    pytest.param(9, [np.array([1] * 8 + [0], np.uint8)], [[0x00, 0x01]], id="row 8 is bit 0 of byte 1"),
    pytest.param(3, [np.array([0, 1, 0], bool), None], [[0x05], [0x07]], id="a bit row per source"),
    pytest.param(0, [None, None], np.zeros((2, 0)), id="no rows"),
])
def test_bits_hold_row_i_in_bit_i_and_7_of_byte_i_over_8(rows, sources, want):
    got = native.cell_holes(sources, list(range(len(sources))), len(sources), rows, 5, rates=[1.0] * len(sources))
    assert got.shape == (len(sources), (rows + 7) // 8)
    assert got.tolist() == np.asarray(want, dtype=np.uint8).tolist()


# ---------------------------------------------------------------- fill_holes

LAYOUTS = {
    "C": lambda x: x,
    "Fortran": np.asfortranarray,
    "rows sliced": lambda x: np.ascontiguousarray(np.repeat(x, 2, axis=0))[::2],
    "columns reversed": lambda x: np.ascontiguousarray(x[:, ::-1])[:, ::-1],
    "transposed": lambda x: np.ascontiguousarray(x.T).T,
    "both sliced": lambda x: np.ascontiguousarray(np.repeat(np.repeat(x, 2, axis=0), 3, axis=1))[::2, ::3],
}


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("rows", [0, 5, 64, 1100])
def test_fill_holes_copies_any_layout_with_nan_where_the_bits_say(dtype, layout, rows):
    gen = np.random.default_rng(rows)
    plain = gen.normal(size=(rows, 7)).astype(dtype)
    plain[gen.random((rows, 7)) < 0.1] = np.nan
    x = LAYOUTS[layout](plain)
    assert np.array_equal(x, plain, equal_nan=True)
    before = x.copy()
    positions = [6, 0, 3]
    holes = gen.random((3, rows)) < 0.3
    out = native.fill_holes(x, np.packbits(holes, axis=1, bitorder="little"), positions)
    want = np.array(plain, order="C", copy=True)
    for g, j in enumerate(positions):
        want[holes[g], j] = np.nan
    assert out.dtype == dtype and out.flags.c_contiguous and out.flags.owndata and out.shape == (rows, 7)
    assert out.tobytes() == want.tobytes()  # the NaN written is numpy's own
    assert x.tobytes() == before.tobytes()
    assert not np.shares_memory(out, x)


def test_fill_holes_ignores_padding_bits_past_the_last_row():
    x = np.zeros((10, 1))
    out = native.fill_holes(x, np.array([[0x01, 0xFE]], np.uint8), [0])
    assert np.isnan(out[:, 0]).tolist() == [True] + [False] * 8 + [True]


def test_fill_holes_reads_bits_that_are_not_contiguous():
    x = np.arange(20.0).reshape(10, 2)
    wide = np.zeros((1, 4), np.uint8)
    wide[0, ::2] = [0b1000_0001, 0b10]
    out = native.fill_holes(x, wide[:, ::2], [1])
    assert np.isnan(out[:, 1]).tolist() == [True] + [False] * 6 + [True, False, True]


# ---------------------------------------------------------------- thread counts

THREAD_SCRIPT = textwrap.dedent("""
    import hashlib, numpy as np
    from velmora_tools import _native as native
    g = np.random.default_rng(8)
    rows = 100_000  # past the rows counted before the first window
    x = g.normal(size=(rows, 6))
    x[g.random(x.shape) < 0.1] = np.nan
    flags = g.random(rows) < 0.5
    sources, positions = [x[:, 0], x[:, 2], flags, None, x[:, 5]], [0, 2, 3, 4, 5]
    n = native.observed(sources, rows)
    calls = [
        native.cell_holes(sources, positions, 6, rows, 11, counts=[k // 4 for k in n]),
        native.cell_holes(sources, positions, 6, rows, 11, total=sum(n) // 5),
        native.cell_holes(sources, positions, 6, rows, 11, rates=[0.1, 0.2, 0.3, 0.4, 0.5]),
        native.row_holes(sources, rows, 11, count=12345),
        native.row_holes(sources, rows, 11, rate=0.3),
        native.keys(11, 2, 3, 100000),
    ]
    calls.append(native.fill_holes(np.asfortranarray(x), calls[1], positions))
    print(n, [hashlib.sha256(c.tobytes()).hexdigest() for c in calls])
""")


def test_results_are_the_same_on_any_thread_count():
    outputs = set()
    for threads in ("1", "2", "3"):
        env = dict(os.environ, OMP_NUM_THREADS=threads, OMP_WAIT_POLICY="active")
        run = subprocess.run([sys.executable, "-c", THREAD_SCRIPT], env=env, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        outputs.add(run.stdout)
    assert len(outputs) == 1, outputs


# ---------------------------------------------------------------- refusals

F = np.array([1.0, np.nan, 3.0, 4.0])
C = dict(sources=[F], positions=[0], width=1, rows=4, seed=1)
R = dict(sources=[F], rows=4, seed=1)
X = np.zeros((4, 2))
BITS = np.zeros((1, 1), np.uint8)

ERRORS = [
    (lambda: native.keys(-1, 0, 0, 1), ValueError, r"seed must be an integer from 0 to 2\*\*64 - 1, got -1"),
    (lambda: native.keys(2**64, 0, 0, 1), ValueError, r"seed must be an integer from 0 to 2\*\*64 - 1, got 1844"),
    (lambda: native.keys(1.0, 0, 0, 1), TypeError, r"seed must be an integer from 0 to 2\*\*64 - 1, not float"),
    (lambda: native.keys(0, 3, 0, 1), ValueError, r"region must be an integer from 0 to 2, got 3"),
    (lambda: native.keys(0, 0, 2**59, 0), ValueError, r"first must be an integer from 0 to 576460752303423487"),
    (lambda: native.keys(0, 0, 2**59 - 1, 2), ValueError, r"count must be an integer from 0 to 1, got 2"),
    (lambda: native.observed("ab", 2), TypeError, r"sources must be a sequence \(list, tuple or 1-D array\), not str"),
    (lambda: native.observed([[1.0]], 1), TypeError, r"sources\[0\] must be a 1-D numpy array .* not list"),
    (lambda: native.observed([np.zeros(2, np.int64)], 2), TypeError, r"sources\[0\] has dtype int64: give float64"),
    (lambda: native.observed([np.zeros(2, ">f8")], 2), TypeError, r"sources\[0\] has dtype >f8"),
    (lambda: native.observed([np.zeros(2, np.float32)], 2), TypeError, r"sources\[0\] has dtype float32"),
    (lambda: native.observed([None, np.zeros((2, 1))], 2), ValueError, r"sources\[1\] has 2 dimensions"),
    (lambda: native.observed([np.zeros(3)], 2), ValueError, r"sources\[0\] has 3 rows, and rows is 2"),
    (lambda: native.observed([None], -1), ValueError, r"rows must be an integer from 0 to \d+, got -1"),
    (lambda: native.cell_holes(**C), TypeError, r"cell_holes\(\) takes exactly one of counts, total or rates \(0 given\)"),
    (lambda: native.cell_holes(**C, counts=[1], rates=[0.5]), TypeError, r"exactly one of .* \(2 given\)"),
    (lambda: native.cell_holes(*C.values(), [1]), TypeError, r"at most 5 positional arguments"),
    (lambda: native.cell_holes(**C, counts=[4]), ValueError,
     r"^counts: 4 cells asked of chosen column 0, which has 3 observed cells; ask for at most 3$"),
    (lambda: native.cell_holes(**C, total=5), ValueError, r"^total: 5 cells asked of the chosen columns, which have 3"),
    (lambda: native.cell_holes(**C, counts=[1, 1]), ValueError, r"counts: expected 1 counts, one per chosen column, got 2"),
    (lambda: native.cell_holes(**C, counts=[-1]), ValueError, r"counts\[0\] must be an integer from 0 to \d+, got -1"),
    (lambda: native.cell_holes(**C, counts=[1.0]), TypeError, r"counts\[0\] must be an integer .* not float"),
    (lambda: native.cell_holes(**C, counts=7), TypeError, r"counts must be a sequence .* not int"),
    (lambda: native.cell_holes(**C, rates=[1.5]), ValueError, r"rates: the rate of chosen column 0 is 1.5, outside \[0, 1\]"),
    (lambda: native.cell_holes(**C, rates=[float("nan")]), ValueError, r"is nan, outside \[0, 1\]"),
    (lambda: native.cell_holes(**C, rates=["a"]), TypeError, r"rates\[0\] must be a float, not str"),
    (lambda: native.cell_holes(**{**C, "positions": [1]}, total=1), ValueError,
     r"positions: column 1 is outside a table of width 1; give columns from 0 to width - 1"),
    (lambda: native.cell_holes(**{**C, "sources": [F, F], "positions": [0, 0], "width": 2}, total=1), ValueError,
     r"positions: column 0 is chosen twice; give each column once"),
    (lambda: native.cell_holes(**{**C, "sources": [F, F]}, total=1), ValueError,
     r"positions: expected one position per source \(2\), got 1"),
    (lambda: native.cell_holes(**{**C, "width": 2**40, "rows": 2**20, "sources": [None]}, total=1), ValueError,
     r"too many cells for MCAR's cell keys"),
    (lambda: native.row_holes(**R, count=4), ValueError,
     r"count: 4 rows asked, and 3 rows have an observed cell in the chosen columns; ask for at most 3"),
    (lambda: native.row_holes(**R, rate=-0.1), ValueError, r"^rate is -0.1, outside \[0, 1\]: give a rate from 0 to 1$"),
    (lambda: native.row_holes(**R, count=1, rate=0.5), TypeError, r"row_holes\(\) takes exactly one of count or rate"),
    (lambda: native.fill_holes(X.tolist(), BITS, [0]), TypeError, r"table must be a numpy array, not list"),
    (lambda: native.fill_holes(X.astype(np.int64), BITS, [0]), TypeError, r"table has dtype int64: give a 2-D numpy"),
    (lambda: native.fill_holes(X[:, 0], BITS, [0]), ValueError, r"table has 1 dimensions"),
    (lambda: native.fill_holes(X, BITS.astype(bool), [0]), TypeError, r"bits has dtype bool: give the uint8 array"),
    (lambda: native.fill_holes(X, np.zeros((1, 2), np.uint8), [0]), ValueError, r"bits must have shape \(1, 1\)"),
    (lambda: native.fill_holes(X, BITS, [2]), ValueError, r"positions: column 2 is outside a table of width 2"),
    (lambda: native.fill_holes(X, BITS, [0, 1]), ValueError, r"bits must have shape \(2, 1\)"),
]


@pytest.mark.parametrize("call, exc, match", ERRORS, ids=[e[2][:60] for e in ERRORS])
def test_wrong_arguments_are_refused_with_what_to_do(call, exc, match):
    with pytest.raises(exc, match=match):
        call()


def test_reference_counts_stay_the_same_over_many_calls():
    x = np.random.default_rng(1).normal(size=(100, 3))
    sources, positions, counts = [x[:, 0], x[:, 2] > 0], [0, 2], [10, 20]
    held = [x, *sources, positions, counts]
    before = [sys.getrefcount(o) for o in held]
    for _ in range(200):
        bits = native.cell_holes(sources, positions, 3, 100, 4, counts=counts)
        native.fill_holes(x, bits, positions)
        native.row_holes(sources, 100, 4, count=5)
        native.observed(sources, 100)
        with pytest.raises(ValueError):
            native.cell_holes(sources, positions, 3, 100, 4, counts=[1000, 0])
    assert [sys.getrefcount(o) for o in held] == before


def test_the_stub_agrees_with_the_module(tmp_path):
    pytest.importorskip("mypy")
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "velmora_tools._native"], cwd=tmp_path,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
