"""The seed of one call from a `random_state`, as scikit-learn users give it.

An int is the seed itself, so the same table gets the same holes on every call; a
RandomState or a Generator gives a new 64-bit seed for each call (reproducible as a
sequence); None takes one from the operating system's entropy.
"""

from __future__ import annotations

import secrets
from typing import Any

import numpy as np

SEED_END = 2**64


def check_random_state(state: Any) -> None:
    """Raises what `seed_of` would, without drawing from a RandomState or Generator."""
    if state is None or isinstance(state, (np.random.RandomState, np.random.Generator)):
        return
    seed_of(state)


def seed_of(state: Any) -> int:
    if state is None:
        return secrets.randbits(64)
    if isinstance(state, np.random.RandomState):
        return int(state.randint(0, SEED_END, dtype=np.uint64))
    if isinstance(state, np.random.Generator):
        return int(state.integers(SEED_END, dtype=np.uint64))
    if isinstance(state, (int, np.integer)) and not isinstance(state, (bool, np.bool_)):
        if not 0 <= int(state) < SEED_END:
            raise ValueError(f"random_state must be in 0 ... 2**64 - 1, not {state}")
        return int(state)
    raise TypeError(f"random_state must be None, an int, a RandomState or a Generator, not {type(state).__name__}")
