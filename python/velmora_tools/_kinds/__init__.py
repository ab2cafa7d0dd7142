"""The tables the companion package takes and gives back: numpy arrays (and
anything np.asarray reads as a two-dimensional table), pandas DataFrames, polars
DataFrames and pyarrow Tables or RecordBatches.

`table_view(X)` shows a table to the mechanisms in one form whatever its kind
(`TableView`: shape, labels, the choice of columns, each column's missingness, the
table rebuilt with new holes in the input's kind). pandas, polars and pyarrow are
imported only when such a table is passed: a DataFrame of a package means that
package is loaded, so a look in sys.modules tells the kind.
"""

from __future__ import annotations

import sys
from collections.abc import Mapping
from typing import Any

import numpy as np

from velmora_tools._kinds._base import TableView

__all__ = ["TableView", "frame_view", "table_view"]


def _loaded(module: str, *names: str) -> tuple[type, ...]:
    package = sys.modules.get(module)
    return tuple(getattr(package, name) for name in names) if package is not None else ()


def frame_view(X: Any) -> TableView | None:
    """The view of a numpy array, a pandas or polars DataFrame or a pyarrow Table
    or RecordBatch, empty ones too; None for anything else. Raises ValueError for
    an array that is not two-dimensional and TypeError for a structured or masked
    array."""
    if isinstance(X, np.ndarray):
        if isinstance(X, np.ma.MaskedArray):
            raise TypeError("a masked array's mask would be lost: fill it first (X.filled(np.nan))")
        if X.ndim != 2:
            raise ValueError(f"expected a two-dimensional table, got an array of {X.ndim} dimensions")
        if X.dtype.kind == "V":
            raise TypeError("structured arrays are not supported; pass a DataFrame (pandas.DataFrame(X))")
        from velmora_tools._kinds._numpy import NumpyView

        return NumpyView(np.asarray(X))
    if isinstance(X, _loaded("pandas", "DataFrame")):
        from velmora_tools._kinds._pandas import PandasView

        return PandasView(X)
    if isinstance(X, _loaded("polars", "DataFrame")):
        from velmora_tools._kinds._polars import PolarsView

        return PolarsView(X)
    if isinstance(X, _loaded("pyarrow", "Table", "RecordBatch")):
        from velmora_tools._kinds._arrow import ArrowView

        return ArrowView(X)
    return None


def _refuse(X: Any) -> None:
    # Kinds that np.asarray would read into something that is not the table meant.
    one_column = _loaded("pandas", "Series", "Index") + _loaded("polars", "Series") + _loaded(
        "pyarrow", "Array", "ChunkedArray")
    if isinstance(X, one_column):
        raise TypeError(f"a {type(X).__module__.partition('.')[0]} {type(X).__name__} is one column; "
                        "pass a two-dimensional table (e.g. series.to_frame())")
    if isinstance(X, _loaded("polars", "LazyFrame")):
        raise TypeError("a polars LazyFrame holds no cells yet; pass X.collect()")
    if hasattr(X, "toarray") or hasattr(X, "to_dense") or hasattr(X, "todense"):
        raise TypeError("sparse input is not supported; pass a dense array or a DataFrame")
    if isinstance(X, (str, bytes, Mapping)):
        raise TypeError(f"a {type(X).__name__} is not a table; pass an array, a list of rows or a DataFrame")


def table_view(X: Any) -> TableView:
    """The view of a table of at least one row and one column: a numpy array, a
    pandas or polars DataFrame, a pyarrow Table or RecordBatch, or anything that
    np.asarray reads as a two-dimensional array (returned as numpy). Raises
    TypeError for other kinds (sparse matrices, Series, ...) and ValueError for
    tables that are not two-dimensional or are empty."""
    view = frame_view(X)
    if view is None:
        _refuse(X)
        try:
            table = np.asarray(X)
        except ValueError as e:  # rows of different lengths
            raise ValueError(f"cannot read the table as a two-dimensional array: {e}") from e
        view = frame_view(table)
        assert view is not None
    if view.rows == 0 or view.width == 0:
        raise ValueError(f"the table is empty ({view.rows} rows, {view.width} columns): "
                         "holes need at least one row and one column")
    return view
