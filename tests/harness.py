"""Pieces shared by the generator tests: float bit patterns, a call that records
its warnings and failure, the comparison of such calls with the reference's, and the
thread-count comparison in subprocesses."""

import os
import struct
import subprocess
import sys
import warnings

import numpy as np
from hypothesis import event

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
