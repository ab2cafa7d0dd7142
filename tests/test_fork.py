"""A process forked after parallel calls: the child's calls finish and give the
parent's holes, whether it comes from os.fork or from a "fork" multiprocessing pool.
(The workers of the parent's thread pool are not forked with it; the child runs its
loops on the calling thread.)"""

import multiprocessing
import os
import select
import warnings

import numpy as np
import pytest

import velmora

# Large enough for every call below to run its loops on the workers.
TABLE = np.random.default_rng(5).normal(size=(30_000, 9))
CALLS = [
    pytest.param(lambda: velmora.MNAR(mode="GM", random_seed=3), id="MNAR GM"),
    pytest.param(lambda: velmora.MNAR(mode="BLOB", random_seed=3), id="MNAR BLOB"),
    pytest.param(lambda: velmora.MAR(mode="MAX", random_seed=3), id="MAR MAX"),
]
TIMEOUT = 120  # seconds; the child hung for good before


def holes(make):
    return np.isnan(make()(TABLE, 0.3)).tobytes()


def fork_quietly():
    # CPython warns that forking a process with threads may deadlock the child.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return os.fork()


@pytest.mark.parametrize("make", CALLS)
def test_a_forked_child_runs_its_calls(make):
    want = holes(make)  # the parent's pool is started here
    read, write = os.pipe()
    pid = fork_quietly()
    if pid == 0:  # the child: report its holes, or its failure, and leave at once
        code = 1
        try:
            os.write(write, b"same" if holes(make) == want else b"different")
            code = 0
        finally:
            os._exit(code)
    os.close(write)
    try:
        ready, _, _ = select.select([read], [], [], TIMEOUT)
        if not ready:
            os.kill(pid, 9)
            pytest.fail(f"the forked child's call did not finish in {TIMEOUT} s")
        assert os.read(read, 64) == b"same"
    finally:
        os.close(read)
        _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def holes_of_mnar_gm(_):
    return holes(lambda: velmora.MNAR(mode="GM", random_seed=3))


def test_a_fork_pool_runs_calls():
    want = holes_of_mnar_gm(None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        pool = multiprocessing.get_context("fork").Pool(2)
    try:
        got = pool.map_async(holes_of_mnar_gm, range(2)).get(timeout=TIMEOUT)
    finally:
        pool.terminate()
        pool.join()
    assert got == [want, want]
