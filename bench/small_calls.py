"""Small tables, many calls: the cost of one call, against numpy or pandas doing a
task of the same shape on the same data in the same run.

(a) each mode on a 200 x 8 float64 array at rate 0.2, against numpy:
    MNAR MAX, MIN      copy, argsort of every column, NaN into the chosen cells
    MNAR GM            the same, plus what GM needs besides: each column sorted (its
                       distribution), normal draws, and their places among the
                       sorted values (np.searchsorted)
    MAR modes          the MNAR baseline of the mode plus the column correlations
                       (np.corrcoef)
    BLOCK              copy, a random mask, NaN into it
    BLOB               copy, a normal draw of row and column for each cell (as a
                       blob draws them), NaN into those cells
(b) trusk.Encoder encode + decode of a 60 x 5 DataFrame with a text column, against
    pandas: pd.factorize of the text column into a copy of the frame, and the
    labels taken back into another copy
(c) MNAR MAX on the same DataFrame, against pandas: the numbers copied out, each
    column's largest values set to NaN, a new frame with the text column

Each time is per call: the best of 7 batches of calls. Also printed: the CPU time
per call of all the process's threads, which shows the workers' waiting.

    python bench/small_calls.py
"""

import os
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(__file__))
from common import report  # noqa: E402

import trusk  # noqa: E402
import velmora  # noqa: E402

RATE = 0.2
CALLS = 200


def per_call(fn, calls=CALLS, repeat=7):
    """(best wall seconds per call, CPU seconds per call in that batch)."""
    best = (float("inf"), float("inf"))
    for _ in range(repeat):
        w0, c0 = time.perf_counter(), time.process_time()
        for _ in range(calls):
            fn()
        wall, cpu = (time.perf_counter() - w0) / calls, (time.process_time() - c0) / calls
        best = min(best, (wall, cpu))
    return best


def numpy_value_holes(x, k, with_correlation, rng=None):
    if with_correlation:
        np.corrcoef(x, rowvar=False)
    if rng is not None:  # GM: distributions, draws and the nearest places
        ordered = np.sort(x, axis=0)
        draws = ordered[x.shape[0] // 2] + rng.standard_normal((k, x.shape[1]))
        for j in range(x.shape[1]):
            np.searchsorted(ordered[:, j], draws[:, j])
    y = x.copy()
    rows = np.argsort(x, axis=0)[-k:]
    y[rows, np.arange(x.shape[1])] = np.nan
    return y


def numpy_pattern_holes(x, rng):
    y = x.copy()
    y[rng.random(x.shape) < RATE] = np.nan
    return y


def numpy_blob_holes(x, cells, rng):
    rows, cols = x.shape
    y = x.copy()
    r = np.clip(rng.normal(rows / 2, 0.25 * rows, cells), 0, rows - 1).astype(np.intp)
    c = np.clip(rng.normal(cols / 2, 0.05 * cols, cells), 0, cols - 1).astype(np.intp)
    y[r, c] = np.nan
    return y


def pandas_roundtrip(df):
    codes, labels = pd.factorize(df["kind"], sort=True)
    encoded = df.copy()
    encoded["kind"] = codes.astype(np.float64)
    back = encoded.copy()
    back["kind"] = labels.take(codes)
    return encoded, back


def encoder_roundtrip(df):
    enc = trusk.Encoder()
    codes, _ = enc.encode(df)
    return enc.decode(codes)


def pandas_max_holes(df, k):
    numbers = df[["a", "b", "c", "d"]].to_numpy(copy=True)
    numbers[np.argsort(numbers, axis=0)[-k:], np.arange(4)] = np.nan
    out = pd.DataFrame(numbers, columns=["a", "b", "c", "d"])
    out["kind"] = df["kind"].to_numpy()
    return out


def main():
    gen = np.random.default_rng(7)
    x = gen.normal(size=(200, 8))
    k = int(np.ceil(200 * RATE))  # holes per column in the baselines
    value_floor = per_call(lambda: numpy_value_holes(x, k, False))
    gm_floor = per_call(lambda: numpy_value_holes(x, k, False, gen))
    mar_floor = per_call(lambda: numpy_value_holes(x, k, True))
    mar_gm_floor = per_call(lambda: numpy_value_holes(x, k, True, gen))
    pattern_floor = per_call(lambda: numpy_pattern_holes(x, gen))
    blob_floor = per_call(lambda: numpy_blob_holes(x, int(np.ceil(x.size * RATE)), gen))

    df = pd.DataFrame(gen.normal(size=(60, 4)), columns=["a", "b", "c", "d"])
    df["kind"] = gen.choice(["red", "green", "blue", "grey"], size=60)
    roundtrip_floor = per_call(lambda: pandas_roundtrip(df))
    frame_floor = per_call(lambda: pandas_max_holes(df, int(np.ceil(60 * 5 * RATE / 5))))

    cases = [
        ("MAR GM 200 x 8", velmora.MAR, dict(mode="GM"), x, mar_gm_floor),
        ("MAR MAX 200 x 8", velmora.MAR, dict(mode="MAX"), x, mar_floor),
        ("MAR MIN 200 x 8", velmora.MAR, dict(mode="MIN"), x, mar_floor),
        ("MNAR GM 200 x 8", velmora.MNAR, dict(mode="GM"), x, gm_floor),
        ("MNAR MAX 200 x 8", velmora.MNAR, dict(mode="MAX"), x, value_floor),
        ("MNAR MIN 200 x 8", velmora.MNAR, dict(mode="MIN"), x, value_floor),
        ("MNAR BLOCK 200 x 8", velmora.MNAR, dict(mode="BLOCK"), x, pattern_floor),
        ("MNAR BLOB 200 x 8", velmora.MNAR, dict(mode="BLOB"), x, blob_floor),
        ("MNAR MAX DataFrame 60 x 5, text column", velmora.MNAR, dict(mode="MAX"), df, frame_floor),
    ]
    rows, cpu = [], []
    for name, cls, kwargs, table, floor in cases:
        generator = cls(random_seed=7, **kwargs)
        wall, used = per_call(lambda: generator(table, RATE))
        rows.append((name, wall, floor[0], 2))
        cpu.append((name, used))
    wall, used = per_call(lambda: encoder_roundtrip(df))
    rows.append(("Encoder encode + decode, 60 x 5 DataFrame", wall, roundtrip_floor[0], 2))
    cpu.append(("Encoder encode + decode, 60 x 5 DataFrame", used))

    print(f"per call, {CALLS} calls a batch, best of 7; OpenMP threads: {os.environ.get('OMP_NUM_THREADS', 'all')}")
    report([(name, ours * 1e6, base * 1e6, goal) for name, ours, base, goal in rows], unit="µs")
    print(f"\n{'case':44s} {'CPU µs':>9s} {'wall µs':>9s}")
    for (name, used), (_, wall, _, _) in zip(cpu, rows):
        print(f"{name:44s} {used * 1e6:9.1f} {wall * 1e6:9.1f}")


if __name__ == "__main__":
    main()
