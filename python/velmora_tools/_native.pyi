"""MCAR's native passes for velmora_tools (private: velmora_tools.ampute calls them).

A source is the missingness of one chosen column: a 1-D array of `rows` rows, float64
of any stride (NaN is missing), bool or uint8 (nonzero is missing), or None (nothing
missing). Bits are a uint8 array of shape (len(sources), ceil(rows / 8)): row i of
chosen column g is bit i & 7 of byte [g, i >> 3], padding bits 0.
"""

from collections.abc import Sequence
from typing import TypeAlias, TypeVar

import numpy as np
import numpy.typing as npt

_Source: TypeAlias = npt.NDArray[np.float64] | npt.NDArray[np.bool_] | npt.NDArray[np.uint8] | None
_Bits: TypeAlias = npt.NDArray[np.uint8]
_Float = TypeVar("_Float", np.float64, np.float32)

def keys(seed: int, region: int, first: int, count: int) -> npt.NDArray[np.uint64]: ...
def observed(sources: Sequence[_Source], rows: int) -> list[int]: ...
def cell_holes(
    sources: Sequence[_Source],
    positions: Sequence[int] | npt.NDArray[np.integer],
    width: int,
    rows: int,
    seed: int,
    *,
    counts: Sequence[int] | npt.NDArray[np.integer] | None = None,
    total: int | None = None,
    rates: Sequence[float] | npt.NDArray[np.floating] | None = None,
) -> _Bits: ...
def row_holes(
    sources: Sequence[_Source], rows: int, seed: int, *, count: int | None = None, rate: float | None = None
) -> _Bits: ...
def fill_holes(
    table: np.ndarray[tuple[int, int], np.dtype[_Float]], bits: _Bits, positions: Sequence[int] | npt.NDArray[np.integer]
) -> np.ndarray[tuple[int, int], np.dtype[_Float]]: ...
