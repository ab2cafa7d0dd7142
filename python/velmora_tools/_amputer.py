"""`Amputer`: velmora's MAR and MNAR as a scikit-learn style transformer.

`fit` only records the number and names of the columns; `transform` punches holes
with a `velmora.MAR` or `velmora.MNAR` built from the transformer's parameters,
`random_state` giving its seed. It follows scikit-learn's conventions
(`get_params`/`set_params`, `clone`, `set_output(transform="pandas")`, `Pipeline`,
`cross_validate`) and works without scikit-learn installed as well.
"""

from __future__ import annotations

import inspect
from typing import TYPE_CHECKING, Any, Literal, Self, overload

import numpy as np

import trusk
import velmora

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd

_MODE_PARAMETERS = {"gm": ("mean", "variance"), "block": ("block_size",), "blob": ("n_blobs",)}
_MNAR_ONLY = ("block_size", "n_blobs")
_SEED_END = 2**64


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


def _is_frame(X: object) -> bool:
    return type(X).__module__.partition(".")[0] == "pandas" and getattr(X, "ndim", None) == 2 and hasattr(X, "iloc")


class Amputer(_Base):
    """Punches NaN holes into tables with velmora's `MAR` or `MNAR`.

    Parameters
    ----------
    mechanism : "MAR" or "MNAR"
        `velmora.MAR` (a cell goes missing by the value of its most correlated
        column) or `velmora.MNAR` (by its own value, or as blocks or blobs).
    mode : str
        "GM", "MAX" or "MIN" for both; "BLOCK" and "BLOB" for MNAR only.
    missing_rate : float
        The share of all cells to make missing (capped at
        max_missing_per_column * (1 - 1 / columns), with a UserWarning).
    mean, variance : float, optional
        GM parameters (defaults 0.5 and 0.0).
    block_size : (float, float), optional
        BLOCK parameters: largest block width and height as shares of the columns
        and rows (default (0.5, 0.5)). MNAR only.
    n_blobs : int, optional
        BLOB parameter: the number of blobs (default 3). MNAR only.
    max_missing_per_column : float
        The cap on the rate (default 0.8).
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

    A DataFrame comes back as a DataFrame with the input's index and column labels;
    any other input is read as an array, numbers as float64, and comes back as an
    array (float64 when the input was numeric). The holes are those that
    `velmora.MAR`/`velmora.MNAR` with the same parameters and seed would punch.
    """

    mask_: npt.NDArray[np.bool_]
    n_features_in_: int
    feature_names_in_: npt.NDArray[np.object_]

    def __init__(
        self,
        mechanism: Literal["MAR", "MNAR"] = "MNAR",
        mode: str = "GM",
        missing_rate: float = 0.1,
        *,
        mean: float | None = None,
        variance: float | None = None,
        block_size: tuple[float, float] | None = None,
        n_blobs: int | None = None,
        max_missing_per_column: float = 0.8,
        random_state: int | np.random.RandomState | np.random.Generator | None = None,
    ) -> None:
        self.mechanism = mechanism
        self.mode = mode
        self.missing_rate = missing_rate
        self.mean = mean
        self.variance = variance
        self.block_size = block_size
        self.n_blobs = n_blobs
        self.max_missing_per_column = max_missing_per_column
        self.random_state = random_state

    # ------------------------------------------------------------------ settings
    def _generator(self, seed: int | None, only_used: bool) -> velmora.MAR | velmora.MNAR:
        mechanism = str(self.mechanism).upper()
        if mechanism not in ("MAR", "MNAR"):
            raise ValueError(f"mechanism must be 'MAR' or 'MNAR', not {self.mechanism!r}")
        given = {name: getattr(self, name) for name in ("mean", "variance", "block_size", "n_blobs")}
        given = {name: value for name, value in given.items() if value is not None}
        if mechanism == "MAR" and any(name in given for name in _MNAR_ONLY):
            raise ValueError("block_size and n_blobs are MNAR parameters; MAR does not take them")
        if only_used:
            # Parameters the mode does not use were warned about once, in fit.
            used = _MODE_PARAMETERS.get(str(self.mode).lower(), ())
            given = {name: value for name, value in given.items() if name in used}
        cls = velmora.MAR if mechanism == "MAR" else velmora.MNAR
        return cls(mode=self.mode, max_missing_per_column=self.max_missing_per_column, random_seed=seed, **given)

    def _seed(self) -> int | None:
        state = self.random_state
        if state is None:
            return None
        if isinstance(state, np.random.RandomState):
            return int(state.randint(0, _SEED_END, dtype=np.uint64))
        if isinstance(state, np.random.Generator):
            return int(state.integers(_SEED_END, dtype=np.uint64))
        if isinstance(state, (int, np.integer)) and not isinstance(state, bool):
            if not 0 <= int(state) < _SEED_END:
                raise ValueError(f"random_state must be in 0 ... 2**64 - 1, not {state}")
            return int(state)
        raise TypeError(f"random_state must be None, an int, a RandomState or a Generator, not {type(state).__name__}")

    # ------------------------------------------------------------------ tables
    def _table(self, X: Any) -> Any:
        """The table velmora is given: a DataFrame with column labels "0", "1", ...
        (so that any labels work), or an array, numbers as float64."""
        if _is_frame(X):
            import pandas as pd

            frame = pd.DataFrame(X)
            return frame.set_axis([str(j) for j in range(frame.shape[1])], axis=1)
        if hasattr(X, "toarray") or hasattr(X, "to_dense"):
            raise TypeError("sparse input is not supported; pass a dense array or a DataFrame")
        table = np.asarray(X)
        if table.ndim != 2:
            raise ValueError(f"expected a two-dimensional table, got {table.ndim} dimension(s)")
        if table.dtype.kind in "biuf":
            table = table.astype(np.float64)
        return table

    def _check_width(self, X: Any) -> None:
        fitted = getattr(self, "n_features_in_", None)
        width = np.shape(X)[1] if np.ndim(X) == 2 else None
        if fitted is not None and width is not None and width != fitted:
            raise ValueError(f"X has {width} features, but {type(self).__name__} is expecting {fitted} features as input.")

    # ------------------------------------------------------------------ estimator
    def fit(self, X: Any, y: Any = None) -> Self:
        """Checks the parameters (mode warnings and errors appear here) and records
        the number and names of the columns. Nothing is learned; returns self."""
        self._generator(seed=0, only_used=False)
        self._seed()  # a bad random_state fails here rather than in transform
        shape = np.shape(X)
        if len(shape) != 2:
            raise ValueError(f"expected a two-dimensional table, got {len(shape)} dimension(s)")
        self.n_features_in_ = int(shape[1])
        columns = list(X.columns) if _is_frame(X) else None
        if columns is not None and all(isinstance(c, str) for c in columns):
            self.feature_names_in_ = np.asarray(columns, dtype=object)
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        return self

    @overload
    def transform(self, X: pd.DataFrame) -> pd.DataFrame: ...
    @overload
    def transform(self, X: npt.ArrayLike) -> npt.NDArray[Any] | pd.DataFrame: ...

    def transform(self, X: Any) -> Any:
        """A copy of X with holes (NaN; None in the text columns of a DataFrame, the
        text "NaN" in those of an object array). Sets `mask_`. The result is a
        DataFrame for DataFrame input, and for any input after
        `set_output(transform="pandas")`; else an array."""
        self._check_width(X)
        table = self._table(X)
        generator = self._generator(self._seed(), only_used=True)
        # Holes are made in the encoded table so that the removed cells are known
        # exactly; the labels go back afterwards. The cells are those a direct call
        # would choose: the encoded table reads into the same numbers.
        encoder = trusk.Encoder()
        codes, _ = encoder.encode(table)
        holed = generator(codes, self.missing_rate)
        before = np.isnan(np.asarray(codes, dtype=np.float64))
        after = np.isnan(np.asarray(holed, dtype=np.float64))
        self.mask_ = after & ~before
        out = encoder.decode(holed)
        if _is_frame(X):
            out.index = X.index
            out.columns = X.columns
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
