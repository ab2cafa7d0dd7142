"""A literal, slow reference of MCAR as the user guide states it: keys read at their
places of the ChaCha12 stream, exact selections as sorts of (key, position) pairs,
Bernoulli draws as comparisons of each key's uniform draw with a rate.

A table here is given by its missingness: `missing[g][i]` says whether row i of chosen
column g is missing, `positions[g]` is that column's index in a table `width` wide.
Each function returns the holes the same way, `holes[g][i]`.
"""

import numpy as np

from .rng import chacha12_block, keystream, pcg32_key

CELLS, ROWS, ROW_ORDER = 0, 1, 2
REGION_POSITIONS = 1 << 59


def key(seed, region, p):
    """key_q(p) = w_(2m) + 2^32 * w_(2m+1), m = q * 2^59 + p, from the one block holding it."""
    m = region * REGION_POSITIONS + p
    block = chacha12_block(pcg32_key(seed), (2 * m) // 16)
    low, high = block[(2 * m) % 16], block[(2 * m + 1) % 16]
    return (high << 32) | low


def keys(seed, region, first, count):
    """The keys at positions first ... first + count - 1, through the keystream shortcut."""
    words = keystream(pcg32_key(seed), 2 * (region * REGION_POSITIONS + first), 2 * count).astype(np.uint64)
    return words[0::2] | (words[1::2] << np.uint64(32))


def uniform(k):
    return (int(k) >> 11) * 2.0**-53


def _cell_keys(seed, width, rows):
    """Every key of the table's cells, as a list of ints (row-major positions)."""
    return [int(k) for k in keys(seed, CELLS, 0, rows * width)] if rows * width else []


def no_holes(missing):
    return [[False] * len(column) for column in missing]


def exact_cells(missing, positions, width, seed, counts=None, total=None):
    """counts[g] holes among the observed cells of chosen column g, or `total` among all
    chosen columns together: those of lowest (key, position)."""
    rows = len(missing[0]) if missing else 0
    all_keys = _cell_keys(seed, width, rows)
    holes = no_holes(missing)
    groups = [[g] for g in range(len(missing))] if counts is not None else [list(range(len(missing)))]
    wanted = counts if counts is not None else [total]
    for group, k in zip(groups, wanted):
        cells = []
        for g in group:
            for i in range(rows):
                if not missing[g][i]:
                    p = i * width + positions[g]
                    cells.append((all_keys[p], p, g, i))
        if k > len(cells):
            raise ValueError(f"{k} cells asked of {len(cells)} observed cells")
        for _, _, g, i in sorted(cells)[:k]:
            holes[g][i] = True
    return holes


def bernoulli_cells(missing, positions, width, seed, rates):
    rows = len(missing[0]) if missing else 0
    all_keys = _cell_keys(seed, width, rows)
    return [[not missing[g][i] and uniform(all_keys[i * width + positions[g]]) < rates[g] for i in range(rows)]
            for g in range(len(missing))]


def eligible_rows(missing, rows):
    return [i for i in range(rows) if any(not column[i] for column in missing)]


def _rows_holes(missing, chosen):
    holes = no_holes(missing)
    for i in chosen:
        for g, column in enumerate(missing):
            holes[g][i] = not column[i]
    return holes


def exact_rows(missing, rows, seed, count):
    """The `count` eligible rows of lowest (row key, row) lose their observed cells."""
    row_keys = [int(k) for k in keys(seed, ROWS, 0, rows)] if rows else []
    order = sorted((row_keys[i], i) for i in eligible_rows(missing, rows))
    if count > len(order):
        raise ValueError(f"{count} rows asked of {len(order)} eligible rows")
    return _rows_holes(missing, [i for _, i in order[:count]])


def bernoulli_rows(missing, rows, seed, rate):
    row_keys = [int(k) for k in keys(seed, ROWS, 0, rows)] if rows else []
    return _rows_holes(missing, [i for i in eligible_rows(missing, rows) if uniform(row_keys[i]) < rate])


def pack(holes, rows):
    """Holes as the native module's bits: shape (groups, ceil(rows / 8)), least
    significant bit first, padding 0."""
    table = np.array(holes, dtype=bool).reshape(len(holes), rows)
    return np.packbits(table, axis=1, bitorder="little")
