"""MNAR calls against floors measured in the same run on the same data.

Value modes (MAX, MIN, GM with variance 0.1) at rate 0.5 on a 1,000,000 x 10 float64
array, against a copy of the array plus a stable argsort of every column (read the
table, order each column, write a new table). Patterns (BLOCK, BLOB) at rate 0.3 on a
2,000 x 2,000 array, against a copy plus one count of its NaN cells.

    python bench/mnar.py          prints one line per case: seconds, floor, ratio
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from common import best_of, report  # noqa: E402

import velmora  # noqa: E402


def main():
    gen = np.random.default_rng(2024)
    tall = gen.normal(size=(1_000_000, 10))
    square = gen.normal(size=(2_000, 2_000))

    value_floor = best_of(lambda: (np.array(tall, copy=True), np.argsort(tall, axis=0, kind="stable")), 3)
    pattern_floor = best_of(lambda: (np.array(square, copy=True), np.isnan(square).sum()), 7)

    cases = [
        ("MAX 1,000,000 x 10, rate 0.5", tall, 0.5, dict(mode="MAX"), value_floor, 3, 3),
        ("MIN 1,000,000 x 10, rate 0.5", tall, 0.5, dict(mode="MIN"), value_floor, 3, 3),
        ("GM var 0.1, 1,000,000 x 10, rate 0.5", tall, 0.5, dict(mode="GM", variance=0.1), value_floor, 3, 3),
        ("BLOCK 2,000 x 2,000, rate 0.3", square, 0.3, dict(mode="BLOCK"), pattern_floor, 5, 7),
        ("BLOB 2,000 x 2,000, rate 0.3", square, 0.3, dict(mode="BLOB"), pattern_floor, 5, 7),
    ]
    rows = []
    for name, x, rate, kwargs, floor, goal, repeat in cases:
        seconds = best_of(lambda: velmora.MNAR(random_seed=7, **kwargs)(x, rate), repeat)
        rows.append((name, seconds, floor, goal))
    report(rows)


if __name__ == "__main__":
    main()
