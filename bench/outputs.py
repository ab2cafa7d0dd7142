"""Digests of what the benchmarks' calls return, for changes that must keep every
result: run it before and after (and at several thread counts) and compare the lines.

Each case makes the benchmark's table and generator (same data, same seeds), calls the
instance twice, and prints one SHA-256 over both outputs' bytes (with their NaN bits)
or the error a call ended with; the second call shows where the first left the
generator. The cases are those of mar.py, mnar.py, small_calls.py and scaling.py, plus
a 30,000 x 9 table past the size from which GM takes one line at a time.

    python bench/outputs.py          one line per case: digest, then the case
"""

import hashlib

import numpy as np
import pandas as pd

import velmora


def digest(generator, table, rate):
    h = hashlib.sha256()
    for _ in range(2):
        try:
            out = generator(table, rate)
        except BaseException as e:  # an error is an outcome too (a NaN sample, the iteration limit)
            h.update(f"{type(e).__name__}: {e}".encode())
            continue
        if isinstance(out, pd.DataFrame):
            h.update(repr(list(out.columns)).encode())
            for name in out.columns:
                column = out[name].to_numpy()
                h.update(column.tobytes() if column.dtype != object else repr(column.tolist()).encode())
        else:
            h.update(np.ascontiguousarray(out).tobytes())
    return h.hexdigest()[:16]


def tables():
    gen = np.random.default_rng(12345)  # mar.py
    mar_big = gen.normal(size=(1_000_000, 10))
    mar_small = gen.normal(size=(100_000, 10))
    mar_small[gen.integers(0, 100_000, size=10), np.arange(10)] = np.nan
    gen = np.random.default_rng(2024)  # mnar.py
    tall = gen.normal(size=(1_000_000, 10))
    square = gen.normal(size=(2_000, 2_000))
    gen = np.random.default_rng(7)  # small_calls.py
    small = gen.normal(size=(200, 8))
    frame = pd.DataFrame(gen.normal(size=(60, 4)), columns=["a", "b", "c", "d"])
    frame["kind"] = gen.choice(["red", "green", "blue", "grey"], size=60)
    scaled = np.random.default_rng(1).normal(size=(1_000_000, 10))  # scaling.py at 10^7 cells
    wide = np.random.default_rng(3).normal(size=(30_000, 9))
    return dict(mar_big=mar_big, mar_small=mar_small, tall=tall, square=square, small=small, frame=frame,
                scaled=scaled, wide=wide)


MODES = dict(MAX=dict(mode="MAX"), MIN=dict(mode="MIN"), GM=dict(mode="GM", variance=0.1),
             BLOCK=dict(mode="BLOCK"), BLOB=dict(mode="BLOB"), GM_default=dict(mode="GM"))

CASES = (
    [("MAR", m, "mar_big", 0.3) for m in ("MAX", "MIN", "GM")]
    + [("MAR", m, "mar_small", 0.3) for m in ("MAX", "MIN", "GM")]
    + [("MNAR", m, "tall", 0.5) for m in ("MAX", "MIN", "GM")]
    + [("MNAR", m, "square", 0.3) for m in ("BLOCK", "BLOB")]
    + [("MAR", m, "small", 0.2) for m in ("GM_default", "MAX", "MIN")]
    + [("MNAR", m, "small", 0.2) for m in ("GM_default", "MAX", "MIN", "BLOCK", "BLOB")]
    + [("MNAR", "MAX", "frame", 0.2)]
    + [("MAR", m, "scaled", 0.3) for m in ("MAX", "GM")]
    + [("MNAR", m, "scaled", 0.3) for m in ("MAX", "GM", "BLOCK", "BLOB")]
    + [("MAR", m, "wide", r) for m in ("GM", "MAX") for r in (0.3, 0.7)]
    + [("MNAR", m, "wide", r) for m in ("GM", "MIN") for r in (0.3, 0.7)]
)


def main():
    data = tables()
    for cls, mode, table, rate in CASES:
        generator = getattr(velmora, cls)(random_seed=7, **MODES[mode])
        print(digest(generator, data[table], rate), cls, mode, table, rate, flush=True)


if __name__ == "__main__":
    main()
