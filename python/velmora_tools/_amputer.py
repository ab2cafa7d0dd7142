"""`Amputer`: `ampute` as a scikit-learn style transformer (MCAR, and velmora's MAR
and MNAR).

`fit` only checks the parameters and records the number and names of the columns;
`transform` punches holes as `ampute` with the transformer's parameters would,
`random_state` giving its seed. It follows scikit-learn's conventions
(`get_params`/`set_params`, `clone`, `set_output(transform="pandas")`, `Pipeline`,
`cross_validate`) and works without scikit-learn installed as well.
"""

from __future__ import annotations

import inspect
from typing import TYPE_CHECKING, Any, Literal, Self, overload

import numpy as np

from velmora_tools._ampute import apply
from velmora_tools._kinds import table_view
from velmora_tools._plan import Plan
from velmora_tools._seeds import check_random_state, seed_of

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd


class _Estimator:
    """What scikit-learn's base classes give an estimator, for use without them:
    parameters read from the constructor's signature, `set_params`, and
    `set_output(transform="pandas")`."""

    _output: str = "default"

    @classmethod
    def _param_names(cls) -> list[str]:
        signature = inspect.signature(cls.__init__)
        return sorted(p.name for p in signature.parameters.values() if p.name != "self")

    def get_params(self, deep: bool = True) -> dict[str, Any]:
        """The constructor's parameters and their values."""
        return {name: getattr(self, name) for name in self._param_names()}

    def set_params(self, **params: Any) -> Self:
        """Sets constructor parameters by name; returns the transformer."""
        valid = self._param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError(f"Invalid parameter {name!r} for estimator {type(self).__name__}. "
                                 f"Valid parameters are: {valid!r}.")
            setattr(self, name, value)
        return self

    def set_output(self, *, transform: Literal["default", "pandas"] | None = None) -> Self:
        """"pandas": `transform` returns a DataFrame for array input too (columns named
        by `get_feature_names_out`); "default": the input's kind; None: unchanged."""
        if transform is not None:
            if transform not in ("default", "pandas"):
                raise ValueError(f"output kind {transform!r} is not supported; use 'default' or 'pandas'")
            self._output = transform
        return self

    def _finish(self, out: Any, X: Any) -> Any:
        if self._output != "pandas" or not isinstance(out, np.ndarray):
            return out
        import pandas as pd

        names = self.get_feature_names_out()  # type: ignore[attr-defined]
        return pd.DataFrame(out, columns=names, index=getattr(X, "index", None))


def _sklearn_base() -> type:
    try:
        from sklearn.base import BaseEstimator, TransformerMixin  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except ImportError:
        return _Estimator

    class _SklearnEstimator(TransformerMixin, BaseEstimator):  # type: ignore[misc]
        # scikit-learn wraps `transform` for set_output itself.
        def _finish(self, out: Any, X: Any) -> Any:
            return out

        def __sklearn_tags__(self) -> Any:
            tags = super().__sklearn_tags__()
            tags.requires_fit = False
            tags.input_tags.allow_nan = True
            tags.input_tags.string = True
            return tags

    return _SklearnEstimator


if TYPE_CHECKING:
    _Base = _Estimator
else:
    _Base = _sklearn_base()


class Amputer(_Base):
    """Punches holes into tables: MCAR, or velmora's `MAR` and `MNAR`.

    Parameters
    ----------
    mechanism : "MCAR", "MAR" or "MNAR"
        "MCAR": every observed cell equally likely. `velmora.MAR` (a cell goes missing
        by the value of its most correlated column) or `velmora.MNAR` (by its own
        value, or as blocks or blobs).
    mode : str, optional
        MAR and MNAR: "GM" (the default), "MAX" or "MIN"; "BLOCK" and "BLOB" for MNAR.
    missing_rate : float, sequence of floats or mapping column -> float
        The share of the chosen cells to make missing; MCAR also takes a share per
        column (see `velmora_tools.ampute`).
    columns : label, index or a list of them, optional
        Only these columns get holes. Default: all.
    exact, by : MCAR options (see `velmora_tools.ampute`).
    mean, variance : float, optional
        GM parameters (defaults 0.5 and 0.0).
    block_size : (float, float), optional
        BLOCK parameters: largest block width and height as shares of the columns
        and rows (default (0.5, 0.5)). MNAR only.
    n_blobs : int, optional
        BLOB parameter: the number of blobs (default 3). MNAR only.
    max_missing_per_column : float, optional
        MAR and MNAR: the cap on the rate (default 0.8; a rate above
        cap * (1 - 1 / columns) is lowered to it, with a UserWarning). MCAR: a share
        above it is a ValueError (default: no cap).
    ties : "first" or "random"
        How MAR and MNAR break ties between equal values (see `velmora_tools.ampute`).
    random_state : None, int, numpy.random.RandomState or numpy.random.Generator
        An int is the seed: the same table gets the same holes on every call. A
        RandomState or Generator gives a new seed for each call (reproducible as a
        sequence). None draws fresh entropy for each call.

    Attributes
    ----------
    mask_ : ndarray of bool
        After `transform`: True at the cells that the last call made missing
        (cells that were missing already are False).
    n_features_in_ : int
        After `fit`: the number of columns.
    feature_names_in_ : ndarray of str
        After `fit` on a DataFrame whose column labels are all strings.

    The result is of the input's kind, as `velmora_tools.ampute` gives it. For MAR
    and MNAR the holes are those that `velmora.MAR`/`velmora.MNAR` with the same
    parameters and seed would punch into the chosen columns.
    """

    mask_: npt.NDArray[np.bool_]
    n_features_in_: int
    feature_names_in_: npt.NDArray[np.object_]

    def __init__(
        self,
        mechanism: Literal["MCAR", "MAR", "MNAR"] = "MNAR",
        mode: str | None = None,
        missing_rate: Any = 0.1,
        *,
        columns: Any = None,
        exact: bool = True,
        by: Literal["cells", "rows"] = "cells",
        mean: float | None = None,
        variance: float | None = None,
        block_size: tuple[float, float] | None = None,
        n_blobs: int | None = None,
        max_missing_per_column: float | None = None,
        ties: Literal["first", "random"] = "first",
        random_state: int | np.random.RandomState | np.random.Generator | None = None,
    ) -> None:
        self.mechanism = mechanism
        self.mode = mode
        self.missing_rate = missing_rate
        self.columns = columns
        self.exact = exact
        self.by = by
        self.mean = mean
        self.variance = variance
        self.block_size = block_size
        self.n_blobs = n_blobs
        self.max_missing_per_column = max_missing_per_column
        self.ties = ties
        self.random_state = random_state

    def _plan(self, quiet: bool) -> Plan:
        return Plan.of(self.missing_rate, self.mechanism, mode=self.mode, columns=self.columns, exact=self.exact,
                       by=self.by, ties=self.ties, max_missing_per_column=self.max_missing_per_column,
                       mean=self.mean, variance=self.variance, block_size=self.block_size, n_blobs=self.n_blobs,
                       quiet=quiet)

    def _check_width(self, X: Any) -> None:
        fitted = getattr(self, "n_features_in_", None)
        shape = getattr(X, "shape", None) or np.shape(X)
        width = shape[1] if len(shape) == 2 else None
        if fitted is not None and width is not None and width != fitted:
            raise ValueError(f"X has {width} features, but {type(self).__name__} is expecting {fitted} features as input.")

    # ------------------------------------------------------------------ estimator
    def fit(self, X: Any, y: Any = None) -> Self:
        """Checks the parameters (mode warnings and errors appear here) and records
        the number and names of the columns. Nothing is learned; returns self."""
        plan = self._plan(quiet=False)
        check_random_state(self.random_state)  # a bad random_state fails here rather than in transform
        view = table_view(X)
        plan.chosen(view)  # and so do columns that the table does not have
        self.n_features_in_ = view.width
        labels = list(view.labels)
        if view.kind != "numpy" and all(isinstance(c, str) for c in labels):
            self.feature_names_in_ = np.asarray(labels, dtype=object)
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        return self

    @overload
    def transform(self, X: pd.DataFrame) -> pd.DataFrame: ...
    @overload
    def transform(self, X: npt.ArrayLike) -> npt.NDArray[Any] | pd.DataFrame: ...

    def transform(self, X: Any) -> Any:
        """A copy of X with holes, of X's kind (see `velmora_tools.ampute`). Sets
        `mask_`. After `set_output(transform="pandas")` an array result comes back
        as a DataFrame."""
        self._check_width(X)
        out, mask = apply(self._plan(quiet=True), X, seed_of(self.random_state))
        assert mask is not None
        self.mask_ = mask
        return self._finish(out, X)

    @overload
    def fit_transform(self, X: pd.DataFrame, y: Any = None) -> pd.DataFrame: ...
    @overload
    def fit_transform(self, X: npt.ArrayLike, y: Any = None) -> npt.NDArray[Any] | pd.DataFrame: ...

    def fit_transform(self, X: Any, y: Any = None) -> Any:
        """`fit(X, y)` then `transform(X)`."""
        return self.fit(X, y).transform(X)

    def get_feature_names_out(self, input_features: Any = None) -> npt.NDArray[np.object_]:
        """The output's column names: the same as the input's (one column out per
        column in); "x0", "x1", ... when the input had no string labels."""
        if input_features is not None:
            names = [str(name) for name in input_features]
            fitted = getattr(self, "n_features_in_", None)
            if fitted is not None and len(names) != fitted:
                raise ValueError(f"input_features should have length equal to number of features ({fitted}), "
                                 f"got {len(names)}")
            return np.asarray(names, dtype=object)
        if hasattr(self, "feature_names_in_"):
            return self.feature_names_in_.copy()
        fitted = getattr(self, "n_features_in_", None)
        if fitted is None:
            raise ValueError("call fit first, or pass input_features")
        return np.asarray([f"x{j}" for j in range(fitted)], dtype=object)
