"""How cost grows with the table: every mode at 10^5, 10^6, 10^7 and 10^8 cells (10
columns of normal values), against the value modes' floor (a copy plus a stable
argsort of every column) at the same sizes.

Each case runs in a process of its own, so that its peak memory can be read: the
extra memory is the peak resident size during the call less what the input and the
output hold (the call's own working memory), as a share of the table's size.

    python bench/scaling.py              prints a table; sizes up to 10^8 cells
    python bench/scaling.py --max 7      stops at 10^7 cells
    python bench/scaling.py --plot F     also draws time per cell and extra memory to F (PNG)
"""

import argparse
import json
import os
import subprocess
import sys

CASES = [
    ("floor: copy + argsort", None, None),
    ("MAR MAX", "MAR", dict(mode="MAX")),
    ("MAR GM", "MAR", dict(mode="GM", variance=0.1)),
    ("MNAR MAX", "MNAR", dict(mode="MAX")),
    ("MNAR GM", "MNAR", dict(mode="GM", variance=0.1)),
    ("MNAR BLOCK", "MNAR", dict(mode="BLOCK")),
    ("MNAR BLOB", "MNAR", dict(mode="BLOB")),
]
COLS = 10
RATE = 0.3

# One case in a fresh process: prints seconds and the extra peak memory in bytes.
CHILD = """
import json, sys, time
import numpy as np
import velmora

cls, kwargs, rows = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])

def rss(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

x = np.random.default_rng(1).normal(size=(rows, {cols}))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
before = rss("VmRSS:")
start = time.perf_counter()
if cls == "floor":
    out = np.array(x, copy=True)
    order = np.argsort(x, axis=0, kind="stable")
    extra = order.nbytes  # the floor's own working memory is its index
else:
    out = getattr(velmora, cls)(random_seed=7, **kwargs)(x, {rate})
    extra = None
seconds = time.perf_counter() - start
peak = rss("VmHWM:") - before - out.nbytes
print(json.dumps({{"seconds": seconds, "extra": peak if extra is None else extra}}))
""".format(cols=COLS, rate=RATE)


def run_case(cls, kwargs, rows):
    out = subprocess.run([sys.executable, "-c", CHILD, cls or "floor", json.dumps(kwargs or {}), str(rows)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max", type=int, default=8, help="largest size, as a power of ten of cells")
    parser.add_argument("--plot", help="write a PNG plot here")
    args = parser.parse_args()
    sizes = [10 ** k for k in range(5, args.max + 1)]
    print(f"threads: OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}, cpus={os.cpu_count()}")
    print(f"{'case':24s} {'cells':>11s} {'seconds':>9s} {'ns/cell':>8s} {'x floor':>8s} {'extra mem':>10s}")
    results = {}
    for cells in sizes:
        floor = None
        for name, cls, kwargs in CASES:
            r = run_case(cls, kwargs, cells // COLS)
            results.setdefault(name, []).append((cells, r))
            if r is None:
                print(f"{name:24s} {cells:11,d}   failed")
                continue
            if cls is None:
                floor = r["seconds"]
            ratio = r["seconds"] / floor if floor else float("nan")
            share = r["extra"] / (cells * 8)
            print(f"{name:24s} {cells:11,d} {r['seconds']:9.3f} {r['seconds'] / cells * 1e9:8.1f} "
                  f"{ratio:8.2f} {share:9.0%}", flush=True)
    if args.plot:
        plot(results, args.plot)


def results_cells_min(results):
    return min(c for points in results.values() for c, _ in points)


def plot(results, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    for name, points in results.items():
        done = [(c, r) for c, r in points if r]
        style = dict(color="black", linestyle="--") if name.startswith("floor") else {}
        left.plot([c for c, _ in done], [r["seconds"] / c * 1e9 for c, r in done], marker="o", label=name, **style)
        right.plot([c for c, _ in done], [r["extra"] / (c * 8) * 100 for c, r in done], marker="o", label=name,
                   **style)
    left.set(xscale="log", yscale="log", xlabel="cells (10 columns)", ylabel="ns per cell",
             title=f"Time per cell, rate {RATE}")
    right.axhline(10, color="grey", linestyle=":", linewidth=1)
    right.annotate("10% of the table", (results_cells_min(results), 10), textcoords="offset points", xytext=(0, 4),
                   fontsize=8, color="grey")
    right.set(xscale="log", xlabel="cells (10 columns)", ylabel="% of the table",
              title="Working memory beyond input and output")
    left.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print(f"plot: {path}")


if __name__ == "__main__":
    main()
