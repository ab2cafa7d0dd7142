"""The table layer of velmora_tools on each kind of table, against a copy of the
same cells measured in the same run: what a mechanism costs beyond drawing its
holes is reading each column's missingness (`source`) and making the new table
(`with_holes`).

1,000,000 x 10 float64, 20% of the cells made holes, as a numpy array, a pandas,
a polars DataFrame and a pyarrow Table; the baseline is np.array(x, copy=True).
An MCAR call on polars or Arrow is to stay within 1.5x of the same call on numpy
(whose cost is about a copy plus the draws), so their layer's share is to be a
small part of a copy (goal 0.5: half a copy). Also: Arrow input in ten chunks
(whose float columns cannot be handed over without a pass over them), and Arrow
arrays at offset 3 (whose hole bits are shifted into place). The numpy case is the
Python stand-in for the native fill_holes (goal 2.5 until that is in).

    python bench/kinds.py
"""

import os
import sys

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa

sys.path.insert(0, os.path.dirname(__file__))
from common import best_of, report  # noqa: E402

from velmora_tools._kinds import table_view  # noqa: E402

ROWS, COLS, RATE = 1_000_000, 10, 0.2


def layer(table, bits):
    view = table_view(table)
    positions = view.positions(None)
    for j in positions:
        view.source(j)
    return view.with_holes(bits, positions)


def main():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(ROWS, COLS))
    bits = np.packbits(rng.random((COLS, ROWS)) < RATE, axis=1, bitorder="little")
    names = [f"c{j}" for j in range(COLS)]
    frame = pd.DataFrame(x, columns=names)
    arrow = pa.table({name: x[:, j].copy() for j, name in enumerate(names)})
    # The same cells at offset 3 of arrays 3 rows longer.
    longer = np.concatenate([x[:3], x])
    sliced = pa.table({name: pa.array(longer[:, j]).slice(3) for j, name in enumerate(names)})
    tables = [
        ("numpy array (stand-in for the native fill)", x, 2.5),
        ("pandas DataFrame", frame, 2.0),
        ("polars DataFrame", pl.from_arrow(arrow), 0.5),
        ("pyarrow Table", arrow, 0.5),
        ("pyarrow Table, 10 chunks a column", pa.Table.from_batches(arrow.to_batches(max_chunksize=ROWS // 10)), 1.0),
        ("pyarrow Table at offset 3", sliced, 0.5),
    ]
    base = best_of(lambda: np.array(x, copy=True), 7)
    rows = [(name, best_of(lambda: layer(table, bits), 7), base, goal) for name, table, goal in tables]
    print(f"source + with_holes, {ROWS:,} x {COLS} float64, rate {RATE}; baseline np.array(x, copy=True)")
    report(rows, goal_label="goal (ratio)")


if __name__ == "__main__":
    main()
