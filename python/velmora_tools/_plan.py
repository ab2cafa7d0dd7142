"""One amputation, configured: the mechanism (MCAR natively; velmora's MAR and MNAR),
its rates and controls, checked once; then, for a table and a seed, the new holes as
bits per chosen column (`Plan.holes`), which the table layer writes into a table of
the input's kind.

Hole bits: a uint8 array of shape (chosen columns, ceil(rows / 8)); row i of chosen
column g is bit (i & 7) of byte [g, i >> 3], least significant bit first.
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass, field
from typing import Any

import numpy as np

import trusk
import velmora
from velmora_tools import _native
from velmora_tools._rates import Rates, count, rates_of, share
from velmora_tools._warn import WarningsAtCaller

MECHANISMS = ("MCAR", "MAR", "MNAR")
_MODE_PARAMETERS = {"gm": ("mean", "variance"), "block": ("block_size",), "blob": ("n_blobs",)}
_ENGINE_PARAMETERS = ("mean", "variance", "block_size", "n_blobs")
_MNAR_ONLY = ("block_size", "n_blobs")
_ROW_ORDER = 2  # the stream region of the random row order


def _choice(value: Any, name: str, allowed: tuple[str, ...]) -> str:
    if not isinstance(value, str) or value.lower() not in allowed:
        listed = ", ".join(repr(a) for a in allowed)
        raise ValueError(f"{name} must be one of {listed}, not {value!r}")
    return value.lower()


@dataclass(frozen=True)
class Plan:
    mechanism: str
    rates: Rates
    columns: tuple[Any, ...] | None = None
    exact: bool = True
    by: str = "cells"
    ties: str = "first"
    cap: float | None = None
    mode: str | None = None
    params: dict[str, Any] = field(default_factory=dict)

    @classmethod
    def of(cls, missing_rate: Any, mechanism: Any = "MCAR", *, mode: Any = None, columns: Any = None,
           exact: Any = True, by: Any = "cells", ties: Any = "first", max_missing_per_column: Any = None,
           quiet: bool = False, **params: Any) -> Plan:
        """Checks a configuration as `ampute` takes it; raises ValueError or TypeError.
        The generators' warnings about unused mode parameters come here, unless quiet."""
        if not isinstance(mechanism, str) or mechanism.upper() not in MECHANISMS:
            raise ValueError(f"mechanism must be 'MCAR', 'MAR' or 'MNAR', not {mechanism!r}")
        mechanism = mechanism.upper()
        rates = rates_of(missing_rate)
        if not isinstance(exact, (bool, np.bool_)):
            raise TypeError(f"exact must be True or False, not {exact!r}")
        by = _choice(by, "by", ("cells", "rows"))
        ties = _choice(ties, "ties", ("first", "random"))
        given = {name: value for name, value in params.items() if value is not None}
        if columns is not None:
            if rates.columns is not None:
                raise ValueError("give the columns either as the keys of missing_rate or as columns=, not both")
            columns = (columns,) if isinstance(columns, (str, bytes, int, np.integer)) else tuple(columns)
        cap = max_missing_per_column  # the generators check their own
        if mechanism == "MCAR" and cap is not None:
            cap = share(cap, "max_missing_per_column")
        if mechanism == "MCAR":
            if mode is not None or given:
                named = ", ".join(["mode"] * (mode is not None) + sorted(given))
                raise ValueError(f"{named}: MAR and MNAR parameters; MCAR takes none of them")
            if by == "rows" and rates.per_column is not None:
                raise ValueError("by='rows' takes one missing_rate (the share of rows), not a share per column")
            asked = rates.per_column if rates.per_column is not None else (rates.table or 0.0,)
            if cap is not None and max(asked) > cap:
                raise ValueError(f"a missing_rate of {max(asked)!r} is above max_missing_per_column={cap!r}")
        else:
            if rates.per_column is not None:
                raise ValueError(f"a share per column needs mechanism='MCAR'; {mechanism} takes one missing_rate "
                                 "for the chosen cells")
            if by != "cells" or not exact:
                raise ValueError("by='rows' and exact=False are MCAR options; MAR and MNAR always remove "
                                 "exactly the asked number of cells")
            if mechanism == "MAR" and any(name in given for name in _MNAR_ONLY):
                raise ValueError("block_size and n_blobs are MNAR parameters; MAR does not take them")
        plan = cls(mechanism, rates, columns, bool(exact), by, ties, cap, mode, given)
        if mechanism != "MCAR":
            with warnings.catch_warnings() if quiet else WarningsAtCaller():
                if quiet:
                    warnings.simplefilter("ignore")
                plan.generator(0, only_used=False)  # mode errors (and warnings) here
        return plan

    # ------------------------------------------------------------------ the engine
    def generator(self, seed: int, only_used: bool = True) -> velmora.MAR | velmora.MNAR:
        given = self.params
        mode = "GM" if self.mode is None else self.mode
        if only_used:  # the others were warned about when the plan was made
            used = _MODE_PARAMETERS.get(str(mode).lower(), ())
            given = {name: value for name, value in given.items() if name in used}
        if self.cap is not None:
            given = {**given, "max_missing_per_column": self.cap}
        cls: Any = velmora.MAR if self.mechanism == "MAR" else velmora.MNAR
        generator: velmora.MAR | velmora.MNAR = cls(mode=mode, random_seed=seed, **given)
        return generator

    # ------------------------------------------------------------------ holes
    def holes(self, view: Any, seed: int) -> tuple[np.ndarray, list[int]]:
        """The new holes of this plan in `view` with `seed`, and the chosen columns."""
        positions = self.chosen(view)
        if self.mechanism == "MCAR":
            return self._mcar(view, positions, seed), positions
        return self._engine(view, positions, seed), positions

    def chosen(self, view: Any) -> list[int]:
        """The positions of the chosen columns in `view`; ValueError when they do not fit."""
        positions: list[int] = view.positions(self.rates.columns if self.rates.columns is not None else self.columns)
        if self.rates.per_column is not None and len(self.rates.per_column) != len(positions):
            raise ValueError(f"missing_rate has {len(self.rates.per_column)} shares for {len(positions)} chosen "
                             "columns; give one per column")
        return positions

    def _mcar(self, view: Any, positions: list[int], seed: int) -> np.ndarray:
        rows = view.rows
        sources = [view.source(j) for j in positions]
        observed = _native.observed(sources, rows)
        labels = [view.labels[j] for j in positions]
        if self.by == "rows":
            assert self.rates.table is not None
            if not self.exact:
                return _native.row_holes(sources, rows, seed, rate=self.rates.table)
            k = count(self.rates.table, rows)
            _check_any_observed(k, sum(observed))
            return _native.row_holes(sources, rows, seed, count=k)
        if self.rates.per_column is not None:
            if not self.exact:
                return _native.cell_holes(sources, positions, view.width, rows, seed, rates=list(self.rates.per_column))
            counts = [count(r, rows) for r in self.rates.per_column]
            _check_any_observed(sum(counts), sum(observed))
            for label, k, n, r in zip(labels, counts, observed, self.rates.per_column):
                if k > n:
                    raise ValueError(f"column {label!r} has {n} observed cells of {rows}; a share of {r!r} asks "
                                     f"for {k} new holes")
            return _native.cell_holes(sources, positions, view.width, rows, seed, counts=counts)
        rate = self.rates.table
        assert rate is not None
        if not self.exact:
            return _native.cell_holes(sources, positions, view.width, rows, seed, rates=[rate] * len(positions))
        total = count(rate, rows * len(positions))
        _check_any_observed(total, sum(observed))
        if total > sum(observed):
            raise ValueError(f"the chosen columns have {sum(observed)} observed cells of {rows * len(positions)}; "
                             f"a missing_rate of {rate!r} asks for {total} new holes")
        return _native.cell_holes(sources, positions, view.width, rows, seed, total=total)

    def _engine(self, view: Any, positions: list[int], seed: int) -> np.ndarray:
        table = view.engine_table(positions)
        rows = view.rows
        rate = self.rates.table
        assert rate is not None
        if rate > 0 and view.missing()[:, positions].all():
            _check_any_observed(1, 0)
        order = None
        if self.ties == "random":
            order = np.argsort(_native.keys(seed, _ROW_ORDER, 0, rows), kind="stable")
            table = table.iloc[order].reset_index(drop=True) if hasattr(table, "iloc") else table[order]
        # The holes are read off the encoded table, whose numbers are what the generator
        # sees: NaN after the call and not before is a new hole.
        codes, _ = trusk.Encoder().encode(table)
        with WarningsAtCaller():
            holed = self.generator(seed)(codes, rate)
        new = np.isnan(np.asarray(holed, dtype=np.float64)) & ~np.isnan(np.asarray(codes, dtype=np.float64))
        if order is not None:
            restored = np.empty_like(new)
            restored[order] = new
            new = restored
        return np.packbits(np.ascontiguousarray(new.T), axis=1, bitorder="little")


def _check_any_observed(asked: int, observed: int) -> None:
    if asked > 0 and observed == 0:
        raise ValueError("every chosen cell is missing already: there is nothing to remove; choose other columns")


def mask_of(bits: np.ndarray, positions: list[int], rows: int, width: int) -> np.ndarray:
    """The (rows, width) bool mask of the new holes."""
    mask = np.zeros((rows, width), dtype=bool)
    if positions:
        mask[:, positions] = np.unpackbits(bits, axis=1, count=rows, bitorder="little").astype(bool).T
    return mask
