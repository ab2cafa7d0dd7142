"""A literal, slow reference of the companion package's MCAR, written from the user
guide's text: cell, row and row-order keys read from the ChaCha12 stream of the seed,
exact counts from the rate's shortest decimal, and the four forms (exact or
Bernoulli, by cells or by rows). Tables come in as a bool matrix of the cells that
are missing already; results go out as a bool matrix of the new holes. The native
code is compared with this module cell by cell.
"""

import math
from fractions import Fraction

import numpy as np

from reference.rng import chacha12_block, pcg32_key

CELLS, ROWS, ROW_ORDER = 0, 1, 2  # the regions of the stream


def key(seed, region, p):
    """key_region(p): the 64-bit value at word pair m = region * 2^59 + p, low word first."""
    m = region * 2**59 + p
    block = chacha12_block(pcg32_key(seed), m // 8)
    w = 2 * (m % 8)
    return block[w] | (block[w + 1] << 32)


def keys(seed, region, first, count):
    """key_region(first ... first + count - 1) as a list, from the block function run
    over an array of block numbers (the same words as `key`, in one go)."""
    if count == 0:
        return []
    m0 = region * 2**59 + first
    blocks = np.arange(m0 // 8, (m0 + count - 1) // 8 + 1, dtype=np.uint64)
    words = chacha12_block(pcg32_key(seed), blocks)
    out = []
    for m in range(m0, m0 + count):
        b = m // 8 - m0 // 8
        w = 2 * (m % 8)
        out.append(int(words[w][b]) | (int(words[w + 1][b]) << 32))
    return out


def uniform(k):
    return (k >> 11) * 2.0**-53


def count(rate, n):
    """ceil(d(rate) * n), d(rate) the exact value of the rate's shortest decimal."""
    return math.ceil(Fraction(repr(float(rate))) * n)


def exact_cells(missing, positions, seed, counts=None, total=None):
    """The first k observed cells of each group by (key, position): one group per chosen
    column with `counts`, one group of all chosen columns with `total`."""
    rows, width = missing.shape
    k0 = keys(seed, CELLS, 0, rows * width)
    groups = [[j] for j in positions] if counts is not None else [list(positions)]
    wanted = counts if counts is not None else [total]
    holes = np.zeros(missing.shape, dtype=bool)
    for columns, k in zip(groups, wanted):
        cells = [(k0[i * width + j], i * width + j) for j in columns for i in range(rows) if not missing[i, j]]
        if k > len(cells):
            raise ValueError(f"asked for {k} holes among {len(cells)} observed cells")
        for _, p in sorted(cells)[:k]:
            holes[p // width, p % width] = True
    return holes


def bernoulli_cells(missing, positions, seed, rates):
    rows, width = missing.shape
    k0 = keys(seed, CELLS, 0, rows * width)
    holes = np.zeros(missing.shape, dtype=bool)
    for j, r in zip(positions, rates):
        for i in range(rows):
            if not missing[i, j] and uniform(k0[i * width + j]) < r:
                holes[i, j] = True
    return holes


def _eligible_rows(missing, positions):
    return [i for i in range(missing.shape[0]) if any(not missing[i, j] for j in positions)]


def _row_cells(missing, positions, chosen):
    holes = np.zeros(missing.shape, dtype=bool)
    for i in chosen:
        for j in positions:
            holes[i, j] = not missing[i, j]
    return holes


def exact_rows(missing, positions, seed, k):
    eligible = _eligible_rows(missing, positions)
    if k > len(eligible):
        raise ValueError(f"asked for {k} rows among {len(eligible)} eligible rows")
    k1 = keys(seed, ROWS, 0, missing.shape[0])
    chosen = [i for _, i in sorted((k1[i], i) for i in eligible)[:k]]
    return _row_cells(missing, positions, chosen)


def bernoulli_rows(missing, positions, seed, rate):
    k1 = keys(seed, ROWS, 0, missing.shape[0])
    chosen = [i for i in _eligible_rows(missing, positions) if uniform(k1[i]) < rate]
    return _row_cells(missing, positions, chosen)


def row_order(seed, rows):
    """The random row order of ties="random": rows by (key_2(i), i)."""
    k2 = keys(seed, ROW_ORDER, 0, rows)
    return [i for _, i in sorted((k2[i], i) for i in range(rows))]
