"""Tables whose memory numpy does not own: memmaps, and arrays over the buffers of
other objects (bytes, bytearray, memoryview, mmap, shared memory, ctypes, and
another library's array through __array_interface__). A call copies their cells
first, so they give the holes of a plain array, and a file truncated by another
process during a call does not kill the caller with SIGBUS. Arrays that numpy owns,
views of them and a call's own results are still read in place (their call holds
less memory than a copied table's)."""

import ctypes
import functools
import json
import mmap
import os
import subprocess
import sys
import textwrap
from multiprocessing import shared_memory

import numpy as np
import pytest

import velmora

GENERATORS = [
    pytest.param(velmora.MAR, dict(mode="GM"), id="MAR GM"),
    pytest.param(velmora.MAR, dict(mode="MAX"), id="MAR MAX"),
    pytest.param(velmora.MAR, dict(mode="MIN"), id="MAR MIN"),
    pytest.param(velmora.MNAR, dict(mode="GM", variance=0.1), id="MNAR GM"),
    pytest.param(velmora.MNAR, dict(mode="MAX"), id="MNAR MAX"),
    pytest.param(velmora.MNAR, dict(mode="MIN"), id="MNAR MIN"),
    pytest.param(velmora.MNAR, dict(mode="BLOCK"), id="MNAR BLOCK"),
    pytest.param(velmora.MNAR, dict(mode="BLOB"), id="MNAR BLOB"),
]

# A small table, and one past the size from which GM takes one line at a time.
SHAPES = [pytest.param((300, 6), id="300x6"), pytest.param((30_000, 9), id="30000x9")]


class ArrayInterface:
    """Another library's array: cells in a ctypes buffer, shown through __array_interface__."""

    def __init__(self, plain):
        self.buffer = ctypes.create_string_buffer(plain.tobytes(), plain.nbytes)
        self.__array_interface__ = {"shape": plain.shape, "typestr": "<f8", "version": 3,
                                    "data": (ctypes.addressof(self.buffer), False)}


def over(buffer, shape):
    return np.frombuffer(buffer, dtype=np.float64, count=shape[0] * shape[1]).reshape(shape)


def anonymous_mmap(plain, keep, tmp_path):
    m = mmap.mmap(-1, plain.nbytes)
    m.write(plain.tobytes())
    return over(m, plain.shape)


def file_memmap(plain, keep, tmp_path):
    plain.tofile(tmp_path / "table.f64")
    return np.memmap(tmp_path / "table.f64", dtype=np.float64, mode="r", shape=plain.shape)


def shared(plain, keep, tmp_path):
    shm = shared_memory.SharedMemory(create=True, size=plain.nbytes)
    keep.append(shm)
    table = np.ndarray(plain.shape, dtype=np.float64, buffer=shm.buf)
    table[...] = plain
    return table


def rows_of_a_wider_table(plain, keep, tmp_path):
    """C-contiguous rows inside a bytearray-backed table: a view whose chain ends in a bytearray."""
    wider = np.vstack([plain[:1], plain, plain[:1]])
    return over(bytearray(wider.tobytes()), wider.shape)[1:-1]


BACKINGS = [
    pytest.param(lambda plain, keep, tmp_path: over(bytearray(plain.tobytes()), plain.shape), id="bytearray"),
    pytest.param(lambda plain, keep, tmp_path: over(plain.tobytes(), plain.shape), id="bytes"),
    pytest.param(lambda plain, keep, tmp_path: np.asarray(memoryview(bytearray(plain.tobytes())).cast("d", plain.shape)),
                 id="memoryview"),
    pytest.param(anonymous_mmap, id="mmap"),
    pytest.param(file_memmap, id="np.memmap"),
    pytest.param(lambda plain, keep, tmp_path: file_memmap(plain, keep, tmp_path)[:], id="np.memmap view"),
    pytest.param(shared, id="shared memory"),
    pytest.param(lambda plain, keep, tmp_path: np.ctypeslib.as_array(
        (ctypes.c_double * plain.size).from_buffer_copy(plain.tobytes())).reshape(plain.shape), id="ctypes"),
    pytest.param(lambda plain, keep, tmp_path: np.asarray(ArrayInterface(plain)), id="__array_interface__"),
    pytest.param(rows_of_a_wider_table, id="rows of a bytearray table"),
]


@pytest.fixture
def keep():
    """Shared memory blocks, closed and unlinked once the test's arrays are gone."""
    blocks = []
    yield blocks
    for shm in blocks:
        shm.close()
        shm.unlink()


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("make", BACKINGS)
@pytest.mark.parametrize("cls, kwargs", GENERATORS)
def test_foreign_memory_gives_the_holes_of_a_plain_array(cls, kwargs, make, shape, keep, tmp_path):
    plain = np.random.default_rng(11).normal(size=shape)
    table = make(plain, keep, tmp_path)
    assert np.array_equal(table, plain)
    cells = table.tobytes()
    ours, theirs = cls(random_seed=4, **kwargs), cls(random_seed=4, **kwargs)
    got, want = ours(table, 0.3), theirs(plain, 0.3)
    assert got.tobytes() == want.tobytes()
    assert table.tobytes() == cells, "the input was changed"
    # Both generators stand at the same place of their streams after the call.
    assert ours(plain, 0.2).tobytes() == theirs(plain, 0.2).tobytes()
    del table, got


# Runs in a child: a long GM call on a memmap of a file that another process changes
# meanwhile, truncating it to nothing (reading the lost pages raised SIGBUS, which
# killed the caller) or writing 7.0 into every cell (the call made its holes on one
# state of the table and handed back the cells of the other). The other process
# reports when it acted, so that the test knows it was during the call.
CHANGED_CHILD = textwrap.dedent("""
    import json, os, subprocess, sys, time
    import numpy as np
    import velmora

    path, rows, action = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    np.random.default_rng(5).normal(size=(rows, 10)).tofile(path)
    table = np.memmap(path, dtype=np.float64, mode="r", shape=(rows, 10))
    # The same call on a copy: its result, how long it takes, and a first call of that
    # size out of the way. The change comes a third of that time into the call, long
    # after the copy of the table.
    started = time.monotonic()
    want = velmora.MNAR(mode="GM", random_seed=1)(np.array(table), 0.3)
    delay = str((time.monotonic() - started) / 3)
    change = {"truncate": "os.truncate(path, 0)",
              "rewrite": "m = np.memmap(path, dtype=np.float64, mode='r+'); m[:] = 7.0; m.flush()"}[action]
    other = subprocess.Popen(
        [sys.executable, "-c", "import os, sys, time; import numpy as np; path = sys.argv[1]; print(flush=True); "
         "sys.stdin.read(1); time.sleep(float(sys.argv[2])); " + change + "; print(time.monotonic(), flush=True)",
         path, delay], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    other.stdout.readline()  # it is ready
    other.stdin.write("g")
    other.stdin.flush()
    start = time.monotonic()
    try:
        out = velmora.MNAR(mode="GM", random_seed=1)(table, 0.3)
        outcome = "same as on a copy" if out.tobytes() == want.tobytes() else "different from a copy"
    except Exception as e:  # an ordinary exception is an allowed outcome of a truncated file
        outcome = "%s: %s" % (type(e).__name__, e)
    end = time.monotonic()
    changed = float(other.stdout.readline())
    other.wait()
    print(json.dumps(dict(outcome=outcome, start=start, end=end, changed=changed)))
""")


@pytest.mark.parametrize("action, may_raise", [
    pytest.param("truncate", True, id="truncated"),
    pytest.param("rewrite", False, id="rewritten"),
])
def test_a_memmap_changed_during_a_call(action, may_raise, tmp_path):
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", CHANGED_CHILD, str(tmp_path / "table.f64"), "1000000", action],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"the caller died (code {done.returncode}): {done.stderr[-2000:]}"
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report["start"] < report["changed"] < report["end"], f"the file was not changed during the call: {report}"
    raised = report["outcome"] not in ("same as on a copy", "different from a copy")
    assert report["outcome"] == "same as on a copy" or (may_raise and raised), report


# Runs in a child: the peak resident memory of one GM call on a table of `kind`, in
# tables (the peak is reset just before the call). A table read in place is copied
# into the result once its indexes are gone; a copied one is held beside them.
PEAK_CHILD = textwrap.dedent("""
    import mmap, sys
    import numpy as np
    import velmora

    kind, rows = sys.argv[1], int(sys.argv[2])
    def filled(a):  # in slices, so that no temporary table raises the peak
        g = np.random.default_rng(5)
        for s in range(0, rows, 100_000):
            a[s:s + 100_000] = g.normal(size=(min(100_000, rows - s), 10))
        return a
    if kind == "owned":
        table = filled(np.empty((rows, 10)))
    elif kind == "rows of an owned table":
        wider = np.empty((rows + 2, 10))
        table = filled(wider[1:-1])
    elif kind == "a call's result":
        table = velmora.MNAR(mode="BLOCK", random_seed=1)(filled(np.empty((rows, 10))), 0.0)
    else:
        table = filled(np.frombuffer(bytearray(rows * 80), dtype=np.float64).reshape(rows, 10))
    def status(field):  # bytes
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the peak to the current size
    base = status("VmRSS")
    velmora.MNAR(mode="GM", random_seed=1)(table, 0.3)
    print((status("VmHWM") - base) / (rows * 80))
""")


@functools.cache
def peak_of_a_call(kind):
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", PEAK_CHILD, kind, "1000000"], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return float(done.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs Linux's peak-memory reset")
@pytest.mark.parametrize("kind", ["owned", "rows of an owned table", "a call's result"])
def test_owned_memory_is_read_in_place(kind):
    # Measured on two threads: about 1.07 tables in place, 1.37 copied first.
    copied = peak_of_a_call("bytearray")
    in_place = peak_of_a_call(kind)
    assert in_place < 1.2 < copied, (in_place, copied)
