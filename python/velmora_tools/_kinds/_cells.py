"""What a missing cell is, for every kind of table, and the hole bits that the
mechanisms hand over.

Missing means what a user of velmora and pandas meets: NaN, None, pandas' NA and
NaT, and the texts "nan", "NaN" and "<NA>" (velmora reads these three as missing
and writes "NaN" into the text columns of an array result); in polars and Arrow
also null. The array form here is the definition for numpy tables and for the
numpy-typed cells of the other kinds.

Hole bits: a uint8 array with a row per chosen column and ceil(rows / 8) bytes, row
i of chosen column g at bit (i & 7) of byte [g, i >> 3], least significant first
(the Arrow validity layout, so that an Arrow or polars column takes them as they are).
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    import numpy.typing as npt

MARKERS = ("nan", "NaN", "<NA>")


def _is_missing(cell: object) -> bool:
    if cell is None:
        return True
    if isinstance(cell, str):
        return cell in MARKERS
    if isinstance(cell, (float, np.floating)):
        return math.isnan(cell)
    if isinstance(cell, np.datetime64):
        return bool(np.isnat(cell))
    # pandas' NA and NaT, known by name so that pandas need not be imported
    return type(cell).__name__ in ("NAType", "NaTType")


_missing_cells = np.frompyfunc(_is_missing, 1, 1)


def array_mask(values: npt.NDArray[Any]) -> npt.NDArray[np.bool_]:
    """True where a cell of a numpy array (any shape) is missing."""
    kind = values.dtype.kind
    if kind in "fc":
        return np.isnan(values)
    if kind in "biu":
        return np.zeros(values.shape, dtype=bool)
    if kind in "US":
        markers = [m.encode() for m in MARKERS] if kind == "S" else list(MARKERS)
        return np.isin(values, markers)
    if kind in "mM":
        return np.isnat(values)
    return np.asarray(_missing_cells(values), dtype=bool).reshape(values.shape)


def some(mask: npt.NDArray[np.bool_]) -> npt.NDArray[np.bool_] | None:
    """The mask, or None when it marks nothing (a column with nothing missing)."""
    return mask if mask.any() else None


def hole_rows(bits: object, positions: Sequence[int], rows: int, width: int) -> npt.NDArray[np.bool_]:
    """The hole bits as booleans, a row of `rows` per chosen column. Raises
    ValueError when the bits or positions do not fit the table (a caller's fault:
    the mechanisms make them from the same view)."""
    check_bits(bits, positions, rows, width)
    assert isinstance(bits, np.ndarray)
    return np.unpackbits(bits, axis=1, count=rows, bitorder="little").view(np.bool_)


def check_bits(bits: object, positions: Sequence[int], rows: int, width: int) -> None:
    """Raises ValueError unless bits is a uint8 array of (len(positions),
    ceil(rows / 8)) and positions are distinct column positions of the table."""
    shape = (len(positions), (rows + 7) // 8)
    if not isinstance(bits, np.ndarray) or bits.dtype != np.uint8 or bits.shape != shape:
        got = f"{bits.dtype} array of {bits.shape}" if isinstance(bits, np.ndarray) else type(bits).__name__
        raise ValueError(f"hole bits must be a uint8 array of shape {shape}, got a {got}")
    if len(set(positions)) != len(positions) or not all(0 <= p < width for p in positions):
        raise ValueError(f"positions must be distinct columns in 0 ... {width - 1}, got {list(positions)}")
