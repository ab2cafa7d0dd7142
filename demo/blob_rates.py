"""How many cells BLOB really removes: blobs are built independently and may overlap,
so the share of cells that go missing is below the rate asked for. Prints the
measured table that the guide shows (docs/guide.md); the test of the guide checks
that the two agree.

    python demo/blob_rates.py
"""

import numpy as np

import velmora

SHAPES = [(100, 10), (1000, 20)]
RATES = [0.05, 0.1, 0.2, 0.4]
BLOBS = [1, 3, 10]
SEEDS = range(20)


def measured():
    """One row per (shape, n_blobs, rate): the mean and lowest share of cells that
    went missing over the seeds."""
    rows = []
    for shape in SHAPES:
        table = np.random.default_rng(0).normal(size=shape)
        for n_blobs in BLOBS:
            for rate in RATES:
                shares = [np.isnan(velmora.MNAR(mode="BLOB", n_blobs=n_blobs, random_seed=seed)(table, rate)).mean()
                          for seed in SEEDS]
                rows.append((shape, n_blobs, rate, float(np.mean(shares)), float(np.min(shares))))
    return rows


def markdown(rows):
    lines = ["| table | n_blobs | rate asked | missing (mean of 20 seeds) | missing (lowest) |",
             "|---|---:|---:|---:|---:|"]
    for (r, c), n_blobs, rate, mean, low in rows:
        lines.append(f"| {r} x {c} | {n_blobs} | {rate:g} | {mean:.3f} | {low:.3f} |")
    return "\n".join(lines)


if __name__ == "__main__":
    print(markdown(measured()))
