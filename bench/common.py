"""Helpers shared by the benchmarks: best-of timing and a printed table of ratios."""

import time


def best_of(fn, repeat=5):
    """Fastest wall time of `repeat` runs of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def report(rows, goal_label="goal", unit="s"):
    """rows: (name, time, baseline time, goal ratio), times in `unit`."""
    print(f"{'case':44s} {'ours ' + unit:>9s} {'base ' + unit:>9s} {'ratio':>7s}  {goal_label}")
    for name, ours, base, goal in rows:
        ratio = ours / base
        mark = "ok" if ratio <= goal else "MISSED"
        print(f"{name:44s} {ours:9.4f} {base:9.4f} {ratio:7.2f}  <= {goal} {mark}")
