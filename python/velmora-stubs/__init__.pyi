"""Types of the `velmora` extension module: the generators `MAR` and `MNAR`.

The guide (docs/guide.md in the source repository) describes each mechanism, its
parameters, the rate a call achieves and every error and warning.
"""

from typing import Any, SupportsFloat, SupportsIndex, TypeAlias, final, overload

import numpy as np
import numpy.typing as npt
import pandas as pd

__all__ = ["MNAR", "MAR"]

_Float: TypeAlias = SupportsFloat | SupportsIndex

@final
class MAR:
    """Missing at random: a target column loses the cells that the values of its
    most correlated column pick.

    MAR(mean=None, variance=None, max_missing_per_column=0.8, mode="GM", random_seed=None)

    mode: "GM", "MAX" or "MIN" (any letter case). MAX drops the rows where the
    predictor column is largest, MIN where it is smallest, GM the rows whose
    predictor value is nearest to a draw from a normal distribution fitted to the
    target column (mean: relative position of its centre in the sorted column,
    default 0.5, the median; variance: relative spread, default 0.0).
    max_missing_per_column: the share of a target column's rows that goes missing
    (default 0.8); it also caps the rate of a call. random_seed: 0 ... 2**64 - 1;
    the same seed gives the same holes for the same table on any thread count.
    None draws the seed from the operating system.

    Raises ValueError for an unknown mode or for "BLOCK"/"BLOB" (MNAR only),
    TypeError or OverflowError for arguments of the wrong type or range (with a
    note naming the parameter). Passing mean or variance with a mode other than GM
    issues a UserWarning.
    """

    def __new__(
        cls,
        mean: _Float | None = None,
        variance: _Float | None = None,
        max_missing_per_column: _Float = ...,  # 0.8
        mode: str = "GM",
        random_seed: SupportsIndex | None = None,
    ) -> MAR: ...
    @overload
    def __call__(self, data: pd.DataFrame, missing_rate: _Float) -> pd.DataFrame:
        """A copy of `data` with NaN holes (None in text columns), of the same kind.

        ceil(rows * cols * rate) cells go missing, where rate is missing_rate or, when
        that is higher, max_missing_per_column * (1 - 1 / cols) (a UserWarning says
        so). A float64 array (native byte order) comes back as a float64 array, any
        other array as an object array, a DataFrame as a DataFrame with string
        column labels and the index 0 ... rows - 1. Each call advances the
        instance's random generator.

        Raises TypeError for a table that is neither a numpy.ndarray nor a
        pandas.DataFrame, RuntimeError when the target columns run out of cells
        before the count is reached, and the internal fault (a BaseException) for a
        GM call on a target column holding NaN ("Sample is nan"), for a table without
        rows, or when the rate warning is turned into an error.
        """
    @overload
    def __call__(self, data: npt.NDArray[np.float64], missing_rate: _Float) -> npt.NDArray[np.float64]: ...
    @overload
    def __call__(self, data: npt.NDArray[Any], missing_rate: _Float) -> npt.NDArray[np.object_]: ...

@final
class MNAR:
    """Missing not at random: a cell goes missing by its own value, or cells are
    removed as rectangular blocks or irregular blobs.

    MNAR(mean=None, variance=None, block_size=None, n_blobs=None,
         max_missing_per_column=0.8, mode="GM", random_seed=None)

    mode (any letter case): "MAX" drops the largest values of each column, "MIN"
    the smallest, "GM" the values nearest to draws from a normal distribution fitted
    to the column (mean: relative position of its centre, default 0.5, the median;
    variance: relative spread, default 0.0). "BLOCK" removes rectangles of at most
    block_size = (width, height) as shares of the columns and rows (default
    (0.5, 0.5)). "BLOB" removes n_blobs clusters around random centres (default 3);
    blobs may overlap, so fewer cells than asked can go missing. One cell in each
    row always stays observed. max_missing_per_column caps the rate (default 0.8).
    random_seed: 0 ... 2**64 - 1; the same seed gives the same holes for the same
    table on any thread count. None draws the seed from the operating system.

    Raises ValueError for an unknown mode, TypeError or OverflowError for arguments
    of the wrong type or range (with a note naming the parameter). A parameter that
    the chosen mode does not use issues a UserWarning.
    """

    def __new__(
        cls,
        mean: _Float | None = None,
        variance: _Float | None = None,
        block_size: tuple[_Float, _Float] | None = None,
        n_blobs: SupportsIndex | None = None,
        max_missing_per_column: _Float = ...,  # 0.8
        mode: str = "GM",
        random_seed: SupportsIndex | None = None,
    ) -> MNAR: ...
    @overload
    def __call__(self, data: pd.DataFrame, missing_rate: _Float) -> pd.DataFrame:
        """A copy of `data` with NaN holes (None in text columns), of the same kind.

        ceil(rows * cols * rate) cells go missing (fewer in BLOB mode, where blobs
        overlap), where rate is missing_rate or, when that is higher,
        max_missing_per_column * (1 - 1 / cols) (a UserWarning says so). A float64
        array (native byte order) comes back as a float64 array, any other array as
        an object array, a DataFrame as a DataFrame with string column labels and
        the index 0 ... rows - 1. Each call advances the instance's random generator.

        Raises TypeError for a table that is neither a numpy.ndarray nor a
        pandas.DataFrame, RuntimeError when the table cannot give the cells asked
        for, ValueError for BLOB with n_blobs=0 and a positive rate, and the internal
        fault (a BaseException) for a GM call on a column holding NaN ("Sample is
        nan") or when the rate warning is turned into an error.
        """
    @overload
    def __call__(self, data: npt.NDArray[np.float64], missing_rate: _Float) -> npt.NDArray[np.float64]: ...
    @overload
    def __call__(self, data: npt.NDArray[Any], missing_rate: _Float) -> npt.NDArray[np.object_]: ...
