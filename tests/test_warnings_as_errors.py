"""Every kind of warning the generators issue, at construction and in a call, when a
warnings filter turns it into an error: the call ends with the InternalFault that
names the warning, the same call without a warning goes through under the same filter,
and a generator whose call faulted stays usable."""

import warnings

import numpy as np
import pytest

import velmora
from reference.common import RATE_WARNING

WORKED = np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0], [4.0, 40.0]])
GRID = np.arange(60.0).reshape(12, 5)


def new_holes(out, data):
    return int(np.isnan(out).sum() - np.isnan(data).sum())


# (the generator the calls share or None, the call that warns, one that does not and
# what it gives, the warning's text)
CASES = [
    pytest.param(None, lambda _: velmora.MAR(mode="MAX", mean=1.0), lambda _: repr(velmora.MAR(mode="gm", mean=1.0)),
                 "MAR[1]", "Mean/variance passed without passing a mode that supports it!",
                 id="MAR construction: mean without GM"),
    pytest.param(None, lambda _: velmora.MNAR(mode="BLOB", block_size=(1, 1)),
                 lambda _: repr(velmora.MNAR(mode="BLOCK", block_size=(1, 1))), "MNAR[Blocks(1, 1)]",
                 "Block size passed without passing a mode that supports it!",
                 id="MNAR construction: block size without BLOCK"),
    pytest.param(lambda: velmora.MAR(mode="MAX", random_seed=1), lambda gen: gen(WORKED, 0.5),
                 lambda gen: new_holes(gen(WORKED, 0.25), WORKED), 2, RATE_WARNING + "0.4",
                 id="MAR call: rate above the cap"),
    pytest.param(lambda: velmora.MNAR(mode="MAX", max_missing_per_column=0.8, random_seed=1),
                 lambda gen: gen(GRID, 0.9), lambda gen: new_holes(gen(GRID, 0.1), GRID), 6, RATE_WARNING + "0.64",
                 id="MNAR call: rate above the cap"),
]


@pytest.mark.parametrize("make, warns, quiet, quiet_gives, warning", CASES)
def test_a_warning_turned_error_is_an_internal_fault(make, warns, quiet, quiet_gives, warning, internal_fault):
    gen = make() if make else None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with internal_fault("Something went wrong.. the warning could not be issued") as info:
            warns(gen)
        assert str(info.value) == f"Something went wrong.. the warning could not be issued: UserWarning({warning!r})"
        assert quiet(gen) == quiet_gives
