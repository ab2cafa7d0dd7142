"""Pieces shared by the generator tests: float bit patterns, a call of the extension and
one of a reference, each with its warnings and failure, the random tables and rates of
the comparisons with the references, the comparison of such calls, and the cases run
with several thread counts in subprocesses (a few also by the reference)."""

import ast
import functools
import hashlib
import os
import struct
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, event
from hypothesis import strategies as st

from conftest import is_internal_fault
from reference import mar as mar_reference
from reference import mnar as mnar_reference
from reference.common import CallError, Fault, Stalled
from reference.rng import Rng

NAN = float("nan")
INF = float("inf")


def f64(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


NEG_NAN = f64(0xFFF8000000000000)
PAYLOAD_NAN = f64(0x7FF8000000000001)


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def assert_same_bits(out, want):
    assert np.array_equal(bits(out), bits(want))


def run_extension(gen, data, rate):
    """(result, warnings, exception) of one call; warnings as texts in order."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            out, exc = gen(data, rate), None
        except Exception as e:
            out, exc = None, e
        except BaseException as e:  # InternalFault derives from BaseException
            if isinstance(e, (KeyboardInterrupt, SystemExit)):
                raise
            out, exc = None, e
    return out, [str(w.message) for w in caught], exc


SPECIALS = [0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 1e300, -1e300, 1e160, INF, -INF, NAN, NEG_NAN, PAYLOAD_NAN]
# Cells with specials, ties and extremes, or plain ones (where fewer calls fail).
CELLS = [st.one_of(st.sampled_from(SPECIALS), st.integers(-3, 3).map(float),
                   st.floats(allow_nan=False, allow_infinity=False, width=64)),
         st.one_of(st.integers(-4, 4).map(float), st.floats(-1e3, 1e3))]
RATES = st.one_of(st.sampled_from([0.0, -0.1, 1.0, NAN]), st.floats(0.01, 0.9), st.floats(0.2, 0.7))


@st.composite
def tables(draw, max_cols):
    """Float arrays of 1 to 9 rows and 1 to `max_cols` columns."""
    rows, cols = draw(st.integers(1, 9)), draw(st.integers(1, max_cols))
    cells = draw(st.sampled_from(CELLS))
    table = np.array(draw(st.lists(cells, min_size=rows * cols, max_size=rows * cols))).reshape(rows, cols)
    # Constant columns of values whose mean is not exactly the value (0.1 x 3 / 3).
    for c in draw(st.sets(st.integers(0, cols - 1), max_size=2)):
        table[:, c] = draw(st.sampled_from([0.1, 0.7, 0.001, 1 / 3, -0.0, 5.0]))
    return table


@st.composite
def frames(draw, numbers):
    """DataFrames of 1 to 3 float columns (cells from `numbers` or small floats) and a
    text column "t" among them."""
    rows = draw(st.integers(1, 8))
    numeric = draw(st.integers(1, 3))
    columns = {}
    for j in range(numeric):
        columns[f"x{j}"] = draw(st.lists(st.sampled_from(numbers) | st.floats(-10, 10), min_size=rows, max_size=rows))
    columns["t"] = draw(st.lists(st.sampled_from(["a", "b", "c", "nan", "zz"]), min_size=rows, max_size=rows))
    names = [f"x{j}" for j in range(numeric)]
    names.insert(draw(st.integers(0, numeric)), "t")
    return pd.DataFrame({name: columns[name] for name in names})


def run_reference(call, data, *args, **kwargs):
    """(result, warnings, exception) of the reference call `call(data, *args, **kwargs)`:
    the result as a float array of the data's shape, the exception a Fault or CallError.
    Stalled passes through."""
    try:
        out, warned = call(data, *args, **kwargs)
    except (Fault, CallError) as e:
        return None, None, e
    return np.array(out, dtype=np.float64).reshape(np.shape(data)), warned, None


def assert_same_failure(got, want):
    """The extension failed as the reference did: an InternalFault for a Fault, else the
    exception the CallError names; with the same message."""
    if isinstance(want, Fault):
        assert is_internal_fault(got), repr(got)
    else:
        assert type(got).__name__ == want.kind, repr(got)
    assert str(got) == str(want)


PROBE = np.array([[3.0, 1.0, 4.0], [1.5, 9.0, 2.6], [5.0, 3.5, 8.0], [9.7, 9.3, 2.4]])


def compare_calls(label, gen, reference, data, matrix, rate, check):
    """The extension's call `gen(data, rate)` against `reference(matrix, rate)`, a
    run_reference call on the numbers the extension reads, drawing from a generator of
    its own: the same failure, or none and the same warnings and results that pass
    `check`. Then a second call of both on PROBE: the same result shows that the two
    generators stand at the same place. A call the reference gives up on is left out."""
    try:
        want = reference(matrix, rate)
    except Stalled:
        assume(False)
    out, warned, exc = run_extension(gen, data, rate)
    want_out, want_warned, want_exc = want
    if want_exc is not None:
        event(f"{label}: {type(want_exc).__name__}")
        assert_same_failure(exc, want_exc)
    else:
        event(f"{label}: {'holes' if np.isnan(want_out).sum() > np.isnan(matrix).sum() else 'no holes'}")
        assert exc is None, repr(exc)
        assert warned == want_warned
        check(out, want_out)
    try:
        want_out, _, want_exc = reference(PROBE, 0.3)
    except Stalled:
        return
    out, _, exc = run_extension(gen, PROBE, 0.3)
    if want_exc is not None:
        assert_same_failure(exc, want_exc)
    else:
        assert_same_bits(out, want_out)


# ---------------------------------------------------------------- thread counts

# Each case runs in a fresh interpreter per thread count, which must not change a byte.
# The tables: ties, NaN, and sizes large enough for the parallel paths; `table` and its
# variants hold 270,000 cells, past the 2^18 from which GM takes one column (MNAR) or
# one pair (MAR) at a time and reads its samples at their places in the stream.
THREAD_TABLES = textwrap.dedent("""
    g = np.random.default_rng(5)
    clean = g.normal(size=(30000, 9))
    clean[:, 3] = np.round(clean[:, 3])  # many ties
    table = clean.copy()
    table[::7, 0] = np.nan  # column 0, a MAR target below: no correlation, so its own predictor
    # NaN in every candidate column of the MAR calls below (seed 13: targets 0, 6, 1 and 5):
    # no correlation is a number, so column 0 is every target's predictor, and its
    # removals change what the other targets read.
    candidates_nan = clean.copy()
    for c in (2, 3, 4, 7, 8):
        candidates_nan[c::11, c] = np.nan
    square = g.normal(size=(300, 240))
    square[::13, ::7] = np.nan
""")
THREAD_SEED = 13

# (id, class, constructor arguments, table, rate, whether the literal reference is
# compared too); every case makes holes. The reference follows a call cell by cell in
# Python: it is asked only for calls of a few dozen cells.
THREAD_CASES = [
    ("MAR GM", "MAR", dict(mode="GM", variance=0.1), "clean", 0.3, False),
    ("MAR GM, 27 cells", "MAR", dict(mode="GM", variance=0.1, max_missing_per_column=3e-4), "clean", 1e-4, True),
    ("MAR GM on a table with NaN", "MAR", dict(mode="GM", variance=0.1), "candidates_nan", 0.3, False),
    ("MAR MAX", "MAR", dict(mode="MAX"), "clean", 0.3, False),
    ("MAR MAX on a table with NaN", "MAR", dict(mode="MAX"), "table", 0.3, False),
    ("MAR MAX, column 0 every predictor", "MAR", dict(mode="MAX"), "candidates_nan", 0.3, False),
    ("MAR MIN", "MAR", dict(mode="MIN"), "clean", 0.3, False),
    ("MAR MIN on a table with NaN", "MAR", dict(mode="MIN"), "table", 0.3, False),
    ("MNAR GM", "MNAR", dict(mode="GM", variance=0.1), "clean", 0.4, False),
    ("MNAR GM, 3 passes and a last one", "MNAR", dict(mode="GM", variance=0.1), "clean", 1.15e-4, True),
    ("MNAR MAX", "MNAR", dict(mode="MAX"), "table", 0.4, False),
    ("MNAR MIN", "MNAR", dict(mode="MIN"), "table", 0.4, False),
    ("MNAR BLOCK", "MNAR", dict(mode="BLOCK", block_size=(0.2, 0.3)), "square", 0.4, False),
    ("MNAR 4 BLOBs", "MNAR", dict(mode="BLOB", n_blobs=4), "square", 0.4, False),
    ("MNAR 1 BLOB", "MNAR", dict(mode="BLOB", n_blobs=1), "square", 0.4, False),
]

THREAD_SCRIPT = """
import ast, hashlib, math, sys
import numpy as np
import velmora
""" + THREAD_TABLES + f"""
for name, cls, kwargs, table_name, rate, _ in ast.literal_eval(sys.argv[1]):
    data = globals()[table_name]
    try:
        out = getattr(velmora, cls)(random_seed={THREAD_SEED}, **kwargs)(data, rate)
    except BaseException as e:
        print(repr({{"error": repr(e)}}))
        continue
    print(repr({{"digest": hashlib.sha256(out.tobytes()).hexdigest(), "asked": math.ceil(data.size * rate),
                "holes": int(np.isnan(out).sum() - np.isnan(data).sum())}}))
"""


@functools.cache
def thread_outcomes(threads):
    """id -> outcome of every thread-count case, run with OMP_NUM_THREADS=`threads`.

    The workers spin while idle (OMP_WAIT_POLICY=active), so that every loop large
    enough goes to them, however long the cases between leave them idle."""
    env = dict(os.environ, OMP_NUM_THREADS=threads, OMP_WAIT_POLICY="active")
    done = subprocess.run([sys.executable, "-c", THREAD_SCRIPT, repr(THREAD_CASES)], env=env, capture_output=True,
                          text=True)
    lines = done.stdout.splitlines()
    assert done.returncode == 0 and len(lines) == len(THREAD_CASES), done.stdout + done.stderr
    return {case[0]: ast.literal_eval(line) for case, line in zip(THREAD_CASES, lines)}


@functools.cache
def thread_table(name):
    """A table of THREAD_TABLES, made in this process."""
    tables = {"np": np}
    exec(THREAD_TABLES, tables)
    return tables[name]


def thread_cases(cls):
    return [pytest.param(case, id=case[0]) for case in THREAD_CASES if case[1] == cls]


def reference_digest(case):
    """The digest of the literal reference's result for a thread-count case."""
    _, cls, kwargs, table, rate, _ = case
    mean, var = kwargs.get("mean", 0.5), kwargs.get("variance", 0.0)
    cap = kwargs.get("max_missing_per_column", 0.8)
    rng = Rng.from_seed(THREAD_SEED)
    data = thread_table(table)
    if cls == "MAR":
        out, _, exc = run_reference(mar_reference.mar, data, rate, rng, mode=kwargs["mode"], mean=mean, var=var, cap=cap)
    else:
        mode = ("GM", mean, var) if kwargs["mode"] == "GM" else (kwargs["mode"],)
        out, _, exc = run_reference(mnar_reference.mnar_call, data, rate, mode, cap, rng)
    assert exc is None, repr(exc)
    return hashlib.sha256(out.tobytes()).hexdigest()


def assert_same_holes_on_any_thread_count(case, counts=("1", "2", "3")):
    """The case makes holes, the same bytes with every thread count (and those of the
    reference, where the case asks for it). As many as asked, except that blobs may
    share cells and reach into cells already missing."""
    name, _, kwargs, _, _, compare_reference = case
    outcomes = [thread_outcomes(threads)[name] for threads in counts]
    first = outcomes[0]
    assert "error" not in first, first["error"]
    if kwargs["mode"] == "BLOB":
        assert 0 < first["holes"] <= first["asked"], first
    else:
        assert first["holes"] == first["asked"], first
    assert all(o == first for o in outcomes[1:])
    if compare_reference:
        assert first["digest"] == reference_digest(case)
