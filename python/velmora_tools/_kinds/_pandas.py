"""pandas DataFrames: the result keeps the index, the column labels (any hashable,
a MultiIndex, repeated labels), the column order, the frame's class and its attrs.

A hole is pandas' own missing value for the column, as `Series.mask` gives it:
float columns stay as they are (NaN); numpy int and uint become float64 and numpy
bool becomes object; nullable dtypes (Int*, UInt*, Float*, boolean, string,
ArrowDtype) keep their dtype with pd.NA; the default str dtype, category (same
categories), datetime (tz-aware too), timedelta and period keep theirs with their
missing value; object columns get np.nan. Columns without a hole are shared with
the input where copy-on-write makes that safe (pandas 3, or the option in pandas 2).
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from velmora_tools._kinds._base import TableView, engine_labels
from velmora_tools._kinds._cells import MARKERS, hole_rows, some

if TYPE_CHECKING:
    import numpy.typing as npt

    from velmora_tools._kinds._base import Source


def _copy_on_write() -> bool:
    if int(pd.__version__.partition(".")[0]) >= 3:
        return True  # always on; asking for the option warns
    return pd.get_option("mode.copy_on_write") is True


def column_mask(column: pd.Series[Any]) -> npt.NDArray[np.bool_]:
    """True where a cell of the column is missing."""
    mask: npt.NDArray[np.bool_] = column.isna().to_numpy(dtype=bool)
    if column.dtype.kind == "O":  # object, text and categorical columns
        mask = mask | column.isin(MARKERS).to_numpy(dtype=bool)
    return mask


def holed_column(column: pd.Series[Any], holes: npt.NDArray[np.bool_]) -> pd.Series[Any]:
    """The column with its missing value at the holes, by pandas' rules."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "fiu":
        # What `mask` gives (floats kept, integers as float64), by a copy and a
        # scatter rather than a `where` over every cell.
        values = column.to_numpy(dtype=dtype if dtype.kind == "f" else np.float64, copy=True)
        values[np.flatnonzero(holes)] = np.nan
        return pd.Series(values, index=column.index, name=column.name, copy=False)
    return column.mask(holes)


class PandasView(TableView):
    """A pandas DataFrame (or a subclass of it)."""

    _noun = "DataFrame"
    kind = "pandas"

    def __init__(self, frame: Any) -> None:
        self.table: pd.DataFrame = frame
        self.rows, self.width = frame.shape
        self.labels: pd.Index = frame.columns

    def _locate(self, label: Any) -> list[int] | None:
        try:
            at = self.table.columns.get_loc(label)
        except (KeyError, TypeError, ValueError, pd.errors.InvalidIndexError):
            return None
        if isinstance(at, slice):
            found = list(range(self.width))[at]
        elif isinstance(at, np.ndarray):
            found = np.flatnonzero(at).tolist()  # a label that several columns carry
        else:
            found = [int(at)]
        return found or None

    def source(self, j: int) -> Source:
        column = self.table.iloc[:, j]
        if isinstance(column.dtype, np.dtype):
            if column.dtype == np.float64:
                return column.to_numpy()  # the frame's own cells
            if column.dtype.kind in "biu":
                return None
        return some(column_mask(column))

    def with_holes(self, bits: npt.NDArray[np.uint8], positions: Sequence[int]) -> pd.DataFrame:
        holes = hole_rows(bits, positions, self.rows, self.width)
        out = self.table.copy(deep=not _copy_on_write())
        for g, j in enumerate(positions):
            if holes[g].any():
                # A Series of the frame's index goes in as it is (the stubs leave it out).
                out.isetitem(j, holed_column(self.table.iloc[:, j], holes[g]))  # type: ignore[arg-type]
        return out

    def engine_table(self, positions: Sequence[int]) -> pd.DataFrame:
        return pd.DataFrame(self.table.iloc[:, list(positions)]).set_axis(engine_labels(len(positions)), axis=1)
