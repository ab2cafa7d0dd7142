"""The front door's MCAR against baselines measured in the same run, at 1 thread, 2
threads and every core (each in a fresh process with OMP_NUM_THREADS set).

At 1,000,000 x 10 float64, rate 0.2: exact MCAR, a share per column, chosen columns,
Bernoulli and by rows, against `np.array(x, copy=True)` (goals: 2x with every core,
4x at 2 threads) and against an exact numpy MCAR (`rng.permutation` of the cell
indices, the first k set to NaN on a copy; goal at 1 thread: 0.2x); the same call on
a pandas, polars and Arrow table against the call on the numpy array (goal for polars
and Arrow: 1.5x). At 10^8 cells: the time against the copy, and the working memory
beyond input and output (peak resident memory of a fresh process; goal 10% of the
table).

    python bench/ampute.py            every thread count
    python bench/ampute.py --here     this process's thread count only
"""

import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from common import best_of, report  # noqa: E402

from velmora_tools import ampute, openmp_threads  # noqa: E402

RATE = 0.2


def numpy_mcar(x, rate, seed=0):
    out = np.array(x, copy=True)
    k = int(np.ceil(rate * x.size))
    out.reshape(-1)[np.random.default_rng(seed).permutation(x.size)[:k]] = np.nan
    return out


def kinds(x):
    import pandas as pd

    names = [f"c{j}" for j in range(x.shape[1])]
    frames = {"pandas": pd.DataFrame(x, columns=names)}
    try:
        import polars as pl
        import pyarrow as pa
    except ImportError:
        return frames
    frames["polars"] = pl.DataFrame({n: x[:, j] for j, n in enumerate(names)})
    frames["arrow"] = pa.table({n: x[:, j] for j, n in enumerate(names)})
    return frames


def here():
    threads = openmp_threads()
    x = np.random.default_rng(2027).normal(size=(1_000_000, 10))
    copy = best_of(lambda: np.array(x, copy=True), 7)
    exact_numpy = best_of(lambda: numpy_mcar(x, RATE), 3)
    all_cores = threads >= (os.cpu_count() or 1)
    copy_goal = 2 if all_cores else 4 if threads <= 2 else 3
    shares = [0.05 * (j + 1) for j in range(10)]
    cases = [
        ("MCAR exact", dict(missing_rate=RATE)),
        ("MCAR a share per column", dict(missing_rate=shares)),
        ("MCAR 5 chosen columns", dict(missing_rate=RATE, columns=[0, 2, 4, 6, 8])),
        ("MCAR Bernoulli", dict(missing_rate=RATE, exact=False)),
        ("MCAR by rows", dict(missing_rate=RATE, by="rows")),
    ]
    rows, seconds = [], {}
    for name, options in cases:
        seconds[name] = best_of(lambda: ampute(x, random_state=1, **options), 5)
        if threads > 1:  # the copy goals are for 2 threads and for every core
            rows.append((f"{name} / copy", seconds[name], copy, copy_goal))
        if threads == 1:
            rows.append((f"{name} / numpy MCAR", seconds[name], exact_numpy, 0.2))
    for kind, table in kinds(x).items():
        t = best_of(lambda: ampute(table, RATE, random_state=1), 5)
        rows.append((f"MCAR exact, {kind} / numpy", t, seconds["MCAR exact"], 1.5 if kind != "pandas" else 3))
    print(f"\n1,000,000 x 10 float64, rate {RATE}, {threads} thread(s)")
    report(rows)


def peak_memory():
    """Runs in a fresh process: 10^8 cells, the working memory of one call (measured
    first, before anything else raised the peak), then its time against the copy."""
    x = np.random.default_rng(1).normal(size=(10_000_000, 10))
    start = vm_hwm()
    out = ampute(x, RATE, random_state=1)
    extra = vm_hwm() - start - out.nbytes
    del out
    copy = best_of(lambda: np.array(x, copy=True), 2)
    seconds = best_of(lambda: ampute(x, RATE, random_state=1), 2)
    print(f"\n10^8 cells, rate {RATE}, {openmp_threads()} thread(s)")
    report([("MCAR exact / copy", seconds, copy, 2 if openmp_threads() >= (os.cpu_count() or 1) else 4)])
    print(f"working memory beyond input and output: {extra / x.nbytes:.1%} of the table (goal 10%)")


def vm_hwm():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    if "--here" in sys.argv:
        here()
        return
    if "--memory" in sys.argv:
        peak_memory()
        return
    for threads in sorted({1, 2, os.cpu_count() or 1}):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        subprocess.run([sys.executable, __file__, "--here"], env=env, check=True)
        subprocess.run([sys.executable, __file__, "--memory"], env=env, check=True)


if __name__ == "__main__":
    main()
