"""Missing rates as users give them: one share for the chosen cells, a share per
column (a mapping column -> share, or one share per chosen column), and the exact
number of cells a share asks for.

A share is read as the shortest decimal that stands for the float (as Python prints
it), so 0.1 of 30 cells is exactly 3, not the 4 that ceil(0.1 * 30) gives in binary
floating point.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

import numpy as np


def share(value: Any, name: str = "missing_rate") -> float:
    """The share as a float in [0, 1]; TypeError for non-numbers, ValueError outside."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number between 0 and 1, not {type(value).__name__}")
    r = float(value)
    if not 0.0 <= r <= 1.0:  # NaN too
        hint = f" (did you mean {r / 100!r}?)" if 1.0 < r <= 100.0 else ""
        raise ValueError(f"{name} must be between 0 and 1, got {value!r}{hint}")
    return r


def count(rate: float, cells: int) -> int:
    """ceil(d * cells) in exact arithmetic, d the value of the rate's shortest decimal."""
    return math.ceil(Fraction(repr(float(rate))) * cells)


@dataclass(frozen=True)
class Rates:
    """`table`: one share for all chosen cells; else `per_column`: one per chosen
    column, with `columns` their labels when the rates came as a mapping."""

    table: float | None = None
    per_column: tuple[float, ...] | None = None
    columns: tuple[Any, ...] | None = None


def rates_of(missing_rate: Any) -> Rates:
    if isinstance(missing_rate, Mapping):
        if not missing_rate:
            raise ValueError("missing_rate is an empty mapping; give a share for at least one column")
        return Rates(per_column=tuple(share(v, f"missing_rate[{k!r}]") for k, v in missing_rate.items()),
                     columns=tuple(missing_rate))
    if isinstance(missing_rate, np.ndarray) and missing_rate.ndim == 1 or (
            isinstance(missing_rate, Sequence) and not isinstance(missing_rate, (str, bytes))):
        values = list(missing_rate)
        if not values:
            raise ValueError("missing_rate is empty; give one share per chosen column")
        return Rates(per_column=tuple(share(v, f"missing_rate[{i}]") for i, v in enumerate(values)))
    if isinstance(missing_rate, np.ndarray) and missing_rate.ndim == 0:
        missing_rate = missing_rate.item()
    return Rates(table=share(missing_rate))
