"""Which cells of a table are missing, the share per column, and a picture of both.

Missing means what a user of velmora and pandas meets: NaN, None, pandas' NA and
NaT, and the texts "nan", "NaN" and "<NA>" (velmora reads these three as missing
and writes "NaN" into the text columns of an array result).
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd
    from matplotlib.figure import Figure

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


def _array_mask(values: npt.NDArray[Any]) -> npt.NDArray[np.bool_]:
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


def missing_mask(table: npt.NDArray[Any] | pd.DataFrame) -> npt.NDArray[np.bool_]:
    """A boolean array of the table's shape, True where a cell is missing.

    `table` is a two-dimensional numpy array or a pandas DataFrame. Raises
    ValueError for an array that is not two-dimensional and TypeError for other
    kinds of objects.
    """
    if isinstance(table, np.ndarray):
        if table.ndim != 2:
            raise ValueError(f"expected a two-dimensional table, got an array of {table.ndim} dimensions")
        return _array_mask(table)
    if type(table).__module__.partition(".")[0] == "pandas" and hasattr(table, "isna") and table.ndim == 2:
        mask = table.isna().to_numpy(dtype=bool)
        for j, dtype in enumerate(table.dtypes):
            if dtype.kind == "O":  # object, text and categorical columns
                mask[:, j] |= table.iloc[:, j].isin(MARKERS).to_numpy(dtype=bool)
        return mask
    raise TypeError(f"expected a numpy.ndarray or a pandas.DataFrame, got {type(table).__name__}")


def missing_share(table: npt.NDArray[Any] | pd.DataFrame) -> npt.NDArray[np.float64]:
    """The share of missing cells in each column (NaN for a table without rows)."""
    mask = missing_mask(table)
    if mask.shape[0] == 0:
        return np.full(mask.shape[1], np.nan)
    return mask.mean(axis=0, dtype=np.float64)


def _column_names(table: npt.NDArray[Any] | pd.DataFrame, width: int = 12) -> list[str]:
    columns = getattr(table, "columns", None)
    names = [str(c) for c in columns] if columns is not None else [str(j) for j in range(table.shape[1])]
    return [n if len(n) <= width else n[: width - 1] + "…" for n in names]


def plot_missing(table: npt.NDArray[Any] | pd.DataFrame, title: str | None = None) -> Figure:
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
