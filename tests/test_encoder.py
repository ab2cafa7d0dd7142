"""trusk.Encoder: construction, encode / decode on arrays and DataFrames, and the
pickled state with its exact reasons for unreadable bytes."""

import copy
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import trusk
from harness import NAN
FRESH = b"\x00" * 5
EMPTY_INFO = b"\x01" + b"\x00" * 24 + b"\x00" * 4

# Column 0 held "b", "a", "nan": codes a -> 0, b -> 1, "nan" without a code (the file
# describes the fields; the core tests read it too).
WORKED = bytes.fromhex("".join(
    line for line in (Path(__file__).parent / "data" / "encoder_state.txt").read_text().splitlines()
    if not line.startswith("#")))


def frame_with_text():
    return pd.DataFrame({
        "n": [1.0, 2.0, 3.0, 4.0],
        "t": ["b", "a", "nan", "b"],
        "m": [0.5, NAN, -1.0, 2.0],
        "u": ["<NA>", "x", "NaN", "None"],
    })


@pytest.mark.parametrize("make", [lambda: trusk.Encoder(), lambda: trusk.Encoder(None), lambda: trusk.Encoder("label"),
                                  lambda: trusk.Encoder(encoding="label")])
def test_constructions_are_equal(make):
    assert make().__getstate__() == FRESH


@pytest.mark.parametrize("text", ["Label", "LABEL", "", "onehot"])
def test_unknown_strategy(text):
    with pytest.raises(ValueError) as info:
        trusk.Encoder(text)
    assert str(info.value) == text + " is not a supported encoding strategy for strings!"


def test_float64_array_is_copied_and_erases_maps():
    enc = trusk.Encoder()
    enc.encode(frame_with_text())
    x = np.arange(6.0).reshape(2, 3)
    out, columns = enc.encode(x)
    assert columns is None
    assert out.dtype == np.float64 and np.array_equal(out, x) and not np.shares_memory(out, x)
    assert enc.__getstate__() == FRESH


def test_numeric_frame_gives_empty_info():
    enc = trusk.Encoder()
    df = pd.DataFrame({"a": [1, 2], "b": [0.5, NAN]})
    out, columns = enc.encode(df)
    assert columns == []
    assert list(out.columns) == ["a", "b"] and all(out.dtypes == np.float64)
    assert enc.__getstate__() == EMPTY_INFO


def test_text_columns_become_codes_and_come_back():
    enc = trusk.Encoder()
    df = frame_with_text()
    codes, columns = enc.encode(df)
    assert columns == [1, 3]
    np.testing.assert_array_equal(codes["t"], [1.0, 0.0, NAN, 1.0])
    np.testing.assert_array_equal(codes["u"], [NAN, 1.0, NAN, 0.0])
    np.testing.assert_array_equal(codes["m"], df["m"])
    back = enc.decode(codes)
    assert back["t"].tolist() == ["b", "a", None, "b"]
    assert back["u"].tolist() == [None, "x", None, "None"]
    assert back["t"].dtype == object and back["n"].dtype == np.float64


def test_worked_state_bytes():
    enc = trusk.Encoder()
    enc.encode(pd.DataFrame({"c": ["b", "a", "nan"], "d": [1.0, 2.0, 3.0]}))
    assert enc.__getstate__() == WORKED
    assert len(WORKED) == 151


def test_decode_before_encode_returns_numbers():
    enc = trusk.Encoder()
    x = np.array([[1.0, 2.0]])
    assert np.array_equal(enc.decode(x), x)
    df = pd.DataFrame({"a": [1.5]})
    assert enc.decode(df).equals(df)


@pytest.mark.parametrize("value, label", [(2.7, "c"), (-1.0, "a"), (0.0, "a"), (3.0, None), (1e300, None)])
def test_decoding_values_that_are_not_exact_codes(value, label):
    enc = trusk.Encoder()
    enc.encode(pd.DataFrame({"t": ["a", "b", "c"]}))
    assert enc.decode(pd.DataFrame({"t": [value]}))["t"].tolist() == [label]
    arr = enc.decode(np.array([[value]]))
    assert arr.dtype == object and arr[0, 0] == (label if label is not None else "NaN")


def test_array_with_text_columns():
    enc = trusk.Encoder()
    x = np.array([["a", 1.5], ["b", NAN], [None, 2]], dtype=object)
    codes, columns = enc.encode(x)
    assert columns == [0] and codes.dtype == np.float64
    np.testing.assert_array_equal(codes, [[1.0, 1.5], [2.0, NAN], [0.0, 2.0]])
    codes[1, 0] = NAN
    back = enc.decode(codes)
    assert back.dtype == object
    assert back[:, 0].tolist() == ["a", "NaN", "None"]
    assert type(back[0, 1]) is float and np.isnan(back[1, 1])


def test_decode_of_a_table_still_holding_text_relabels_fresh_codes():
    enc = trusk.Encoder()
    enc.encode(pd.DataFrame({"t": ["x", "y", "z"]}))
    # "q" < "r" get the fresh codes 0 and 1, read as stored codes: "x" and "y".
    assert enc.decode(pd.DataFrame({"t": ["r", "q"]}))["t"].tolist() == ["y", "x"]


def test_wider_and_narrower_tables(internal_fault):
    enc = trusk.Encoder()
    enc.encode(pd.DataFrame({"a": [1.0], "t": ["x"]}))
    wide = enc.decode(pd.DataFrame({"a": [1.0], "t": [0.0], "z": [5.0]}))
    assert wide["t"].tolist() == ["x"] and wide["z"].tolist() == [5.0]
    with internal_fault("index out of bounds"):
        enc.decode(pd.DataFrame({"a": [1.0]}))


def test_zero_row_frame_keeps_labels_and_object_dtype():
    enc = trusk.Encoder()
    enc.encode(pd.DataFrame({"t": ["x"], "n": [1.0]}))
    out = enc.decode(pd.DataFrame({"t": pd.Series([], dtype=float), "n": pd.Series([], dtype=float)}))
    assert list(out.columns) == ["t", "n"] and len(out) == 0 and out["t"].dtype == object


@pytest.mark.parametrize("copier", [lambda e: pickle.loads(pickle.dumps(e)), copy.copy, copy.deepcopy])
def test_pickle_and_copy(copier):
    enc = trusk.Encoder()
    codes, _ = enc.encode(frame_with_text())
    twin = copier(enc)
    assert type(twin) is trusk.Encoder and twin is not enc
    assert twin.__getstate__() == enc.__getstate__()
    assert twin.decode(codes).equals(enc.decode(codes))


def state_cases(path=Path(__file__).parent / "data" / "state_reasons.txt"):
    """(state bytes, reason or "ok") per case of the file, which the core tests read too
    (it describes its lines)."""
    cases = []
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        state, reason = line.split(" | ")
        kind, _, rest = state.partition(" ")
        if kind == "hex":
            data = bytes.fromhex(rest)
        elif rest.startswith(":"):
            data = WORKED[:int(rest[1:])]
        else:
            at, byte = rest.split("=")
            data = WORKED[:int(at)] + bytes.fromhex(byte) + WORKED[int(at) + 1:]
        assert kind in ("hex", "example") and (reason == "ok" or reason[0] == reason[-1] == '"'), line
        cases.append(pytest.param(data, reason.strip('"'), id=state))
    return cases


@pytest.mark.parametrize("state, reason", state_cases())
def test_states_give_exact_reasons_and_unreadable_ones_change_nothing(state, reason):
    enc = trusk.Encoder()
    enc.encode(frame_with_text())
    before = enc.__getstate__()
    if reason == "ok":
        enc.__setstate__(state)
        return
    with pytest.raises(ValueError) as info:
        enc.__setstate__(state)
    assert str(info.value) == "failed to unpickle Encoder: " + reason
    assert enc.__getstate__() == before


def test_state_round_trips_and_ignores_trailing_bytes():
    enc = trusk.Encoder()
    enc.__setstate__(WORKED + b"trailing")
    assert enc.__getstate__() == WORKED
    enc.__setstate__(FRESH + b"\x07")
    assert enc.__getstate__() == FRESH
    enc.__setstate__(EMPTY_INFO)
    assert enc.__getstate__() == EMPTY_INFO


def test_state_with_entries_in_another_order_restores_the_same_encoder():
    # label_to_code items reordered: "nan", "b", "a".
    labels = WORKED[41:89]
    a, b, nan = labels[:18], labels[18:36], labels[36:]
    reordered = WORKED[:41] + nan + b + a + WORKED[89:]
    enc = trusk.Encoder()
    enc.__setstate__(reordered)
    assert enc.__getstate__() == WORKED


@settings(max_examples=400, deadline=None)
@given(st.binary(max_size=200), st.integers(0, 150), st.integers(0, 255))
def test_random_and_mutated_states_never_crash(data, position, byte):
    enc = trusk.Encoder()
    for state in (data, WORKED[:position] + bytes([byte]) + WORKED[position + 1:], WORKED[:position] + data):
        try:
            enc.__setstate__(state)
        except ValueError as e:
            assert str(e).startswith("failed to unpickle Encoder: ")
        else:
            enc.__setstate__(enc.__getstate__())
