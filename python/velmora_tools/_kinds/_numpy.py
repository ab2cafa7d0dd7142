"""numpy tables: a two-dimensional array, or anything np.asarray reads as one.

A result is always a new C-ordered array. Floating and complex arrays keep their
dtype and get NaN; integers and booleans become float64 with NaN; datetime64 and
timedelta64 keep their dtype and get NaT; object arrays and texts (U, S) become
object arrays with np.nan at the holes.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from velmora_tools._kinds._base import TableView, shown
from velmora_tools._kinds._cells import array_mask, check_bits, some

if TYPE_CHECKING:
    import numpy.typing as npt

    from velmora_tools._kinds._base import Source


def fill_holes(table: npt.NDArray[Any], bits: npt.NDArray[np.uint8], positions: Sequence[int]) -> npt.NDArray[Any]:
    """A C-ordered copy of a float32 or float64 table (any strides) with NaN at the
    holes, made in one parallel pass (copy and holes together)."""
    check_bits(bits, positions, *table.shape)
    from velmora_tools import _native

    out: npt.NDArray[Any] = _native.fill_holes(table, bits, list(positions))
    return out


def _punch(out: npt.NDArray[Any], bits: npt.NDArray[np.uint8], positions: Sequence[int], value: Any) -> None:
    # The bits laid out as the table's rows (a byte row per 8 table rows, unpacked
    # along it), so that the cells are written in memory order.
    rows, width = out.shape
    by_row = np.zeros((bits.shape[1], width), dtype=np.uint8)
    by_row[:, list(positions)] = bits.T
    cells = np.unpackbits(by_row, axis=0, count=rows, bitorder="little").view(np.bool_)
    out.reshape(-1)[np.flatnonzero(cells)] = value


def _result_dtype(dtype: np.dtype[Any]) -> np.dtype[Any]:
    if dtype.kind in "fcmM":
        return dtype
    if dtype.kind in "biu":
        return np.dtype(np.float64)
    return np.dtype(object)


def _owned_by_numpy(array: npt.NDArray[Any]) -> bool:
    """Whether the chain of bases ends in an array that owns its memory."""
    while not array.flags.owndata:
        base = array.base
        if not isinstance(base, np.ndarray):
            return False
        array = base
    return True


class NumpyView(TableView):
    """A two-dimensional numpy array (already checked by table_view)."""

    kind = "numpy"

    def __init__(self, table: npt.NDArray[Any]) -> None:
        # The native passes read the cells in place, so memory that numpy does not own
        # (a memmap that another process may truncate, a buffer another thread may
        # write) is copied first, as velmora's generators do.
        self.table = table if _owned_by_numpy(table) else np.array(table, copy=True)
        self.rows, self.width = table.shape
        self.labels: range = range(self.width)

    def _locate(self, label: Any) -> list[int] | None:
        if isinstance(label, (int, np.integer)) and not isinstance(label, (bool, np.bool_)):
            if -self.width <= label < self.width:
                return [int(label) % self.width]
        return None

    def _unknown(self, labels: list[Any]) -> str:
        return (f"columns {shown(labels)} are not in this array: an array's columns are integer indices "
                f"in -{self.width} ... {self.width - 1}")

    def source(self, j: int) -> Source:
        column = self.table[:, j]
        if column.dtype == np.float64:
            return column
        if column.dtype.kind in "biu":
            return None
        return some(array_mask(column))

    def missing(self) -> npt.NDArray[np.bool_]:
        return array_mask(self.table)

    def with_holes(self, bits: npt.NDArray[np.uint8], positions: Sequence[int]) -> npt.NDArray[Any]:
        if self.table.dtype in (np.float32, np.float64):
            return fill_holes(self.table, bits, positions)
        check_bits(bits, positions, self.rows, self.width)
        dtype = _result_dtype(self.table.dtype)
        out = np.array(self.table, dtype=dtype, order="C", copy=True)
        _punch(out, bits, positions, np.array("NaT", dtype=dtype) if dtype.kind in "mM" else np.nan)
        return out

    def engine_table(self, positions: Sequence[int]) -> npt.NDArray[Any]:
        table = self.table[:, list(positions)]
        return table.astype(np.float64, copy=False) if table.dtype.kind in "biuf" else table
