"""A literal, slow reference of one MNAR call on a float64 matrix.

Every step is done the plain way: each value pass rescans its chosen columns row by
row, a candidate block is tested against the whole protected list and each of its
cells, and a blob searches its square rings cell by cell. The extension is compared
with this module bit for bit on many small tables.

`mnar_call(matrix, rate, mode, cap, rng)` returns (new matrix, warning texts); it
raises `Fault(message)` where the extension raises InternalFault, `CallError(kind,
message)` where it raises ValueError or RuntimeError, and `Stalled` when a blob has
drawn `blob_idle_limit` times in a row without growing (such cases are left out of
comparisons: the extension keeps drawing up to its own, much higher limit).

Modes are tuples: ("GM", mean, var), ("MAX",), ("MIN",), ("BLOCK", max_width,
max_height), ("BLOB", n_blobs).
"""

import math

import numpy as np

from .common import MISSING, RATE_WARNING, CallError, Fault, Stalled, capped_rate, ceil_u32, replaces, to_u32
from .rng import Rng, gauss_sample, get_distribution

MASK32 = 0xFFFFFFFF


def uniform_index(rng, n):
    try:
        return rng.uniform_index(n)
    except ValueError as e:
        raise Fault(str(e)) from None


class Call:
    def __init__(self, m, rng, mode, blob_idle_limit, passes):
        self.m = m
        self.passes = passes
        self.rows, self.cols = m.shape
        self.rng = rng
        self.mode = mode
        self.blob_idle_limit = blob_idle_limit

    def cell(self, r, c):
        return float(self.m[r, c])

    def remove(self, mask):
        if self.passes is not None:
            self.passes.append(list(mask))
        for r, c in mask:
            self.m[r, c] = MISSING
        return len(mask)

    def fix(self):
        if self.mode[0] == "BLOCK":
            return [uniform_index(self.rng, self.cols)] * self.rows
        return [uniform_index(self.rng, self.cols) for _ in range(self.rows)]

    def observed(self):
        return sum(
            1
            for r in range(self.rows)
            for c in range(self.cols)
            if not math.isnan(self.cell(r, c)) and self.prot[r] != c
        )

    # ------------------------------------------------------------ value passes

    def drop_cols(self, columns, samples):
        mask = []
        for c, s in zip(columns, samples):
            if math.isnan(s):
                raise Fault("Sample is nan")
            best = None
            for r in range(self.rows):
                v = self.cell(r, c)
                if math.isnan(v) or self.prot[r] == c:
                    continue
                if best is None or replaces(self.mode[0], self.cell(best, c), v, s):
                    best = r
            if best is not None:
                mask.append((best, c))
        return mask

    def value_passes(self, n, distributions):
        dropped = 0
        while dropped < n:
            rem = n - dropped
            if rem < self.cols:
                columns = list(range(rem))
                for e in range(rem, self.cols):
                    j = self.rng.uniform_index(e + 1)
                    if j < rem:
                        columns[j] = e
            else:
                columns = list(range(self.cols))
            if self.mode[0] == "GM":
                samples = [gauss_sample(self.rng, *distributions[c]) for c in columns]
            else:
                samples = [0.0] * len(columns)
            dropped += self.remove(self.drop_cols(columns, samples))

    # ------------------------------------------------------------ blocks

    def block_pass(self, rem):
        _, max_width, max_height = self.mode
        width_cap = to_u32(float(self.cols) * max_width)
        height_cap = to_u32(float(self.rows) * max_height)
        while True:
            height_cap = (height_cap - 1) & MASK32
            while True:
                x0 = self.rng.uniform_index(self.cols)
                y0 = self.rng.uniform_index(self.rows)
                bw = min(self.cols - x0, width_cap) or 1
                w = 1 + self.rng.uniform_index(bw)
                bh = min(self.rows - y0, height_cap) or 1
                h = 1 + self.rng.uniform_index(bh)
                if w * h <= rem:
                    break
            rejected = any(y0 <= r < y0 + h and x0 <= self.prot[r] < x0 + w for r in range(self.rows))
            rejected = rejected or any(math.isnan(self.cell(y0 + i // w, x0 + i % w)) for i in range(w * h))
            if not rejected:
                return [(y0 + i // w, x0 + i % w) for i in range(w * h)]
            width_cap = (width_cap - 1) & MASK32

    # ------------------------------------------------------------ blobs

    def ring_search(self, row, col, taken):
        for d in range(self.cols):
            r_lo, r_hi = max(row - d, 0), min(row + d, self.rows - 1)
            c_lo, c_hi = max(col - d, 0), min(col + d, self.cols - 1)
            for r in range(r_lo, r_hi + 1):
                if r in (r_lo, r_hi):
                    visit = range(c_lo, c_hi + 1)
                else:
                    visit = [c_lo] if c_lo == c_hi else [c_lo, c_hi]
                for c in visit:
                    if self.prot[r] == c:
                        continue
                    if (r, c) not in taken:
                        return (r, c)
        return None

    def build_blob(self, centre_col, centre_row, size, seed):
        g = Rng.from_seed(seed)
        col_mean, col_scale = float(centre_col), 0.05 * float(self.cols)
        row_mean, row_scale = float(centre_row), 0.25 * float(self.rows)
        taken = set()
        idle = 0
        while len(taken) < size:
            col = min(to_u32(gauss_sample(g, col_mean, col_scale)), self.cols - 1)
            row = min(to_u32(gauss_sample(g, row_mean, row_scale)), self.rows - 1)
            before = len(taken)
            if self.prot[row] != col and not math.isnan(self.cell(row, col)):
                if (row, col) not in taken:
                    taken.add((row, col))
                else:
                    found = self.ring_search(row, col, taken)
                    if found is not None:
                        taken.add(found)
            idle = idle + 1 if len(taken) == before else 0
            if idle == self.blob_idle_limit:
                raise Stalled()
        return taken

    def blob_pass(self, rem):
        n_blobs = self.mode[1]
        left = rem
        blobs = []
        for i in range(n_blobs):
            cc = self.rng.uniform_index(self.cols)
            cr = self.rng.uniform_index(self.rows)
            size = left if i == n_blobs - 1 else self.rng.uniform_inclusive(max(left, 1))
            left = 0 if size > left else left - size
            blobs.append((cc, cr, size, self.rng.next_u64()))
        reachable = self.rows * (self.cols - 1)
        for cc, cr, size, seed in blobs:
            if size > reachable:
                raise CallError(
                    "RuntimeError",
                    f"BLOB pattern: a blob of {size} cells cannot be built; at most {reachable} "
                    "unprotected cells can be reached",
                )
        mask = []
        for blob in blobs:
            mask.extend(sorted(self.build_blob(*blob)))
        return mask

    def pattern_passes(self, n):
        if n == 0:
            return
        if self.mode[0] == "BLOB":
            if self.mode[1] == 0:
                raise CallError("ValueError", f"A BLOB generator with no blobs cannot make cells missing ({n} cells asked)")
        else:
            self.check_count(n)
        dropped = 0
        while dropped < n:
            rem = n - dropped
            mask = self.block_pass(rem) if self.mode[0] == "BLOCK" else self.blob_pass(rem)
            dropped += self.remove(mask)

    def check_count(self, n):
        available = self.observed()
        if n > available:
            raise CallError(
                "RuntimeError",
                f"Cannot make {n} cells missing: only {available} cells are observed and not protected",
            )


def mnar_call(matrix, rate, mode, cap, rng, blob_idle_limit=20000, passes=None):
    """`passes`, when a list, receives the cell list of every pass in order."""
    m = np.array(matrix, dtype=np.float64, copy=True)
    rows, cols = m.shape
    warned = []
    rate = capped_rate(float(rate), cap, cols, warned)
    n = ceil_u32(float((rows * cols) & MASK32) * rate)
    call = Call(m, rng, mode, blob_idle_limit, passes)
    distributions = None
    if mode[0] == "GM":
        try:
            distributions = get_distribution(mode[1], mode[2], [[float(v) for v in m[:, c]] for c in range(cols)])
        except IndexError as e:
            raise Fault(str(e)) from None
    call.prot = call.fix()
    if mode[0] in ("BLOCK", "BLOB"):
        call.pattern_passes(n)
    elif n > 0:
        call.check_count(n)
        call.value_passes(n, distributions)
    return m, warned
