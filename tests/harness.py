"""Pieces shared by the generator tests: float bit patterns, a call that records
its warnings and failure, the random tables and rates of the comparisons with the
references, the comparison of such calls, and the thread-count comparison in
subprocesses."""

import os
import struct
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
from hypothesis import event
from hypothesis import strategies as st

NAN = float("nan")
INF = float("inf")


def f64(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


NEG_NAN = f64(0xFFF8000000000000)
PAYLOAD_NAN = f64(0x7FF8000000000001)


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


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


def assert_same_call(label, got, want, before, check, same_failure):
    """The extension's call against the reference's, each (table, warnings,
    exception): the same failure, or none and the same warnings and tables that pass
    `check`. `before` is the table as the reference read it."""
    out, warned, exc = got
    want_out, want_warned, want_exc = want
    if want_exc is not None:
        event(f"{label}: {type(want_exc).__name__}")
        same_failure(exc, want_exc)
        return
    event(f"{label}: {'holes' if np.isnan(want_out).sum() > np.isnan(before).sum() else 'no holes'}")
    assert exc is None, repr(exc)
    assert warned == want_warned
    check(out, want_out)


def assert_same_next_call(got, want, same_failure):
    """A second call of both on a small table: it shows that the two generators
    stand at the same place."""
    out, _, exc = got
    want_out, _, want_exc = want
    if want_exc is not None:
        same_failure(exc, want_exc)
    else:
        assert np.array_equal(bits(out), bits(want_out))


def digests_by_thread_count(script, counts=("1", "2")):
    """The output of `script` run in a fresh interpreter with each OMP_NUM_THREADS."""
    digests = []
    for threads in counts:
        env = dict(os.environ, OMP_NUM_THREADS=threads)
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
        digests.append(done.stdout.strip())
    return digests
