"""What every kind of table shows the mechanisms: its shape and labels, the choice
of columns by label or index, each column's missingness, and the table rebuilt
with new holes. One subclass per kind (numpy, pandas, polars, Arrow) fills in how.
"""

from __future__ import annotations

from collections.abc import Hashable, Iterable, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    import numpy.typing as npt

    Source = npt.NDArray[np.float64] | npt.NDArray[np.bool_] | None

_SHOWN = 8  # labels named in a message before "..."


def shown(labels: Sequence[Any]) -> str:
    """A few labels for a message."""
    head = ", ".join(repr(label) for label in labels[:_SHOWN])
    return f"[{head}, ...] ({len(labels)} columns)" if len(labels) > _SHOWN else f"[{head}]"


class TableView:
    """A table as the mechanisms see it. Subclasses set `kind`, `rows`, `width` and
    `labels`, and define `_locate`, `source`, `with_holes` and `engine_table`;
    `positions`, its messages and `missing` serve every kind that has no form of
    its own."""

    kind: str
    rows: int
    width: int
    labels: Iterable[Hashable]
    _noun = "table"  # what messages call the table

    # ------------------------------------------------------------------ columns
    def positions(self, columns: Any = None) -> list[int]:
        """The positions of the chosen columns, in the order given (None: all).
        Raises ValueError naming the columns that are unknown or chosen twice."""
        if columns is None:
            return list(range(self.width))
        wanted = self._as_list(columns)
        if not wanted:
            raise ValueError("columns is empty: choose at least one column, or pass None for all")
        chosen: dict[int, Any] = {}  # position -> the label that chose it, in order
        unknown, twice = [], []
        for label in wanted:
            at = self._locate(label)
            if at is None:
                unknown.append(label)
                continue
            if any(p in chosen for p in at) and label not in twice:
                twice.append(label)
            chosen.update((p, label) for p in at)
        if unknown:
            raise ValueError(self._unknown(unknown))
        if twice:
            raise ValueError(f"columns {shown(twice)} name columns chosen before them; name each column once")
        return list(chosen)

    def _as_list(self, columns: Any) -> list[Any]:
        # One label may stand alone: a text, a number, or a tuple that labels a column.
        if isinstance(columns, (str, bytes)) or not isinstance(columns, Iterable):
            return [columns]
        if isinstance(columns, tuple) and self._locate(columns) is not None:
            return [columns]
        return list(columns)

    def _locate(self, label: Any) -> list[int] | None:
        """The positions a label names (several for a label that several columns
        carry), or None when it names none."""
        raise NotImplementedError

    def _unknown(self, labels: list[Any]) -> str:
        """The message for labels that name no column."""
        names = list(self.labels)
        message = f"columns {shown(labels)} are not labels of this {self._noun}; its labels are {shown(names)}"
        if any(isinstance(label, (int, np.integer)) for label in labels) and all(isinstance(n, str) for n in names):
            message += f" (integers choose an array's columns; a {self._noun}'s are chosen by label)"
        return message

    # ------------------------------------------------------------------ cells
    def source(self, j: int) -> Source:
        """Column j's missingness for the native code: a float64 array (NaN =
        missing; the column itself where it is float64 with no other missing
        marker), a bool array (True = missing), or None when nothing is missing."""
        raise NotImplementedError

    def missing(self) -> npt.NDArray[np.bool_]:
        """A (rows, width) bool array, True at the cells missing now."""
        mask = np.zeros((self.rows, self.width), dtype=bool)
        for j in range(self.width):
            column = self.source(j)
            if column is not None:
                mask[:, j] = np.isnan(column) if column.dtype == np.float64 else column
        return mask

    def with_holes(self, bits: npt.NDArray[np.uint8], positions: Sequence[int]) -> Any:
        """A new table of the input's kind with the holes the bits give in the
        chosen columns (hole bits as in _cells). The input is never changed."""
        raise NotImplementedError

    def engine_table(self, positions: Sequence[int]) -> Any:
        """The chosen columns as velmora.MAR and MNAR read them: a 2-D array or a
        pandas DataFrame with the labels "0", "1", ..."""
        raise NotImplementedError


def engine_labels(width: int) -> list[str]:
    """The labels of an engine table: "0", "1", ..., so that any labels work."""
    return [str(g) for g in range(width)]
