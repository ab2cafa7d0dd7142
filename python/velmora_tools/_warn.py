"""Warnings of the generators, passed on so that they point at the user's line.

velmora issues its warnings from inside the call, which Python attributes to the
companion package's frame that made the call; they are caught there and issued again
from the first frame outside this package (and scikit-learn's wrappers).
"""

from __future__ import annotations

import contextlib
import os
import sys
import warnings
from collections.abc import Iterator

_HERE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _skipped() -> tuple[str, ...]:
    skipped = [_HERE]
    sklearn = sys.modules.get("sklearn")
    if sklearn is not None and getattr(sklearn, "__file__", None):
        skipped.append(os.path.dirname(os.path.abspath(sklearn.__file__)) + os.sep)
    return tuple(skipped)


@contextlib.contextmanager
def at_callers_line() -> Iterator[None]:
    # Passed on when the call fails too: a warning may say why it failed.
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            yield
    finally:
        for w in caught:
            warnings.warn(w.message, w.category, skip_file_prefixes=_skipped())
