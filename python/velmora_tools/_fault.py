"""The class of velmora's internal fault, which neither module exposes as an
attribute: one class for the whole extension, derived from BaseException."""

import numpy as np

import trusk


def internal_fault_class() -> type[BaseException]:
    """The class of the internal fault. A one-dimensional table is refused with it,
    which is how it is found (the refusal prints nothing and changes nothing)."""
    try:
        trusk.Encoder().encode(np.zeros(1))
    except BaseException as fault:
        if type(fault).__name__ == "InternalFault" and not isinstance(fault, Exception):
            return type(fault)
        raise
    raise RuntimeError("a one-dimensional table was not refused with the internal fault")
