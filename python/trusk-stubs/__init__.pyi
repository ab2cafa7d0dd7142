"""Types of the `trusk` extension module: the label `Encoder`."""

from typing import Any, Literal, final, overload

import numpy as np
import numpy.typing as npt
import pandas as pd

__all__ = ["Encoder"]

@final
class Encoder:
    """Label-encodes the text columns of a table into numeric codes and back.

    Encoder(encoding=None); encoding is None or "label" (the only strategy).
    Codes are 0, 1, ... in byte-wise order of a column's distinct texts; the texts
    "nan", "NaN" and "<NA>" are missing and get NaN. A column is a text column as
    soon as one of its cells is not a number. The label maps of the last `encode`
    are kept, used by `decode`, and travel with pickle.

    Raises ValueError for an encoding other than "label" and TypeError for one that
    is not a string.
    """

    def __new__(cls, encoding: Literal["label"] | None = None) -> Encoder: ...
    @overload
    def encode(self, obj: pd.DataFrame) -> tuple[pd.DataFrame, list[int]]:
        """(the table with codes in place of texts, the indices of the text columns).

        The table comes back in the input's kind, all numbers (a float64 array for an
        array). The index list is None for a two-dimensional float64 array, which is
        copied as it is. Replaces the label maps kept from an earlier `encode`.
        Raises TypeError for a table that is neither a numpy.ndarray nor a
        pandas.DataFrame.
        """
    @overload
    def encode(self, obj: npt.NDArray[np.float64]) -> tuple[npt.NDArray[np.float64], list[int] | None]: ...
    @overload
    def encode(self, obj: npt.NDArray[Any]) -> tuple[npt.NDArray[np.float64], list[int]]: ...
    @overload
    def decode(self, obj: pd.DataFrame) -> pd.DataFrame:
        """The table with the kept labels put back into the encoded columns.

        Codes are truncated to whole numbers; a code without a label, and NaN, come
        back as None (DataFrame) or the text "NaN" (array). An array comes back as
        an object array once an `encode` has kept label maps, else as float64.
        """
    @overload
    def decode(self, obj: npt.NDArray[Any]) -> npt.NDArray[Any]: ...
    def __getstate__(self) -> bytes:
        """The kept label maps as bytes (used by pickle and copy)."""
    def __setstate__(self, state: bytes) -> None:
        """Restores label maps from `__getstate__` bytes; ValueError for bytes that
        are not such a state."""
