"""Argument handling of every class: CPython's wording for arity errors, and
conversions that keep their own exception with a note naming the parameter."""

import numpy as np
import pytest

import trusk
import velmora
from harness import run_extension
from reference.common import RATE_WARNING, decimal_form

X = np.zeros((4, 2))


def call(target, *args, **kwargs):
    return lambda: target(*args, **kwargs)


ARITY_ERRORS = [
    pytest.param(call(velmora.MAR(), X), "MAR.__call__() missing 1 required positional argument: 'missing_rate'",
                 id="mar-call-missing-one"),
    pytest.param(call(velmora.MNAR()), "MNAR.__call__() missing 2 required positional arguments: 'data' and 'missing_rate'",
                 id="mnar-call-missing-two"),
    pytest.param(call(velmora.MAR(), X, 0.1, 3), "MAR.__call__() takes 3 positional arguments but 4 were given",
                 id="mar-call-too-many"),
    pytest.param(call(velmora.MAR(), X, missing_rate=0.1, block_size=2),
                 "MAR.__call__() got an unexpected keyword argument 'block_size'", id="mar-call-unexpected"),
    pytest.param(call(velmora.MAR(), X, 0.1, data=X), "MAR.__call__() got multiple values for argument 'data'",
                 id="mar-call-twice"),
    pytest.param(call(velmora.MAR, block_size=(1, 1)), "MAR.__new__() got an unexpected keyword argument 'block_size'",
                 id="mar-new-block-size"),
    pytest.param(call(velmora.MAR, 1, 2, 3, "gm", 5, 6),
                 "MAR.__new__() takes from 1 to 6 positional arguments but 7 were given", id="mar-new-too-many"),
    pytest.param(call(velmora.MNAR, *range(8)),
                 "MNAR.__new__() takes from 1 to 8 positional arguments but 9 were given", id="mnar-new-eight"),
    pytest.param(call(trusk.Encoder().encode), "Encoder.encode() missing 1 required positional argument: 'obj'",
                 id="encode-missing"),
    pytest.param(call(trusk.Encoder().__getstate__, 1), "Encoder.__getstate__() takes 1 positional argument but 2 were given",
                 id="getstate-extra"),
    pytest.param(call(trusk.Encoder, encodings="label"),
                 "Encoder.__new__() got an unexpected keyword argument 'encodings'", id="encoder-new-unexpected"),
]


@pytest.mark.parametrize("thunk, message", ARITY_ERRORS)
def test_arity_errors_use_cpythons_wording(thunk, message):
    with pytest.raises(TypeError) as info:
        thunk()
    assert str(info.value) == message


class Weird:
    def __float__(self):
        raise ZeroDivisionError("no float here")


CONVERSION_ERRORS = [
    pytest.param(call(velmora.MAR, mean="0.5"), TypeError, "mean", id="mar-mean-str"),
    pytest.param(call(velmora.MAR, variance=Weird()), ZeroDivisionError, "variance", id="own-exception-kept"),
    pytest.param(call(velmora.MAR, max_missing_per_column=None), TypeError, "max_missing_per_column", id="cap-none"),
    pytest.param(call(velmora.MAR, mode=None), TypeError, "mode", id="mode-none"),
    pytest.param(call(velmora.MAR, mode=b"gm"), TypeError, "mode", id="mode-bytes"),
    pytest.param(call(velmora.MAR, random_seed=-1), OverflowError, "random_seed", id="seed-negative"),
    pytest.param(call(velmora.MAR, random_seed=2**64), OverflowError, "random_seed", id="seed-too-big"),
    pytest.param(call(velmora.MAR, random_seed=1.0), TypeError, "random_seed", id="seed-float"),
    pytest.param(call(velmora.MNAR, block_size=[0.1, 0.2]), TypeError, "block_size", id="block-list"),
    pytest.param(call(velmora.MNAR, block_size=(0.1,)), ValueError, "block_size", id="block-one"),
    pytest.param(call(velmora.MNAR, block_size=(0.1, "x")), TypeError, "block_size", id="block-item"),
    pytest.param(call(velmora.MNAR, n_blobs=-1), OverflowError, "n_blobs", id="blobs-negative"),
    pytest.param(call(velmora.MNAR, n_blobs=2**32), OverflowError, "n_blobs", id="blobs-over-32-bit"),
    pytest.param(call(velmora.MNAR, random_seed=2**64), OverflowError, "random_seed", id="mnar-seed"),
    pytest.param(call(velmora.MAR(), X, None), TypeError, "missing_rate", id="rate-none"),
    pytest.param(call(velmora.MNAR(), [1], "x"), TypeError, "missing_rate", id="rate-before-data"),
    pytest.param(call(trusk.Encoder, 3), TypeError, "encoding", id="encoding-int"),
    pytest.param(call(trusk.Encoder().__setstate__, bytearray(5)), TypeError, "state", id="state-bytearray"),
]


@pytest.mark.parametrize("thunk, exc_type, name", CONVERSION_ERRORS)
def test_conversion_failures_keep_their_exception_and_get_a_note(thunk, exc_type, name):
    with pytest.raises(exc_type) as info:
        thunk()
    assert type(info.value) is exc_type
    assert info.value.__notes__ == [f"while processing '{name}'"]


def test_first_bad_argument_in_parameter_order_is_reported():
    with pytest.raises(TypeError) as info:
        velmora.MAR(random_seed=1.5, mean="x", mode=None)
    assert info.value.__notes__ == ["while processing 'mean'"]


TABLE = np.arange(8.0).reshape(4, 2)


@pytest.mark.parametrize("kwargs, text, cap", [
    pytest.param(dict(), "[0.5]", 0.8, id="defaults"),
    pytest.param(dict(mean=None, variance=None, random_seed=None), "[0.5]", 0.8, id="None as the default"),
    pytest.param(dict(random_seed=0), "[0.5]", 0.8, id="seed 0"),
    pytest.param(dict(random_seed=2**64 - 1), "[0.5]", 0.8, id="largest seed"),
    pytest.param(dict(mean=np.float32(0.25), variance=1, max_missing_per_column=True), "[0.25]", 1.0,
                 id="numpy float, int and bool"),
])
def test_accepted_values(kwargs, text, cap):
    for cls in (velmora.MAR, velmora.MNAR):
        gen = cls(**kwargs)
        assert repr(gen) == cls.__name__ + text
        # The cap shows in the rate warning: cap - cap / 2 on two columns.
        out, warned, exc = run_extension(gen, TABLE, 0.9)
        assert exc is None and warned == [RATE_WARNING + decimal_form(cap - cap / 2)]
        if kwargs.get("random_seed") is not None:
            again, _, _ = run_extension(cls(**kwargs), TABLE, 0.9)
            assert np.array_equal(np.isnan(again), np.isnan(out))


def test_index_objects_are_accepted_as_integers():
    class Seed:
        def __index__(self):
            return 7

    assert repr(velmora.MNAR(mode="blob", n_blobs=np.uint8(4), random_seed=Seed())) == "MNAR[Blobs(4)]"


@pytest.mark.parametrize(
    "thunk, exc_type, message",
    [
        (call(velmora.MAR, mode="g\x00m"), ValueError,
         'Unknown mode parameter: g\x00m\n (Alloed: ["GM", "MAX", "MIN", "BLOCK", "BLOB"])'),
        (call(trusk.Encoder, "la\x00bel"), ValueError, "la\x00bel is not a supported encoding strategy for strings!"),
        (call(velmora.MAR, **{"a\x00b": 1}), TypeError, "MAR.__new__() got an unexpected keyword argument 'a\x00b'"),
    ],
)
def test_messages_keep_nul_characters(thunk, exc_type, message):
    with pytest.raises(exc_type) as info:
        thunk()
    assert str(info.value) == message
