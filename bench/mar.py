"""MAR calls against a floor measured in the same run on the same data: a copy of the
array plus a stable argsort of every column (what any exact method must at least do:
read the table, order the predictor values, write a new table).

    python bench/mar.py          prints one line per case: seconds, floor, ratio
"""

import numpy as np

import velmora
from common import best_of


def floor_of(x, repeat):
    return best_of(lambda: (np.array(x, copy=True), np.argsort(x, axis=0, kind="stable")), repeat)


def main():
    gen = np.random.default_rng(12345)
    big = gen.normal(size=(1_000_000, 10))
    small = gen.normal(size=(100_000, 10))
    small[gen.integers(0, 100_000, size=10), np.arange(10)] = np.nan  # one NaN per column

    cases = [
        ("MAX 1,000,000 x 10, rate 0.3", big, dict(mode="MAX")),
        ("MIN 1,000,000 x 10, rate 0.3", big, dict(mode="MIN")),
        ("GM var 0.1, 1,000,000 x 10, rate 0.3", big, dict(mode="GM", variance=0.1)),
        # Every column holds a NaN, so no correlation is a number and column 0 predicts
        # every target (and may be one). GM ends at once with "Sample is nan" here: a
        # NaN in a target column makes its scale NaN; MAX and MIN run the whole loop.
        ("GM var 0.1, 100,000 x 10 with NaN, rate 0.3", small, dict(mode="GM", variance=0.1)),
        ("MAX 100,000 x 10 with NaN, rate 0.3", small, dict(mode="MAX")),
        ("MIN 100,000 x 10 with NaN, rate 0.3", small, dict(mode="MIN")),
    ]
    floors = {id(big): floor_of(big, 3), id(small): floor_of(small, 5)}
    worst = 0.0
    for name, x, kwargs in cases:
        def call():
            try:
                velmora.MAR(random_seed=7, **kwargs)(x, 0.3)
            except BaseException as e:  # a NaN sample is a valid outcome for the NaN table
                if type(e).__name__ != "InternalFault":
                    raise
        seconds = best_of(call, 3)
        ratio = seconds / floors[id(x)]
        worst = max(worst, ratio)
        print(f"{name:45s} {seconds:8.3f} s  floor {floors[id(x)]:7.3f} s  ratio {ratio:5.2f}")
    print(f"worst ratio {worst:.2f} (goal: within 3)")


if __name__ == "__main__":
    main()
