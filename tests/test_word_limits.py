"""Limits that follow the machine word: a table's cells must fit one allocation
(at most the largest signed word in bytes: 2^31 - 1 on 32-bit x86), and a shape
beyond the word cannot be held at all. Both end in an internal fault before any
cell is read; the tables here only claim their size, so the checks cost nothing
on either word width."""

import sys

import numpy as np
import pytest

import trusk
import velmora

WORD_BITS = sys.maxsize.bit_length() + 1
MAX_CELLS = sys.maxsize // 8  # 268435455 on 32-bit x86
SIDE = 2 ** ((WORD_BITS - 4) // 2)  # SIDE x SIDE = MAX_CELLS + 1 cells


class Cells:
    """`values` of a claimed table: counts item accesses, and has no cells."""

    def __init__(self):
        self.reads = 0

    def __getitem__(self, key):
        self.reads += 1
        raise IndexError("no cell here")


def claimed_frame(shape):
    """A class named DataFrame is taken for one: labels, a shape, and values."""

    class DataFrame:
        columns = ["a"]
        values = Cells()

    DataFrame.shape = shape
    return DataFrame()


CALLS = [
    pytest.param(lambda t: trusk.Encoder().encode(t), id="encode"),
    pytest.param(lambda t: trusk.Encoder().decode(t), id="decode"),
    pytest.param(lambda t: velmora.MAR(random_seed=1)(t, 0.1), id="MAR"),
    pytest.param(lambda t: velmora.MNAR(mode="BLOB", random_seed=1)(t, 0.1), id="MNAR"),
]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize(
    "shape",
    [(MAX_CELLS + 1, 1), (1, MAX_CELLS + 1), (SIDE, SIDE), (MAX_CELLS // 3 + 1, 3), (sys.maxsize, sys.maxsize)],
    ids=["rows", "cols", "square", "three-cols", "word-squared"],
)
def test_more_cells_than_one_allocation_holds(internal_fault, call, shape):
    table = claimed_frame(shape)
    with internal_fault(f"a table of {shape[0]} x {shape[1]} cells is larger than one allocation may be"):
        call(table)
    assert table.values.reads == 0


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("shape", [(2**WORD_BITS, 1), (1, 2**WORD_BITS), (0, 2**WORD_BITS)],
                         ids=["rows", "cols", "no-rows"])
def test_shape_beyond_the_machine_word(internal_fault, call, shape):
    table = claimed_frame(shape)
    with internal_fault():
        call(table)
    assert table.values.reads == 0


def test_array_of_more_cells_than_one_allocation_holds(internal_fault):
    # One byte per cell and no memory behind it: numpy holds it, the matrix could not.
    x = np.broadcast_to(np.zeros(1, dtype=np.int8), (SIDE, SIDE))
    with internal_fault(f"a table of {SIDE} x {SIDE} cells is larger than one allocation may be"):
        trusk.Encoder().encode(x)


def test_largest_table_passes_the_size_check(internal_fault):
    # What fails then is the allocation or the first cell, not the size check.
    table = claimed_frame((MAX_CELLS, 1))
    try:
        trusk.Encoder().encode(table)
    except MemoryError:
        assert table.values.reads == 0
    except BaseException as e:  # InternalFault derives from BaseException
        assert str(e).startswith("cannot read cell (0, 0)"), str(e)
        assert table.values.reads == 1
    else:
        pytest.fail("a table without cells was read")
