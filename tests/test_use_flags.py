"""Exclusive and shared use of instances, seen from code that runs inside a call
(a DataFrame-named object whose attributes call back into the instance), and
reference counts that stay put over many calls."""

import sys

import numpy as np
import pytest

import trusk
import velmora


class DataFrame:
    """Named like pandas' class, so the input conversion reads its attributes."""

    def __init__(self, on_columns):
        self.on_columns = on_columns

    @property
    def columns(self):
        self.on_columns()
        return ["a", "b"]

    shape = (2, 2)
    values = np.zeros((2, 2))


def reenter(action):
    seen = []

    def run():
        try:
            action()
        except RuntimeError as e:
            seen.append(str(e))

    return seen, run


@pytest.mark.parametrize("cls", [velmora.MAR, velmora.MNAR])
def test_generator_in_a_call_refuses_other_uses(cls):
    gen = cls(mode="max", random_seed=1)
    seen, run = reenter(lambda: repr(gen))
    gen(DataFrame(run), 0.0)
    assert seen == ["Already mutably borrowed"]
    seen, run = reenter(lambda: gen(np.zeros((2, 2)), 0.0))
    gen(DataFrame(run), 0.0)
    assert seen == ["Already borrowed"]
    assert repr(gen).endswith("[MAX]")  # released after the call


def test_encoder_flags():
    enc = trusk.Encoder()
    seen, run = reenter(lambda: enc.__getstate__())
    enc.encode(DataFrame(run))
    assert seen == ["Already mutably borrowed"]
    seen, run = reenter(lambda: enc.decode(np.zeros((1, 1))))
    enc.encode(DataFrame(run))
    assert seen == ["Already mutably borrowed"]
    # Readers share: decode inside decode works; a writer inside a reader does not.
    seen, run = reenter(lambda: enc.decode(np.zeros((1, 1))))
    enc.decode(DataFrame(run))
    assert seen == []
    seen, run = reenter(lambda: enc.__setstate__(b"\0" * 5))
    enc.decode(DataFrame(run))
    assert seen == ["Already borrowed"]


def test_flags_are_released_after_failures(internal_fault):
    gen = velmora.MNAR(mode="max")
    with pytest.raises(TypeError):
        gen([1, 2], 0.1)
    with internal_fault():
        gen(np.zeros(3), 0.1)
    assert repr(gen) == "MNAR[MAX]"
    gen(np.zeros((2, 2)), 0.0)


def test_reference_counts_are_stable():
    x = np.arange(12.0).reshape(4, 3)
    gen = velmora.MNAR(mode="max", random_seed=3)
    enc = trusk.Encoder()
    before = [sys.getrefcount(o) for o in (x, gen, enc, velmora.MNAR, trusk.Encoder)]
    for _ in range(200):
        gen(x, 0.2)
        repr(gen)
        enc.decode(enc.encode(x)[0])
        enc.__setstate__(enc.__getstate__())
        with pytest.raises(TypeError):
            gen(x, "rate")
    after = [sys.getrefcount(o) for o in (x, gen, enc, velmora.MNAR, trusk.Encoder)]
    assert before == after
