"""Calls that used to cost minutes: the safety valves and limits of the patterns and of
MAR's iterations, and ordinary calls whose cost grew far faster than their tables.
Everything runs on one thread (OMP_NUM_THREADS=1, set here before velmora loads) and
is timed in CPU seconds of the process (time.process_time).

(a) each slow case once, against its goal in CPU seconds:
    BLOCK 70,000 x 3, every 7th cell NaN, rate 0.9 (capped): most observed cells go
    BLOCK valve: 20,000 x 10 asking for every observed, unprotected cell
    MAR GM stalled on 10 x 4,000: the iteration limit's catch-up of the samples the
    remaining iterations would have drawn
    BLOB valve: a 1 x 2 table whose one unprotected cell is missing
(b) ordinary calls of each mode on a table and on a tenth of it (rows), best of a few
    runs each: the larger may cost at most 100 times the smaller.

    python bench/slow_cases.py            both parts
    python bench/slow_cases.py --quick    part (b) only
"""

import os
import sys
import time

os.environ["OMP_NUM_THREADS"] = "1"

import warnings  # noqa: E402

import numpy as np  # noqa: E402

import velmora  # noqa: E402


def cpu_of(fn, repeat=1):
    """Least CPU seconds of up to `repeat` runs of fn() (one when a run takes over
    10 s), and how the last run ended."""
    best, outcome = float("inf"), "ok"
    for _ in range(repeat):
        if best > 10.0 and best != float("inf"):
            break
        t0 = time.process_time()
        try:
            fn()
            outcome = "ok"
        except BaseException as e:  # the valves end in errors: that is their outcome
            if isinstance(e, KeyboardInterrupt):
                raise
            outcome = f"{type(e).__name__}: {str(e)[:60]}"
        best = min(best, time.process_time() - t0)
    return best, outcome


def every_7th_nan(rows, cols):
    x = np.random.default_rng(11).normal(size=(rows, cols))
    x.reshape(-1)[::7] = np.nan
    return x


def normal(rows, cols, seed=12):
    return np.random.default_rng(seed).normal(size=(rows, cols))


def slow_cases():
    # (name, generator, table, rate, goal in CPU seconds)
    return [
        ("BLOCK 70,000 x 3, every 7th NaN, rate 0.9", velmora.MNAR(mode="BLOCK", random_seed=5),
         every_7th_nan(70_000, 3), 0.9, 5.0),
        ("BLOCK valve 20,000 x 10, n = observed", velmora.MNAR(mode="BLOCK", max_missing_per_column=1.0,
                                                               random_seed=5),
         normal(20_000, 10), 0.9, 5.0),
        ("MAR GM stalled, 10 x 4,000", velmora.MAR(mode="GM", variance=0.1, max_missing_per_column=2.0,
                                                   random_seed=5),
         normal(10, 4_000), 1.0, 5.0),
        ("BLOB valve 1 x 2", velmora.MNAR(mode="BLOB", max_missing_per_column=2.0, random_seed=5),
         np.full((1, 2), np.nan), 0.5, 0.2),
    ]


def ordinary_cases():
    # (name, generator factory, table maker, rows of the larger table, cols, rate)
    value_modes = [("MAR", m, dict(mode=m)) for m in ("MAX", "MIN")] + [("MAR", "GM", dict(mode="GM", variance=0.1))]
    value_modes += [("MNAR", m, dict(mode=m)) for m in ("MAX", "MIN")] + [("MNAR", "GM", dict(mode="GM", variance=0.1))]
    cases = [(f"{cls} {m} 200,000 x 10, rate 0.3", cls, kw, normal, 200_000, 10, 0.3) for cls, m, kw in value_modes]
    cases += [
        ("MNAR BLOCK 200,000 x 10, rate 0.3", "MNAR", dict(mode="BLOCK"), normal, 200_000, 10, 0.3),
        ("MNAR BLOCK 20,000 x 10, rate at the cap", "MNAR", dict(mode="BLOCK"), normal, 20_000, 10, 0.72),
        ("MNAR BLOCK 70,000 x 3, every 7th NaN, 0.9", "MNAR", dict(mode="BLOCK"), every_7th_nan, 70_000, 3, 0.9),
        ("MNAR BLOB 200,000 x 10, rate 0.3", "MNAR", dict(mode="BLOB"), normal, 200_000, 10, 0.3),
        ("MNAR BLOB 20,000 x 10, rate at the cap", "MNAR", dict(mode="BLOB"), normal, 20_000, 10, 0.72),
    ]
    return cases


def main():
    quick = "--quick" in sys.argv[1:]
    warnings.simplefilter("ignore")  # the rate warnings of the capped calls
    print(f"CPU seconds, OMP_NUM_THREADS={os.environ['OMP_NUM_THREADS']}")
    if not quick:
        print(f"\n{'slow case':44s} {'CPU s':>9s} {'goal':>6s}  outcome")
        for name, generator, table, rate, goal in slow_cases():
            seconds, outcome = cpu_of(lambda: generator(table, rate))
            mark = "ok" if seconds <= goal else "MISSED"
            print(f"{name:44s} {seconds:9.3f} {goal:6.1f}  {mark}  {outcome}", flush=True)

    print(f"\n{'ordinary call (table; a tenth of its rows)':44s} {'CPU s':>9s} {'tenth s':>9s} {'ratio':>7s}")
    for name, cls, kwargs, make, rows, cols, rate in ordinary_cases():
        big, tenth = make(rows, cols), make(rows // 10, cols)
        generator = getattr(velmora, cls)
        large, _ = cpu_of(lambda: generator(random_seed=5, **kwargs)(big, rate), repeat=3)
        small, _ = cpu_of(lambda: generator(random_seed=5, **kwargs)(tenth, rate), repeat=7)
        ratio = large / max(small, 1e-6)
        mark = "ok" if ratio <= 100 else "MISSED"
        print(f"{name:44s} {large:9.4f} {small:9.4f} {ratio:7.1f}  <= 100 {mark}", flush=True)


if __name__ == "__main__":
    main()
