"""Pieces shared by the generator tests: float bit patterns, a call that records
its warnings and failure, and the thread-count comparison in subprocesses."""

import os
import struct
import subprocess
import sys
import warnings

import numpy as np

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


def digests_by_thread_count(script, counts=("1", "2")):
    """The output of `script` run in a fresh interpreter with each OMP_NUM_THREADS."""
    digests = []
    for threads in counts:
        env = dict(os.environ, OMP_NUM_THREADS=threads)
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
        digests.append(done.stdout.strip())
    return digests
