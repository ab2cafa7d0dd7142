"""MCAR against the literal reference written from the user guide's text: random small
tables (ties, NaN, -0.0, infinities, text columns with missing markers) of every
kind, every form (exact or Bernoulli, by cells or rows, one rate or a share per
column, chosen columns); and large tables that reach the parallel paths, the same
bits at 1, 2 and 3 threads."""

import hashlib
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from reference import mcar as reference
from velmora_tools import ampute

NUMBERS = [0.0, -0.0, 1.0, 1.0, 2.5, -3.0, float("inf"), float("-inf"), float("nan")]
TEXTS = ["a", "b", "b", "nan", "NaN", "<NA>", None, "zz"]
MARKERS = ("nan", "NaN", "<NA>")


def is_missing(cell):
    if cell is None:
        return True
    if isinstance(cell, str):
        return cell in MARKERS
    return cell != cell


@st.composite
def tables(draw):
    rows = draw(st.integers(1, 12))
    width = draw(st.integers(1, 5))
    text = [draw(st.booleans()) for _ in range(width)]
    columns = [[draw(st.sampled_from(TEXTS if t else NUMBERS)) for _ in range(rows)] for t in text]
    return columns, text


@st.composite
def options(draw, width):
    chosen = draw(st.lists(st.integers(0, width - 1), min_size=1, max_size=width, unique=True))
    form = draw(st.sampled_from(["table", "columns", "rows"]))
    exact = draw(st.booleans())
    rate = draw(st.sampled_from([0.0, 0.1, 0.25, 1 / 3, 0.5, 0.9, 1.0]))
    if form == "columns":
        return {"missing_rate": [draw(st.sampled_from([0.0, 0.2, 0.5, 1.0])) for _ in chosen], "columns": chosen,
                "exact": exact}
    return {"missing_rate": rate, "columns": chosen, "exact": exact, "by": "rows" if form == "rows" else "cells"}


def expected(missing, opts, seed):
    rows = missing.shape[0]
    positions, rate, exact = opts["columns"], opts["missing_rate"], opts["exact"]
    if opts.get("by") == "rows":
        if exact:
            return reference.exact_rows(missing, positions, seed, reference.count(rate, rows))
        return reference.bernoulli_rows(missing, positions, seed, rate)
    if isinstance(rate, list):
        if exact:
            return reference.exact_cells(missing, positions, seed, counts=[reference.count(r, rows) for r in rate])
        return reference.bernoulli_cells(missing, positions, seed, rate)
    if exact:
        return reference.exact_cells(missing, positions, seed, total=reference.count(rate, rows * len(positions)))
    return reference.bernoulli_cells(missing, positions, seed, [rate] * len(positions))


def kinds(columns, text):
    names = [f"c{j}" for j in range(len(columns))]
    frame = pd.DataFrame({n: pd.Series(c, dtype=object if t else float) for n, c, t in zip(names, columns, text)})
    yield "pandas", frame, names
    array = np.array(columns, dtype=object).T if any(text) else np.array(columns, dtype=float).T
    yield "numpy", array, None
    try:
        import polars as pl
        import pyarrow as pa
    except ImportError:
        return
    yield "polars", pl.DataFrame({n: pl.Series(n, c, dtype=pl.String if t else pl.Float64)
                                  for n, c, t in zip(names, columns, text)}), names
    yield "arrow", pa.table({n: pa.array(c, type=pa.string() if t else pa.float64())
                             for n, c, t in zip(names, columns, text)}), names


@settings(max_examples=150, deadline=None)
@given(data=st.data(), seed=st.integers(0, 2**64 - 1))
def test_every_kind_matches_the_reference(data, seed):
    columns, text = data.draw(tables())
    missing = np.array([[is_missing(c) for c in column] for column in columns]).T
    opts = data.draw(options(len(columns)))
    try:
        want = expected(missing, opts, seed)
    except ValueError:
        want = None  # more holes asked than there are observed cells
    for kind, table, names in kinds(columns, text):
        given_opts = dict(opts)
        if names is not None:
            given_opts["columns"] = [names[j] for j in opts["columns"]]
        if want is None:
            with pytest.raises(ValueError):
                ampute(table, random_state=seed, **given_opts)
            continue
        _, mask = ampute(table, random_state=seed, return_mask=True, **given_opts)
        assert np.array_equal(mask, want), kind


LARGE = """
import hashlib, sys
import numpy as np
from velmora_tools import ampute
x = np.random.default_rng(5).normal(size=(300_000, 7))
x[::11, 2] = np.nan
x[:50_000, 5] = np.nan
for options in ({}, {"exact": False}, {"by": "rows"}, {"missing_rate": [0.1, 0.5, 0.2, 0.0, 0.3, 0.7, 0.05]},
                {"columns": [6, 2, 3]}):
    options = {"missing_rate": 0.2, **options}
    out, mask = ampute(x, random_state=123, return_mask=True, **options)
    f = x.astype(np.float32)
    out32 = ampute(f, random_state=123, **options)
    assert np.array_equal(np.isnan(out32), np.isnan(out))
    print(hashlib.sha256(np.packbits(mask).tobytes() + out.tobytes()).hexdigest())
"""


def large_digests(threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_WAIT_POLICY="active")
    done = subprocess.run([sys.executable, "-c", LARGE], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_large_tables_give_the_same_bits_on_any_thread_count():
    one = large_digests(1)
    assert len(one) == 5
    assert large_digests(2) == one and large_digests(3) == one


def test_a_large_table_matches_the_reference():
    """Large enough to reach the parallel paths, small enough for the reference."""
    x = np.random.default_rng(9).normal(size=(40_000, 3))
    x[::5, 1] = np.nan
    missing = np.isnan(x)
    mask = ampute(x, 0.3, random_state=99, return_mask=True)[1]
    assert np.array_equal(mask, reference.exact_cells(missing, [0, 1, 2], 99, total=reference.count(0.3, x.size)))
    mask = ampute(x, [0.2, 0.6, 0.1], random_state=99, return_mask=True)[1]
    counts = [reference.count(r, 40_000) for r in (0.2, 0.6, 0.1)]
    assert np.array_equal(mask, reference.exact_cells(missing, [0, 1, 2], 99, counts=counts))
