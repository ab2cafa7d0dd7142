"""Signaling NaN cells. Read straight from a buffer, a cell is what item access and
float() give on this platform: on 32-bit x86 a double returned through the x87 stack
comes back quiet, elsewhere every bit stays. A float64 array is copied in bulk and
keeps every bit everywhere."""

import struct

import numpy as np
import pandas as pd
import pytest

import trusk

SIGNALING = 0x7FF4000000000000
SIGNALING_NEG_PAYLOAD = 0xFFF0000000000123


def f64(bits):
    return np.array([bits], dtype=np.uint64).view(np.float64)[0]


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


class ndarray(np.ndarray):  # noqa: N801 - the name is what the conversion looks at
    """Accepted like numpy's array, but read one item at a time."""


class DataFrame:
    """Taken for a frame by its name; its values are read one item at a time."""

    def __init__(self, x):
        self.columns, self.shape, self.values = ["a", "b"], x.shape, x.view(ndarray)


def float_of(scalar):
    """The bits of float() of a numpy scalar, as this platform gives them."""
    return struct.unpack("<Q", struct.pack("<d", float(scalar)))[0]


def half_table():
    x = np.array([[1.0, 0.0], [0.0, 2.0]], dtype=np.float16)
    x.view(np.uint16)[0, 1] = 0x7D00  # signaling, with a payload
    x.view(np.uint16)[1, 0] = 0xFC01
    return x


def double_table():
    x = np.array([[1.0, 0.0], [0.0, 2.0]])
    x.view(np.uint64)[0, 1] = SIGNALING
    x.view(np.uint64)[1, 0] = SIGNALING_NEG_PAYLOAD
    return x


@pytest.mark.parametrize("make", [half_table, double_table], ids=["float16", "float64"])
def test_buffer_reads_give_what_item_access_gives(make):
    x = make()
    expected = [[float_of(v) for v in row] for row in x]
    reads = {
        "items": trusk.Encoder().encode(DataFrame(x))[0].to_numpy(),
        "frame": trusk.Encoder().encode(pd.DataFrame(x))[0].to_numpy(),
    }
    if x.dtype != np.float64:  # a float64 array is copied in bulk instead
        reads["array"] = trusk.Encoder().encode(x)[0]
    for name, got in reads.items():
        assert bits(got).tolist() == expected, name


def test_float64_arrays_keep_every_bit():
    x = double_table()
    out, columns = trusk.Encoder().encode(x)
    assert columns is None
    assert bits(out).tolist() == bits(x).tolist()
