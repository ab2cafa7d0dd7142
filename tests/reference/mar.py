"""A literal, slow reference of one MAR call on a numeric matrix: the rate cap and its
warning, the cell and target counts, the column order, the correlation and predictor
choice, and the iteration loop that rescans every pair's rows in every iteration.

An iteration that removes nothing ends the call with the iteration-limit error; in GM
mode the samples of the remaining iterations up to 500000 are drawn first (and a NaN
among the first `per` samples of one of them is the "Sample is nan" fault), so the
generator ends where a loop of 500001 iterations would leave it. Those draws are slow
here: with `stall_draws=False` a GM call that stalls raises `Stalled` instead.

Written for reading: the extension's results are compared with it cell for cell.
"""

import math

from reference.common import MISSING, RATE_WARNING, CallError, Fault, Stalled, capped_rate, ceil_u32, ieee_div, replaces
from reference.rng import get_distribution, get_samples

ITERATION_LIMIT = 500000
LIMIT_MESSAGE = "After 500000 iterations the desired amount of missing_rate has not been reached stopping now!"


class IterationLimit(CallError):
    def __init__(self):
        super().__init__("RuntimeError", LIMIT_MESSAGE)


def pearson(m, a, b):
    """Two-pass: the means, then the centred sums, each summed in row order. NaN when a
    column is constant (all values equal, -0.0 equal to 0.0)."""
    rows = len(m)
    if any(all(m[r][c] == m[0][c] for r in range(rows)) for c in (a, b)):
        return math.nan
    sa = 0.0
    for r in range(rows):
        sa += m[r][a]
    sb = 0.0
    for r in range(rows):
        sb += m[r][b]
    ma, mb = sa / rows, sb / rows
    saa = sbb = sab = 0.0
    for r in range(rows):
        saa += (m[r][a] - ma) * (m[r][a] - ma)
    for r in range(rows):
        sbb += (m[r][b] - mb) * (m[r][b] - mb)
    for r in range(rows):
        sab += (m[r][a] - ma) * (m[r][b] - mb)
    return ieee_div(sab, math.sqrt(saa) * math.sqrt(sbb))


def drop_cols(m, target, predictor, sample, mode):
    if math.isnan(sample):
        raise Fault("Sample is nan")
    best = None
    for r in range(len(m)):
        if math.isnan(m[r][target]):
            continue
        if best is None or replaces(mode, m[best][predictor], m[r][predictor], sample):
            best = r
    return None if best is None else (best, target)


def mar(matrix, rate, rng, mode="GM", mean=0.5, var=0.0, cap=0.8, cols=None, stall_draws=True):
    """One call on `matrix` (a list of rows or a 2-d float array; `cols` gives the width of a
    table without rows). Returns (holed list of rows, warnings); raises Fault or
    IterationLimit (or Stalled, see above). `rng` (reference.rng.Rng) advances as the call
    draws."""
    m = [[float(v) for v in row] for row in (matrix.tolist() if hasattr(matrix, "tolist") else matrix)]
    rows = len(m)
    if cols is None:
        cols = len(m[0]) if rows else (matrix.shape[1] if hasattr(matrix, "shape") else 0)
    warnings = []

    rate = capped_rate(rate, cap, cols, warnings)
    total = ceil_u32(float(rows * cols) * rate)
    n = ceil_u32(ieee_div(float(cols) * rate, cap))

    order = list(range(cols))
    rng.permute(order)
    if n > cols:
        raise Fault("mid > len")
    targets, candidates = order[:n], order[n:]

    if rows == 0 or cols == 0:
        raise Fault("Failed to calculate pearson_correlation")
    pairs = []
    for t in targets:
        best, predictor = 0.0, 0
        for c in candidates:
            a = abs(pearson(m, t, c))
            if a > best:
                best, predictor = a, c
        pairs.append((t, predictor))

    distributions = None
    if mode == "GM":
        try:
            distributions = get_distribution(mean, var, [[row[c] for row in m] for c in range(cols)])
        except IndexError as e:
            raise Fault(str(e)) from None
    if total == 0:
        return m, warnings

    removed = 0
    i = 0
    while True:
        per = min(n, total - removed)
        samples = get_samples(targets, distributions, rng) if mode == "GM" else [0.0] * n
        mask = []
        for k in range(per):
            t, p = pairs[k]
            cell = drop_cols(m, t, p, samples[k], mode)
            if cell is not None:
                mask.append(cell)
        for r, c in mask:
            m[r][c] = MISSING
        removed += len(mask)
        if removed >= total:
            return m, warnings
        if not mask:
            if mode == "GM":
                if not stall_draws:
                    raise Stalled()
                for _ in range(i + 1, ITERATION_LIMIT + 1):
                    samples = get_samples(targets, distributions, rng)
                    if any(math.isnan(s) for s in samples[:per]):
                        raise Fault("Sample is nan")
            raise IterationLimit()
        i += 1
