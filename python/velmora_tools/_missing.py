"""Which cells of a table are missing, the share per column, and a picture of both.

Missing means what a user of velmora and pandas meets: NaN, None, pandas' NA and
NaT, and the texts "nan", "NaN" and "<NA>" (velmora reads these three as missing
and writes "NaN" into the text columns of an array result); in polars and Arrow
tables also null. The definition lives with the table kinds (_kinds), which the
mechanisms read too.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from velmora_tools._kinds import TableView, frame_view

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd
    from matplotlib.figure import Figure

    # polars and pyarrow tables are taken too; their types are not named here, so
    # that neither is needed to type-check a caller's code.
    Table = npt.NDArray[Any] | pd.DataFrame | Any


def missing_mask(table: Table) -> npt.NDArray[np.bool_]:
    """A boolean array of the table's shape, True where a cell is missing.

    `table` is a two-dimensional numpy array, a pandas or polars DataFrame, or a
    pyarrow Table or RecordBatch. Raises ValueError for an array that is not
    two-dimensional and TypeError for other kinds of objects.
    """
    return _view(table).missing()


def _view(table: Table) -> TableView:
    view = frame_view(table)
    if view is None:
        raise TypeError("expected a numpy.ndarray, a pandas or polars DataFrame or a pyarrow Table, "
                        f"got {type(table).__name__}")
    return view


def missing_share(table: Table) -> npt.NDArray[np.float64]:
    """The share of missing cells in each column (NaN for a table without rows)."""
    mask = missing_mask(table)
    if mask.shape[0] == 0:
        return np.full(mask.shape[1], np.nan)
    return mask.mean(axis=0, dtype=np.float64)


def _column_names(table: Table, width: int = 12) -> list[str]:
    names = [str(c) for c in _view(table).labels]
    return [n if len(n) <= width else n[: width - 1] + "…" for n in names]


def plot_missing(table: Table, title: str | None = None) -> Figure:
    """Draws the missing cells of a table (black, one pixel row per table row) above
    the share of missing cells per column, and returns the matplotlib Figure
    (save it with `figure.savefig(path)`). Drawn without pyplot: no window opens.

    Needs matplotlib; raises ImportError saying so when it is not installed.
    """
    try:
        from matplotlib.figure import Figure
    except ImportError as e:
        raise ImportError("plot_missing needs matplotlib (pip install matplotlib)") from e
    mask = missing_mask(table)
    rows, cols = mask.shape
    share = missing_share(table)
    figure = Figure(figsize=(max(4.0, 1.0 + 0.42 * cols), 5.5), layout="constrained")
    cells, bars = figure.subplots(2, 1, sharex=True, height_ratios=[4, 1.3])
    cells.imshow(mask, aspect="auto", interpolation="nearest", cmap="Greys", vmin=0, vmax=1,
                 extent=(-0.5, cols - 0.5, rows - 0.5, -0.5))
    cells.set_ylabel("row")
    overall = float(mask.mean()) if mask.size else 0.0
    cells.set_title(title if title is not None else f"{overall:.3f} of all cells missing")
    bars.bar(range(cols), np.nan_to_num(share), color="0.25")
    bars.set_ylim(0, max(0.05, float(np.nanmax(share, initial=0.0)) * 1.15))
    bars.set_ylabel("share")
    bars.set_xticks(range(cols))
    bars.set_xticklabels(_column_names(table), rotation=90, fontsize=7)
    return figure
