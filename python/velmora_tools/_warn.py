"""Warnings of the generators, passed on so that they point at the user's line.

velmora issues its warnings from inside the call, which Python attributes to the
companion package's frame that made the call; they are caught there and issued again
from the first frame outside this package (and scikit-learn's wrappers).
"""

from __future__ import annotations

import os
import sys
import warnings
from types import TracebackType

_HERE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _skipped() -> tuple[str, ...]:
    skipped = [_HERE]
    where = getattr(sys.modules.get("sklearn"), "__file__", None)
    if where:
        skipped.append(os.path.dirname(os.path.abspath(where)) + os.sep)
    return tuple(skipped)


class WarningsAtCaller:
    """Catches the warnings of the block and issues them again when it ends (when it
    fails too: a warning may say why), from the caller's frame."""

    def __enter__(self) -> None:
        self._catcher = warnings.catch_warnings(record=True)
        self._caught = self._catcher.__enter__()
        warnings.simplefilter("always")

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None) -> None:
        self._catcher.__exit__(kind, error, trace)
        for w in self._caught:
            warnings.warn(w.message, w.category, skip_file_prefixes=_skipped())
