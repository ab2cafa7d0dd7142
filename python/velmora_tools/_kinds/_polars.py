"""polars DataFrames: holes are nulls and every column keeps its dtype (floats get
null, not NaN). A new column shares its values with the input's and only gets a
new validity bitmap; columns without a hole are the input's own.

Missing in polars: null, NaN in float columns, and the texts "nan", "NaN" and
"<NA>" in String, Categorical and Enum columns.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import polars as pl

from velmora_tools._kinds._base import TableView, engine_labels
from velmora_tools._kinds._cells import MARKERS, hole_rows, some

if TYPE_CHECKING:
    import numpy.typing as npt

    from velmora_tools._kinds._base import Source


def _is_text(dtype: Any) -> bool:
    return dtype in (pl.String, pl.Categorical) or isinstance(dtype, pl.Enum)


def column_mask(column: pl.Series) -> npt.NDArray[np.bool_]:
    """True where a cell of the column is missing."""
    mask = column.is_null()
    if column.dtype.is_float():
        mask = mask | column.is_nan()
    elif _is_text(column.dtype):
        mask = mask | column.cast(pl.String).is_in(MARKERS)
    # A null on either side is a null cell, which the first mask holds already.
    return mask.fill_null(True).to_numpy()


class PolarsView(TableView):
    """A polars DataFrame."""

    _noun = "polars DataFrame"
    kind = "polars"

    def __init__(self, frame: Any) -> None:
        self.table: pl.DataFrame = frame
        self.rows, self.width = frame.shape
        self.labels: list[str] = frame.columns
        self._names = {name: j for j, name in enumerate(self.labels)}

    def _locate(self, label: Any) -> list[int] | None:
        j = self._names.get(label) if isinstance(label, str) else None
        return None if j is None else [j]

    def source(self, j: int) -> Source:
        column = self.table.to_series(j)
        if column.dtype == pl.Float64 and column.null_count() == 0:
            return column.to_numpy()  # the frame's own values where it is one chunk
        if column.null_count() == 0 and not (column.dtype.is_float() or _is_text(column.dtype)):
            return None
        return some(column_mask(column))

    def with_holes(self, bits: npt.NDArray[np.uint8], positions: Sequence[int]) -> pl.DataFrame:
        holes = hole_rows(bits, positions, self.rows, self.width)
        holed = []
        for g, j in enumerate(positions):
            if holes[g].any():
                column = self.table.to_series(j)
                # `when` without `otherwise` leaves the rest null: the values stay, the
                # validity changes (and no second categorical is merged in).
                new = pl.select(pl.when(pl.Series(~holes[g])).then(column)).to_series()
                holed.append(new.alias(column.name))
        return self.table.with_columns(holed)

    def engine_table(self, positions: Sequence[int]) -> Any:
        chosen = self.table.select([self.labels[j] for j in positions])
        try:
            return chosen.to_pandas().set_axis(engine_labels(len(positions)), axis=1)
        except ImportError as e:
            raise ImportError("MAR and MNAR read a polars DataFrame through pandas and pyarrow "
                              "(pip install pandas pyarrow)") from e
