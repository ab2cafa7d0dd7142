"""velmora_tools.ampute, the front door: the counts a user is promised, the controls,
the generators reached through it, random ties, warnings at the user's line, and the
errors for bad input (the input never changed)."""

import math
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

import velmora
import velmora_tools
from reference import mcar as reference
from velmora_tools import Amputer, ampute

RNG = np.random.default_rng(20270102)
X = RNG.normal(size=(60, 5))
HOLED = X.copy()
HOLED[::7, 1] = np.nan
HOLED[:30, 3] = np.nan
FRAME = pd.DataFrame(HOLED, columns=["a", "b", "c", "d", "e"], index=np.arange(100, 160))


def new_holes(before, after):
    return np.isnan(after) & ~np.isnan(before)


@pytest.mark.parametrize("rows, cols, rate, holes", [
    (30, 1, 0.1, 3),       # ceil(0.1 * 30) in binary floating point is 4
    (10, 1, 0.25, 3),      # 2.5 rounds up
    (3, 1, 1 / 3, 1),
    (7, 3, 0.0, 0),
    (7, 3, 1.0, 21),
    (200, 8, 0.2, 320),
    (1, 1, 1e-9, 1),
])
def test_exact_counts_from_the_rates_decimal(rows, cols, rate, holes):
    out = ampute(np.zeros((rows, cols)), rate, random_state=0)
    assert np.isnan(out).sum() == holes


def test_cells_missing_already_are_neither_chosen_nor_counted():
    out, mask = ampute(HOLED, 0.3, random_state=5, return_mask=True)
    assert mask.sum() == math.ceil(0.3 * HOLED.size) and not (mask & np.isnan(HOLED)).any()
    assert np.array_equal(np.isnan(out), np.isnan(HOLED) | mask)
    assert np.array_equal(out[~np.isnan(out)], HOLED[~np.isnan(out)])


def test_per_column_shares_are_exact_and_only_chosen_columns_change():
    out, mask = ampute(FRAME, {"a": 0.5, "d": 0.1, "e": 0.0}, random_state=2, return_mask=True)
    assert mask.sum(axis=0).tolist() == [30, 0, 0, 6, 0]
    same = ampute(FRAME, [0.5, 0.1, 0.0], columns=["a", "d", "e"], random_state=2)
    pd.testing.assert_frame_equal(out, same)
    assert out.index.equals(FRAME.index)
    pd.testing.assert_frame_equal(out[["b", "c", "e"]], FRAME[["b", "c", "e"]])


def test_a_cells_key_does_not_depend_on_the_chosen_columns():
    """Per column, the holes of a column are the same whichever other columns are chosen."""
    alone = ampute(X, [0.3], columns=[2], random_state=8, return_mask=True)[1]
    together = ampute(X, [0.3, 0.3, 0.3], columns=[0, 2, 4], random_state=8, return_mask=True)[1]
    assert np.array_equal(alone[:, 2], together[:, 2])


@pytest.mark.parametrize("columns, positions", [(None, [0, 1, 2, 3, 4]), ([-1, 0], [4, 0]), (3, [3])])
def test_array_columns_are_indices(columns, positions):
    mask = ampute(X, 0.5, columns=columns, random_state=1, return_mask=True)[1]
    assert sorted(np.flatnonzero(mask.any(axis=0))) == sorted(positions)


def test_by_rows_removes_whole_rows_of_the_chosen_columns():
    out, mask = ampute(FRAME, 0.25, by="rows", columns=["a", "b", "c"], random_state=3, return_mask=True)
    chosen = mask.any(axis=1)
    assert chosen.sum() == 15
    missing = out[["a", "b", "c"]].isna().to_numpy()
    assert missing[chosen].all() and not mask[:, 3:].any()


def test_bernoulli_removes_about_the_rate_and_only_observed_cells():
    big = np.zeros((20000, 5))
    big[::3, 0] = np.nan
    mask = ampute(big, 0.2, exact=False, random_state=1, return_mask=True)[1]
    observed = ~np.isnan(big)
    assert abs(mask.sum() / observed.sum() - 0.2) < 0.01 and not (mask & ~observed).any()
    rows = ampute(big, 0.2, exact=False, by="rows", random_state=1, return_mask=True)[1].any(axis=1)
    assert abs(rows.mean() - 0.2) < 0.015


@pytest.mark.parametrize("options", [
    {},
    {"exact": False},
    {"by": "rows"},
    {"by": "rows", "exact": False},
    {"missing_rate": [0.1, 0.4, 0.0, 0.2, 0.3]},
    {"missing_rate": [0.1, 0.4, 0.0, 0.2, 0.3], "exact": False},
    {"columns": [4, 1]},
])
def test_matches_the_reference(options):
    options = {"missing_rate": 0.3, **options}
    got = ampute(HOLED, random_state=77, return_mask=True, **options)[1]
    missing = np.isnan(HOLED)
    positions = list(options.get("columns", range(5)))
    rate = options["missing_rate"]
    if options.get("by") == "rows":
        want = (reference.exact_rows(missing, positions, 77, reference.count(rate, 60)) if options.get("exact", True)
                else reference.bernoulli_rows(missing, positions, 77, rate))
    elif isinstance(rate, list):
        want = (reference.exact_cells(missing, positions, 77, counts=[reference.count(r, 60) for r in rate])
                if options.get("exact", True) else reference.bernoulli_cells(missing, positions, 77, rate))
    elif options.get("exact", True):
        want = reference.exact_cells(missing, positions, 77, total=reference.count(rate, 60 * len(positions)))
    else:
        want = reference.bernoulli_cells(missing, positions, 77, [rate] * len(positions))
    assert np.array_equal(got, want)


@pytest.mark.parametrize("mechanism, options", [
    ("MAR", {"mode": "MAX"}), ("MAR", {"mode": "GM"}), ("MNAR", {"mode": "MIN"}), ("MNAR", {}),
    ("MNAR", {"mode": "BLOCK", "block_size": (0.4, 0.2)}), ("MNAR", {"mode": "BLOB", "n_blobs": 2}),
])
def test_generators_give_their_own_holes(mechanism, options):
    """Through the front door, MAR and MNAR remove the cells the generators themselves
    remove with that seed, also on the chosen columns alone."""
    generator = getattr(velmora, mechanism)
    got = ampute(X, 0.2, mechanism.lower(), random_state=9, return_mask=True, **options)[1]
    assert np.array_equal(got, np.isnan(generator(random_seed=9, **options)(X, 0.2)))
    sub = ampute(X, 0.2, mechanism, columns=[0, 2, 3], random_state=9, return_mask=True, **options)[1]
    direct = np.isnan(generator(random_seed=9, **options)(X[:, [0, 2, 3]], 0.2))
    assert np.array_equal(sub[:, [0, 2, 3]], direct) and not sub[:, [1, 4]].any()


def test_random_ties_run_the_generator_on_rows_in_the_seeds_order():
    ties = np.random.default_rng(1).integers(0, 3, size=(500, 4)).astype(float)
    got = ampute(ties, 0.2, "MNAR", mode="MAX", ties="random", random_state=6, return_mask=True)[1]
    order = reference.row_order(6, 500)
    permuted = np.isnan(velmora.MNAR(mode="MAX", random_seed=6)(ties[order], 0.2))
    want = np.empty_like(permuted)
    want[order] = permuted
    assert np.array_equal(got, want)
    first = ampute(ties, 0.2, "MNAR", mode="MAX", random_state=6, return_mask=True)[1]
    assert first[:100].sum() > 2 * first[400:].sum() and abs(got[:100].sum() - got[400:].sum()) < 40


def test_same_seed_same_holes_and_random_states():
    a = ampute(FRAME, 0.2, random_state=4, return_mask=True)[1]
    assert np.array_equal(a, ampute(FRAME.to_numpy(), 0.2, random_state=4, return_mask=True)[1])
    assert not np.array_equal(a, ampute(FRAME, 0.2, random_state=5, return_mask=True)[1])
    g1, g2 = np.random.default_rng(3), np.random.default_rng(3)
    assert np.array_equal(ampute(X, 0.2, random_state=g1), ampute(X, 0.2, random_state=g2), equal_nan=True)
    assert not np.array_equal(np.isnan(ampute(X, 0.2)), np.isnan(ampute(X, 0.2)))  # fresh entropy


def test_warnings_point_at_the_callers_line():
    with pytest.warns(UserWarning, match="Missing rate too high") as caught:
        ampute(X, 0.9, "MNAR", mode="MAX", random_state=0)
    assert [w.filename for w in caught] == [__file__]
    with pytest.warns(UserWarning, match="Mean/variance passed") as caught:
        Amputer("MNAR", mode="MAX", mean=0.3).fit(X)
    assert caught[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="Missing rate too high"):
            ampute(X, 0.9, "MAR", mode="MAX", random_state=0)


def test_amputer_takes_mcar():
    amputer = Amputer("MCAR", missing_rate={"a": 0.5, "c": 0.2}, random_state=3)
    out = amputer.fit_transform(FRAME)
    assert amputer.mask_.sum(axis=0).tolist() == [30, 0, 12, 0, 0]
    pd.testing.assert_frame_equal(out, ampute(FRAME, {"a": 0.5, "c": 0.2}, random_state=3))
    again = pickle.loads(pickle.dumps(amputer))
    pd.testing.assert_frame_equal(again.transform(FRAME), out)
    assert amputer.get_params()["by"] == "cells"


ALL_MISSING = HOLED.copy()
ALL_MISSING[:, 2] = np.nan


@pytest.mark.parametrize("call, error, message", [
    (lambda: ampute(X, 20), ValueError, r"between 0 and 1, got 20 \(did you mean 0.2\?\)"),
    (lambda: ampute(X, float("nan")), ValueError, "between 0 and 1, got nan"),
    (lambda: ampute(X, -0.1), ValueError, "between 0 and 1"),
    (lambda: ampute(X, "0.2"), TypeError, "must be a number"),
    (lambda: ampute(X, True), TypeError, "must be a number"),
    (lambda: ampute(X, {"a": 2.0}), ValueError, r"missing_rate\['a'\] must be between"),
    (lambda: ampute(X, [0.1, 0.2]), ValueError, "2 shares for 5 chosen columns"),
    (lambda: ampute(FRAME, 0.1, columns=["a", "z"]), ValueError, "'z'"),
    (lambda: ampute(FRAME, 0.1, columns=["a", "a"]), ValueError, "'a'"),
    (lambda: ampute(X, 0.1, columns=[5]), ValueError, "5"),
    (lambda: ampute(FRAME, {"a": 0.1}, columns=["a"]), ValueError, "not both"),
    (lambda: ampute(X[:, 0], 0.1), ValueError, "two-dimensional"),
    (lambda: ampute(np.zeros((2, 2, 2)), 0.1), ValueError, "two-dimensional"),
    (lambda: ampute(np.zeros((0, 3)), 0.1), ValueError, "empty"),
    (lambda: ampute(np.zeros((3, 0)), 0.1), ValueError, "empty"),
    (lambda: ampute(ALL_MISSING, 0.1, columns=[2]), ValueError, "every chosen cell is missing already"),
    (lambda: ampute(ALL_MISSING, 0.1, "MNAR", mode="MAX", columns=[2]), ValueError, "every chosen cell"),
    (lambda: ampute(FRAME, {"d": 0.6}), ValueError, "column 'd' has 30 observed cells of 60"),
    (lambda: ampute(HOLED, 0.9, columns=[3]), ValueError, "30 observed cells of 60"),
    (lambda: ampute(X, 0.5, max_missing_per_column=0.4), ValueError, "above max_missing_per_column"),
    (lambda: ampute(X, [0.1] * 5, "MNAR"), ValueError, "a share per column needs mechanism='MCAR'"),
    (lambda: ampute(X, 0.1, "MAR", exact=False), ValueError, "MCAR options"),
    (lambda: ampute(X, [0.1] * 5, by="rows"), ValueError, "by='rows' takes one missing_rate"),
    (lambda: ampute(X, 0.1, mode="MAX"), ValueError, "MCAR takes none"),
    (lambda: ampute(X, 0.1, "MAR", n_blobs=3), ValueError, "MNAR parameters"),
    (lambda: ampute(X, 0.1, "MCAR-ish"), ValueError, "mechanism must be"),
    (lambda: ampute(X, 0.1, by="columns"), ValueError, "by must be one of"),
    (lambda: ampute(X, 0.1, exact="yes"), TypeError, "exact must be True or False"),
    (lambda: ampute(X, 0.1, return_mask=1), TypeError, "return_mask must be True or False"),
    (lambda: ampute(X, 0.1, random_state=-1), ValueError, "random_state must be in"),
    (lambda: ampute(X, 0.1, random_state="seed"), TypeError, "random_state must be None"),
    (lambda: ampute(pd.Series([1.0, 2.0]), 0.1), TypeError, "one column"),
])
def test_bad_input_gets_an_ordinary_error(call, error, message):
    before = HOLED.copy(), FRAME.copy(), X.copy()
    with pytest.raises(error, match=message):
        call()
    assert np.array_equal(before[0], HOLED, equal_nan=True) and before[1].equals(FRAME)
    assert np.array_equal(before[2], X)


def test_exports():
    assert velmora_tools.ampute is ampute and "ampute" in velmora_tools.__all__


def test_memory_numpy_does_not_own_is_read_from_a_copy(tmp_path):
    """A memmap or a foreign buffer gives the holes of the same numbers in an owned array."""
    path = tmp_path / "table.f64"
    X.tofile(path)
    mapped = np.memmap(path, dtype=np.float64, mode="r", shape=X.shape)
    foreign = np.frombuffer(bytearray(X.tobytes()), dtype=np.float64).reshape(X.shape)
    want = ampute(X, 0.3, random_state=2)
    for table in (mapped, foreign, mapped[::2]):
        got = ampute(table, 0.3, random_state=2)
        assert np.array_equal(got, ampute(np.array(table), 0.3, random_state=2), equal_nan=True)
    assert np.array_equal(ampute(mapped, 0.3, random_state=2), want, equal_nan=True)
