"""Mode names, their defaults, errors and warnings; the representations."""

import warnings

import pytest

import velmora

ALLOWED = '\n (Alloed: ["GM", "MAX", "MIN", "BLOCK", "BLOB"])'


def built(cls, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        obj = cls(**kwargs)
    return obj, [str(w.message) for w in caught], [w.category for w in caught]


@pytest.mark.parametrize(
    "mode, text",
    [("GM", "MNAR[0.5]"), ("gm", "MNAR[0.5]"), ("Gm", "MNAR[0.5]"), ("gM", "MNAR[0.5]"), ("max", "MNAR[MAX]"),
     ("Min", "MNAR[MIN]"), ("MIN", "MNAR[MIN]"), ("Block", "MNAR[Blocks(0.5, 0.5)]"),
     ("BLOC\u212a", "MNAR[Blocks(0.5, 0.5)]"), ("BLOB", "MNAR[Blobs(3)]")],
)
def test_mode_names_are_case_insensitive(mode, text):
    assert repr(velmora.MNAR(mode=mode)) == text


@pytest.mark.parametrize("mode", [" gm", "g m", "gaussian", "", "Foo", "gm ", "blocks", "\u0130"])
def test_unknown_names_echo_the_name_as_written(mode):
    for cls in (velmora.MAR, velmora.MNAR):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with pytest.raises(ValueError) as info:
                cls(mode=mode, mean=1.0)
        assert str(info.value) == "Unknown mode parameter: " + mode + ALLOWED
        assert not caught


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        (dict(mode="gm", mean=1.0), []),
        (dict(mean=1.0), []),
        (dict(mode="MAX", mean=0.3, variance=0.2), ["Mean/variance passed without passing a mode that supports it!"]),
        (dict(mode="BLOB", block_size=(0.1, 0.1), mean=1.0),
         ["Mean/variance passed without passing a mode that supports it!",
          "Block size passed without passing a mode that supports it!"]),
        (dict(mode="BLOCK", n_blobs=2), ["Number of Blobs passed without passing a mode that supports it!"]),
        (dict(mode="BLOB", n_blobs=2), []),
        (dict(mode="GM", variance=0.1, block_size=(1, 1), n_blobs=0),
         ["Block size passed without passing a mode that supports it!",
          "Number of Blobs passed without passing a mode that supports it!"]),
        (dict(mode="min", mean=None, variance=None, block_size=None, n_blobs=None), []),
    ],
)
def test_parameter_warnings_in_order(kwargs, expected):
    _, messages, categories = built(velmora.MNAR, **kwargs)
    assert messages == expected
    assert all(c is UserWarning for c in categories)


def test_mar_warns_then_rejects_pattern_modes():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match=r"^Mode BLOB not supported for MAR yet\.$"):
            velmora.MAR(mode="blob", mean=0.2)
    assert [str(w.message) for w in caught] == ["Mean/variance passed without passing a mode that supports it!"]
    with pytest.raises(ValueError, match=r"^Mode BLOCK not supported for MAR yet\.$"):
        velmora.MAR(mode="bLoCk")


@pytest.mark.parametrize(
    "cls, kwargs, text",
    [
        (velmora.MAR, {}, "MAR[0.5]"),
        (velmora.MAR, dict(mean=2.0), "MAR[2]"),
        (velmora.MAR, dict(mean=-0.0), "MAR[-0]"),
        (velmora.MAR, dict(mean=1e-7), "MAR[0.0000001]"),
        (velmora.MAR, dict(mean=float("nan")), "MAR[NaN]"),
        (velmora.MAR, dict(mean=float("-inf")), "MAR[-inf]"),
        (velmora.MAR, dict(mean=1e21), "MAR[1000000000000000000000]"),
        (velmora.MAR, dict(mean=0.1), "MAR[0.1]"),
        (velmora.MAR, dict(mode="max"), "MAR[MAX]"),
        (velmora.MAR, dict(mode="Min"), "MAR[MIN]"),
        (velmora.MNAR, dict(mean=0.25, variance=3.0), "MNAR[0.25]"),
        (velmora.MNAR, dict(mode="BLOCK", block_size=(0.3, 1.0)), "MNAR[Blocks(0.3, 1)]"),
        (velmora.MNAR, dict(mode="BLOCK", block_size=(-0.0, 2.5e-8)), "MNAR[Blocks(-0, 0.000000025)]"),
        (velmora.MNAR, dict(mode="BLOB", n_blobs=7), "MNAR[Blobs(7)]"),
        (velmora.MNAR, dict(mode="BLOB", n_blobs=0), "MNAR[Blobs(0)]"),
        (velmora.MNAR, dict(mode="BLOB", n_blobs=2**32 - 1), "MNAR[Blobs(4294967295)]"),
    ],
)
def test_representation(cls, kwargs, text):
    obj = cls(**kwargs)
    assert repr(obj) == text and str(obj) == text


def test_mode_parameters_of_other_modes_are_not_kept():
    obj, _, _ = built(velmora.MNAR, mode="GM", n_blobs=5, block_size=(1, 2))
    assert repr(obj) == "MNAR[0.5]"
