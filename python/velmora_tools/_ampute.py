"""`ampute`: the front door. One call punches holes into a table of any supported
kind (numpy array, pandas, polars or Arrow table) under MCAR, or velmora's MAR and
MNAR, and gives back a new table of the same kind (and, on request, the mask of the
new holes).
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal, TypedDict, TypeVar, Unpack, overload

import numpy as np

from velmora_tools._kinds import table_view
from velmora_tools._plan import Plan, mask_of
from velmora_tools._seeds import seed_of

if TYPE_CHECKING:
    from collections.abc import Mapping, Sequence

    import numpy.typing as npt
    import pandas as pd

    Rate = float | Sequence[float] | Mapping[Any, float] | npt.NDArray[np.floating[Any]]


def apply(plan: Plan, X: Any, seed: int, with_mask: bool = True) -> tuple[Any, npt.NDArray[np.bool_] | None]:
    """The holed table and the (rows, columns) mask of its new holes (None unless
    asked for: it costs a byte a cell)."""
    view = table_view(X)
    bits, positions = plan.holes(view, seed)
    out = view.with_holes(bits, positions)
    return out, mask_of(bits, positions, view.rows, view.width) if with_mask else None


_Table = TypeVar("_Table")


class _Options(TypedDict, total=False):
    """The keyword-only parameters of `ampute`, for its typed overloads."""

    columns: Any
    exact: bool
    by: Literal["cells", "rows"]
    mode: str | None
    mean: float | None
    variance: float | None
    block_size: tuple[float, float] | None
    n_blobs: int | None
    max_missing_per_column: float | None
    ties: Literal["first", "random"]
    random_state: int | np.random.RandomState | np.random.Generator | None


Mechanism = Literal["MCAR", "MAR", "MNAR"]


@overload
def ampute(X: pd.DataFrame, missing_rate: Rate = ..., mechanism: Mechanism = ..., *,
           return_mask: Literal[False] = ..., **options: Unpack[_Options]) -> pd.DataFrame: ...
@overload
def ampute(X: pd.DataFrame, missing_rate: Rate = ..., mechanism: Mechanism = ..., *,
           return_mask: Literal[True], **options: Unpack[_Options]) -> tuple[pd.DataFrame, npt.NDArray[np.bool_]]: ...
@overload
def ampute(X: npt.NDArray[Any], missing_rate: Rate = ..., mechanism: Mechanism = ..., *,
           return_mask: Literal[False] = ..., **options: Unpack[_Options]) -> npt.NDArray[Any]: ...
@overload
def ampute(X: npt.NDArray[Any], missing_rate: Rate = ..., mechanism: Mechanism = ..., *,
           return_mask: Literal[True], **options: Unpack[_Options]) -> tuple[npt.NDArray[Any], npt.NDArray[np.bool_]]: ...
@overload
def ampute(X: _Table, missing_rate: Rate = ..., mechanism: Mechanism = ..., *,
           return_mask: Literal[False] = ..., **options: Unpack[_Options]) -> _Table: ...
@overload
def ampute(X: _Table, missing_rate: Rate = ..., mechanism: Mechanism = ..., *,
           return_mask: Literal[True], **options: Unpack[_Options]) -> tuple[_Table, npt.NDArray[np.bool_]]: ...


def ampute(
    X: Any,
    missing_rate: Rate = 0.1,
    mechanism: Mechanism = "MCAR",
    *,
    columns: Any = None,
    exact: bool = True,
    by: Literal["cells", "rows"] = "cells",
    mode: str | None = None,
    mean: float | None = None,
    variance: float | None = None,
    block_size: tuple[float, float] | None = None,
    n_blobs: int | None = None,
    max_missing_per_column: float | None = None,
    ties: Literal["first", "random"] = "first",
    random_state: int | np.random.RandomState | np.random.Generator | None = None,
    return_mask: bool = False,
) -> Any:
    """A copy of X with holes, of X's kind.

    Parameters
    ----------
    X : numpy array, pandas DataFrame, polars DataFrame or pyarrow Table
        Two-dimensional, at least one row and one column. Never changed.
    missing_rate : float, sequence of floats or mapping column -> float
        The share of the chosen cells to make missing (0 ... 1). A mapping gives a
        share per column (its keys are the chosen columns); a sequence gives one per
        chosen column. Cells that are missing already are never chosen and do not
        count toward the holes: the new holes are ceil(rate * cells) of the observed
        cells (the rate read as the decimal it prints as).
    mechanism : "MCAR", "MAR" or "MNAR"
        "MCAR": every observed cell equally likely. "MAR" and "MNAR": velmora's
        generators with `mode` ("GM", "MAX", "MIN"; "BLOCK" and "BLOB" for MNAR),
        run on the chosen columns.
    columns : label, index or a list of them
        Only these columns get holes (labels for DataFrames, polars and Arrow tables;
        indices for arrays). Default: all.
    exact : bool
        MCAR: True removes exactly the asked number of cells; False removes each
        observed cell independently with probability `missing_rate` (Bernoulli).
    by : "cells" or "rows"
        MCAR: "rows" chooses ceil(rate * rows) rows (each with an observed chosen
        cell) and removes every observed chosen cell of them.
    mode, mean, variance, block_size, n_blobs
        MAR and MNAR parameters, as velmora.MAR and velmora.MNAR take them.
    max_missing_per_column : float, optional
        MAR and MNAR: their cap on the rate (default 0.8). MCAR: an asked share above
        it is a ValueError (default: no cap).
    ties : "first" or "random"
        MAR and MNAR order cells of equal value by row; "random" runs them on the rows
        in an order drawn from the seed (and puts the rows back), so ties fall at
        random. MCAR has no ties.
    random_state : None, int, numpy.random.RandomState or numpy.random.Generator
        An int is the seed: the same table gets the same holes on every call, on any
        thread count and machine, whatever the table's kind.
    return_mask : bool
        Also return the bool mask (rows x columns) of the new holes.
    """
    if not isinstance(return_mask, (bool, np.bool_)):
        raise TypeError(f"return_mask must be True or False, not {return_mask!r}")
    plan = Plan.of(missing_rate, mechanism, mode=mode, columns=columns, exact=exact, by=by, ties=ties,
                   max_missing_per_column=max_missing_per_column, mean=mean, variance=variance,
                   block_size=block_size, n_blobs=n_blobs)
    out, mask = apply(plan, X, seed_of(random_state), with_mask=bool(return_mask))
    return (out, mask) if return_mask else out
