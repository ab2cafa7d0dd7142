"""MCAR's native passes (velmora_tools._native) against floors measured in the same
process on the same data, at 1 thread, 2 threads and all cores.

Exact MCAR at rate 0.2 on a float64 table of 10 columns: cell_holes(total=...) then
fill_holes, the same with per-column counts, and with half the columns chosen. On all
cores and on 2 threads each is compared with a copy, np.array(x, copy=True); on one
thread with an exact numpy MCAR (rng.permutation of the cell indices, the first k set
to NaN on a copy). Each thread count runs in a fresh process (OMP_NUM_THREADS), at
1,000,000 x 10 and at 10^8 cells (10,000,000 x 10). The first call of each process
also reports its working memory beyond input and output: the peak resident size
(VmHWM) over the size before the call, less the output, as a share of the table.

    python bench/mcar.py            both sizes (the larger takes a few minutes)
    python bench/mcar.py --small    1,000,000 x 10 only
"""

import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from common import best_of, report  # noqa: E402

RATE = 0.2
GOALS = {"all": 2.0, "2": 4.0, "1": 0.2}  # ratio to the copy (all, 2) or to numpy's exact MCAR (1)
MEMORY_GOAL = 0.10


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def cases(x):
    """name -> a call of the native passes on x, as the front door makes it."""
    from velmora_tools import _native as native

    rows, width = x.shape
    every = list(range(width))
    half = every[::2]
    sources = [x[:, j] for j in every]

    def exact(positions, **amount):
        chosen = [sources[j] for j in positions]
        return lambda: native.fill_holes(x, native.cell_holes(chosen, positions, width, rows, 7, **amount), positions)

    k = round(RATE * rows)
    return {
        "total": exact(every, total=k * width),
        "counts": exact(every, counts=[k] * width),
        "total, half the columns": exact(half, total=k * len(half)),
    }


def numpy_exact(x):
    """Exact MCAR with numpy alone: a permutation of the cells, the first k made NaN."""
    k = round(RATE * x.size)
    cells = np.random.default_rng(7).permutation(x.size)[:k]
    out = np.array(x, copy=True)
    out.reshape(-1)[cells] = np.nan
    return out


def child(rows, repeat):
    """Times every case and its floor in this process; prints one JSON object."""
    from velmora_tools import _native as native

    x = np.random.default_rng(2024).normal(size=(rows, 10))
    # The worker threads exist before the measurement: their stacks are not the call's.
    native.fill_holes(x[:64], native.cell_holes([x[:64, 0]], [0], 10, 64, 1, total=3), [0])
    try:  # the peak so far is then the present size (Linux 4.0 on)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    before = status_kib("VmRSS")
    calls = cases(x)
    out = calls["total"]()
    extra = (status_kib("VmHWM") - before) * 1024 - out.nbytes
    del out
    result = {"memory": extra / x.nbytes, "copy": best_of(lambda: np.array(x, copy=True), repeat),
              "cores": len(os.sched_getaffinity(0))}
    for name, call in calls.items():
        result[name] = best_of(call, repeat)
    if os.environ.get("OMP_NUM_THREADS") == "1":
        result["numpy exact"] = best_of(lambda: numpy_exact(x), max(1, repeat // 2))
    print(json.dumps(result))


def run_child(rows, threads, repeat):
    env = dict(os.environ)
    if threads == "all":
        env.pop("OMP_NUM_THREADS", None)
    else:
        env["OMP_NUM_THREADS"] = threads
    done = subprocess.run([sys.executable, __file__, "--child", str(rows), str(repeat)], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return json.loads(done.stdout)


def main():
    if sys.argv[1:2] == ["--child"]:
        child(int(sys.argv[2]), int(sys.argv[3]))
        return
    sizes = [(1_000_000, 5)] if "--small" in sys.argv else [(1_000_000, 5), (10_000_000, 2)]
    rows, memory = [], []
    for n, repeat in sizes:
        label = f"{n:,}x10"
        for threads in ("1", "2", "all"):
            got = run_child(n, threads, repeat)
            floor = got["numpy exact"] if threads == "1" else got["copy"]
            versus = "numpy exact" if threads == "1" else "copy"
            on = {"1": "1 thread", "2": "2 threads", "all": f"all {got['cores']} cores"}[threads]
            for name in cases(np.zeros((1, 10))):
                rows.append((f"{name}, {label}, {on} / {versus}", got[name], floor, GOALS[threads]))
            memory.append((f"working memory, {label}, {on}", got["memory"]))
    report(rows)
    print()
    for name, share in memory:
        mark = "ok" if share <= MEMORY_GOAL else "MISSED"
        print(f"{name:44s} {100 * share:8.2f}% of the table  <= {100 * MEMORY_GOAL:.0f}% {mark}")


if __name__ == "__main__":
    main()
