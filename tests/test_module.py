"""The two modules of the one shared object: attributes, classes, signatures,
the shared InternalFault class and the per-interpreter caching of classes."""

import importlib
import inspect
import subprocess
import sys
import warnings

import numpy as np
import pytest

import trusk
import velmora

from conftest import is_internal_fault


def public(module):
    return sorted(name for name in vars(module) if not name.startswith("__"))


def test_modules_hold_exactly_their_classes():
    assert public(velmora) == ["MAR", "MNAR"]
    assert velmora.__all__ == ["MNAR", "MAR"]
    assert public(trusk) == ["Encoder"]
    assert trusk.__all__ == ["Encoder"]
    assert velmora.__doc__ == ""
    assert trusk.__doc__


def test_both_modules_come_from_one_file():
    assert velmora.__file__ == trusk.__file__
    assert velmora.__file__.endswith(".so")


def test_internal_fault_is_one_class_for_both_modules():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(BaseException) as from_velmora:
            velmora.MAR(mode="MAX", mean=1.0)
    with pytest.raises(BaseException) as from_trusk:
        trusk.Encoder().encode(np.zeros(3))
    a, b = type(from_velmora.value), type(from_trusk.value)
    assert a is b
    assert is_internal_fault(from_velmora.value)
    assert a.__module__ == "velmora" and a.__bases__ == (BaseException,)
    assert not hasattr(velmora, "InternalFault")


def test_classes_are_cached_per_interpreter():
    mar, encoder = velmora.MAR, trusk.Encoder
    for name in ("velmora", "trusk"):
        del sys.modules[name]
    try:
        again_v = importlib.import_module("velmora")
        again_t = importlib.import_module("trusk")
        assert again_v.MAR is mar and again_t.Encoder is encoder
        assert again_v.__all__ == ["MNAR", "MAR"]
    finally:
        sys.modules["velmora"], sys.modules["trusk"] = velmora, trusk


@pytest.mark.parametrize(
    "cls, signature",
    [
        (velmora.MAR, '(mean=None, variance=None, max_missing_per_column=..., mode="GM", random_seed=None)'),
        (
            velmora.MNAR,
            "(mean=None, variance=None, block_size=None, n_blobs=None, "
            'max_missing_per_column=..., mode="GM", random_seed=None)',
        ),
        (trusk.Encoder, "(encoding=None)"),
    ],
)
def test_text_signatures(cls, signature):
    assert cls.__text_signature__ == signature
    assert not cls.__doc__  # the body after the signature is empty


def test_signature_inspection_lists_parameters_in_order():
    assert list(inspect.signature(velmora.MAR).parameters) == [
        "mean", "variance", "max_missing_per_column", "mode", "random_seed"]
    assert list(inspect.signature(velmora.MNAR).parameters) == [
        "mean", "variance", "block_size", "n_blobs", "max_missing_per_column", "mode", "random_seed"]
    assert str(inspect.signature(trusk.Encoder.encode)) == "(self, /, obj)"
    assert str(inspect.signature(trusk.Encoder.__setstate__)) == "(self, /, state)"


def test_class_names_and_modules():
    assert trusk.Encoder.__module__ == "trusk"
    assert trusk.Encoder.__qualname__ == "Encoder"
    assert velmora.MAR.__name__ == "MAR" and velmora.MNAR.__qualname__ == "MNAR"
    assert velmora.MAR.__module__ == "velmora" and repr(velmora.MNAR) == "<class 'velmora.MNAR'>"
    for cls in (velmora.MAR, velmora.MNAR, trusk.Encoder):
        assert cls.__bases__ == (object,)
        assert cls.__flags__ & (1 << 14)  # garbage-collected instances


def test_import_under_warnings_as_errors():
    code = "import velmora, trusk; print(velmora.MAR(), trusk.Encoder())"
    out = subprocess.run([sys.executable, "-W", "error", "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("MAR[0.5] <trusk.Encoder object")


def test_importing_does_not_import_numpy_or_pandas():
    code = "import sys, velmora, trusk; print('numpy' in sys.modules, 'pandas' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["False", "False"]


def test_fault_raised_while_a_class_is_being_created_does_not_hang():
    code = """
import sys, numpy as np, trusk
def hook(event, args):
    if event == "object.__setattr__" and len(args) > 1 and args[1] == "__module__" and "velmora" not in sys.modules:
        try:
            trusk.Encoder().encode(np.zeros(3))
        except BaseException as e:
            print(type(e).__name__)
sys.addaudithook(hook)
import velmora
print(velmora.MAR())
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[-1] == "MAR[0.5]"
