"""Encoder.encode followed by decode, against plain copies of the same data.

(a) 1,000,000 x 10 float64 array        vs np.array(x, copy=True) twice
(b) the same data as a DataFrame        vs pd.DataFrame(df.to_numpy(copy=True), columns=...) twice
(c) 1,000,000 rows, 8 float columns and 2 text columns of 50 categories
                                        vs (b)'s baseline plus pd.factorize of each text column
Also the peak memory of (a) beyond the input, as a multiple of the table's size
(the encoded and the decoded table are both kept, so 2 is the least possible).
"""

import os
import subprocess
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(__file__))
from common import best_of, report  # noqa: E402

import trusk  # noqa: E402

ROWS, COLS = 1_000_000, 10


def roundtrip(obj):
    enc = trusk.Encoder()
    codes, _ = enc.encode(obj)
    return enc.decode(codes)


def peak_memory_of_a():
    code = f"""
import numpy as np, trusk

def rss(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

x = np.random.default_rng(0).normal(size=({ROWS}, {COLS}))
enc = trusk.Encoder()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak to the current size
before = rss("VmRSS:")
codes, _ = enc.encode(x)
back = enc.decode(codes)
print((rss("VmHWM:") - before) / x.nbytes)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout)


def main():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(ROWS, COLS))
    df = pd.DataFrame(x, columns=[f"c{j}" for j in range(COLS)])
    cats = np.array([f"category-{k:02d}" for k in range(50)], dtype=object)
    mixed = pd.DataFrame(x[:, :8], columns=[f"f{j}" for j in range(8)])
    mixed["t0"] = cats[rng.integers(0, 50, ROWS)]
    mixed["t1"] = cats[rng.integers(0, 50, ROWS)]

    def frame_copy(frame):
        return pd.DataFrame(frame.to_numpy(copy=True), columns=frame.columns)

    rows = [
        ("(a) array 1e6 x 10", best_of(lambda: roundtrip(x)),
         best_of(lambda: (np.array(x, copy=True), np.array(x, copy=True))), 1.5),
        ("(b) DataFrame 1e6 x 10", best_of(lambda: roundtrip(df)),
         best_of(lambda: (frame_copy(df), frame_copy(df))), 2.0),
        ("(c) DataFrame 8 float + 2 text columns", best_of(lambda: roundtrip(mixed), 3),
         best_of(lambda: (frame_copy(mixed), frame_copy(mixed), pd.factorize(mixed["t0"]),
                          pd.factorize(mixed["t1"])), 3), 3.0),
    ]
    print(f"threads: OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}, cpus={os.cpu_count()}")
    report(rows)
    print(f"(a) peak memory beyond the input: {peak_memory_of_a():.2f} x the table's size")


if __name__ == "__main__":
    main()
