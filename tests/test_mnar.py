"""MNAR calls: the rate cap and its warning, empty tables, the calls that can never
finish, block and blob shapes, and above all the bit-for-bit comparison with the
literal reference on many random tables in every mode, arrays and DataFrames alike;
then the thread count, which must not change a byte."""

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velmora
from conftest import is_internal_fault
from harness import (INF, NAN, RATES, assert_same_bits, assert_same_holes_on_any_thread_count, bits, compare_calls,
                     frames, run_extension, run_reference, tables, thread_cases)
from reference import mnar as ref
from reference.common import Stalled
from reference.rng import Rng



def config_kwargs(mode):
    """Constructor arguments for a reference mode tuple."""
    name = mode[0]
    if name == "GM":
        return dict(mode="GM", mean=mode[1], variance=mode[2])
    if name == "BLOCK":
        return dict(mode="BLOCK", block_size=(mode[1], mode[2]))
    if name == "BLOB":
        return dict(mode="BLOB", n_blobs=mode[1])
    return dict(mode=name)


def generator(mode, cap=0.8, seed=1):
    return velmora.MNAR(max_missing_per_column=cap, random_seed=seed, **config_kwargs(mode))


def new_holes(out, data):
    return int(np.isnan(out).sum() - np.isnan(data).sum())


# ---------------------------------------------------------------- the cap, the count, empty tables

GRID = np.arange(60.0).reshape(12, 5)


@pytest.mark.parametrize("data, rate, cap, tail", [
    pytest.param(GRID, 0.64, 0.8, None, id="at the limit"),
    pytest.param(GRID, 0.65, 0.8, "0.64", id="above the limit"),
    pytest.param(GRID[:, :4], 0.7, 0.8, "0.6000000000000001", id="limit 0.8 - 0.2"),
    pytest.param(GRID[:, :3], 0.9, 0.8, "0.5333333333333334", id="limit 0.8 - 0.8 / 3"),
    pytest.param(GRID[:, :1], 0.1, 0.8, "0", id="one column"),
    pytest.param(GRID, 0.5, INF, None, id="infinite cap: no limit"),
    pytest.param(GRID, 0.0, 0.8, None, id="rate 0"),
    pytest.param(GRID, -0.3, 0.8, None, id="negative rate"),
    pytest.param(GRID, NAN, 0.8, None, id="NaN rate"),
])
@pytest.mark.parametrize("mode", [("GM", 0.5, 0.0), ("MAX",), ("BLOCK", 0.5, 0.5), ("BLOB", 3)],
                         ids=lambda m: m[0])
def test_rate_warning_and_the_capped_rate(data, rate, cap, tail, mode):
    out, warned, exc = run_extension(generator(mode, cap, seed=4), data, rate)
    want, want_warned, want_exc = run_reference(ref.mnar_call, data, rate, mode, cap, Rng.from_seed(4))
    assert exc is None and want_exc is None
    assert warned == ([ref.RATE_WARNING + tail] if tail else []) == want_warned
    assert np.array_equal(bits(out), bits(want))
    if np.isnan(rate) or rate <= 0 or data.shape[1] == 1:
        assert np.array_equal(out, data) and out is not data


@pytest.mark.parametrize("shape, mode, fault, warned", [
    pytest.param((3, 0), ("MAX",), "cannot sample empty range", True, id="rows, no columns, MAX"),
    pytest.param((3, 0), ("GM", 0.5, 0.0), "cannot sample empty range", True, id="rows, no columns, GM"),
    pytest.param((3, 0), ("BLOB", 3), "cannot sample empty range", True, id="rows, no columns, BLOB"),
    pytest.param((0, 3), ("GM", 0.5, 0.0), "index out of bounds: the len is 0 but the index is 0", False,
                 id="columns, no rows, GM"),
    pytest.param((0, 3), ("MIN",), None, False, id="columns, no rows, MIN"),
    pytest.param((0, 3), ("BLOCK", 0.5, 0.5), None, False, id="columns, no rows, BLOCK"),
    pytest.param((0, 0), ("BLOCK", 0.5, 0.5), "cannot sample empty range", True, id="0 x 0, BLOCK"),
    pytest.param((0, 0), ("BLOB", 3), None, True, id="0 x 0, BLOB"),
])
def test_empty_tables(shape, mode, fault, warned):
    out, texts, exc = run_extension(generator(mode), np.zeros(shape), 0.3)
    assert texts == ([ref.RATE_WARNING + "-inf"] if warned else [])
    if fault is None:
        assert exc is None and out.shape == shape
    else:
        assert is_internal_fault(exc) and str(exc) == fault


def test_nan_in_a_gm_column_is_a_nan_sample(internal_fault):
    data = GRID.copy()
    data[3, 2] = NAN
    with internal_fault("Sample is nan"):
        generator(("GM", 0.5, 0.1))(data, 0.3)


def test_same_seed_same_holes_and_the_generator_advances():
    gen = generator(("GM", 0.5, 0.2), seed=8)
    first = gen(GRID, 0.3)
    assert np.array_equal(bits(generator(("GM", 0.5, 0.2), seed=8)(GRID, 0.3)), bits(first))
    assert not np.array_equal(np.isnan(gen(GRID, 0.3)), np.isnan(first))


# ---------------------------------------------------------------- value modes, by name

def test_max_on_ten_rows_takes_the_four_largest_unprotected_per_column():
    data = np.column_stack([np.arange(10.0), 100.0 - np.arange(10.0)])
    out, warned, _ = run_extension(generator(("MAX",), seed=3), data, 0.5)
    assert warned == [ref.RATE_WARNING + "0.4"]
    rng = Rng.from_seed(3)
    protected = [rng.uniform_index(2) for _ in range(10)]
    for c in range(2):
        eligible = sorted((data[r, c] for r in range(10) if protected[r] != c), reverse=True)
        assert sorted(data[np.isnan(out[:, c]), c], reverse=True) == eligible[:4]
    want, _, _ = run_reference(ref.mnar_call, data, 0.5, ("MAX",), 0.8, Rng.from_seed(3))
    assert np.array_equal(bits(out), bits(want))


@pytest.mark.parametrize("mode, column, first", [
    pytest.param(("MAX",), [1.0, 5.0, 5.0, 5.0, 2.0, 5.0], 1, id="MAX: equal largest, earliest row"),
    pytest.param(("MIN",), [0.0, 1.0, -0.0, -0.0, 0.0, 3.0], 2, id="MIN: -0.0 before +0.0"),
])
def test_the_first_cell_taken(mode, column, first):
    # A second column of NaN: whatever is protected, the first drop comes from column 0
    # as long as its first candidate is not protected; the reference decides which.
    data = np.column_stack([column, [NAN] * 6])
    for seed in range(40):
        rng = Rng.from_seed(seed)
        protected = [rng.uniform_index(2) for _ in range(6)]
        if protected[first] == 0:
            continue
        out = generator(mode, cap=2.0, seed=seed)(data, 1 / 12)
        assert np.isnan(out[:, 0]).tolist() == [r == first for r in range(6)]
        return
    pytest.fail("no seed leaves the row unprotected")


def test_gm_with_var_0_takes_the_cells_nearest_each_column_centre():
    # Centres (medians) 3 and 25; n = 2, so one pass takes one cell per column.
    data = np.array([[1.0, 10.0], [4.0, 30.0], [2.0, 20.0], [3.0, 40.0], [9.0, 25.0]])
    for seed in range(10):
        out = generator(("GM", 0.5, 0.0), cap=2.0, seed=seed)(data, 0.2)
        rng = Rng.from_seed(seed)
        protected = [rng.uniform_index(2) for _ in range(5)]
        if len(set(protected)) == 1:
            continue  # a column without eligible cells: the other loses both
        for c, centre in enumerate([3.0, 25.0]):
            eligible = [r for r in range(5) if protected[r] != c]
            nearest = min(eligible, key=lambda r: ((data[r, c] - centre) ** 2, r))
            assert np.isnan(out[:, c]).tolist() == [r == nearest for r in range(5)]


def test_gm_sample_at_infinity_takes_an_infinite_cell_first():
    # Infinite range, so infinite scale: every sample is +inf or -inf. Then inf - inf is
    # the default NaN, negative on this machine, whose square ranks nearest of all;
    # every finite cell is at distance inf, a tie that the lowest row wins (when the
    # infinite cells of the sample's sign are protected).
    data = np.array([[INF, 1.0], [-INF, INF], [1.0, -INF], [2.0, 2.0],
                     [INF, INF], [-INF, -INF], [3.0, 0.0], [0.0, 5.0]])
    infinite = 0
    for seed in range(8):
        out = generator(("GM", 0.5, 1.0), cap=2.0, seed=seed)(data, 2 / 16)
        want, _, _ = run_reference(ref.mnar_call, data, 2 / 16, ("GM", 0.5, 1.0), 2.0, Rng.from_seed(seed))
        assert np.array_equal(bits(out), bits(want)) and np.isnan(out).sum() == 2
        infinite += np.isinf(data[np.isnan(out)]).all()
    assert infinite >= 4


# ---------------------------------------------------------------- calls that can never finish

@pytest.mark.parametrize("mode, data, rate, cap, error, message", [
    pytest.param(("MAX",), GRID, 1.0, 2.0, RuntimeError,
                 "Cannot make 60 cells missing: only 48 cells are observed and not protected", id="MAX asks too many"),
    pytest.param(("GM", 0.5, 0.1), GRID, 0.9, INF, RuntimeError,
                 "Cannot make 54 cells missing: only 48 cells are observed and not protected", id="GM, infinite cap"),
    pytest.param(("BLOCK", 0.5, 0.5), np.where(GRID % 3 == 0, NAN, GRID), 0.7, 1.0, RuntimeError,
                 "Cannot make 42 cells missing: only ", id="BLOCK with NaN cells"),
    pytest.param(("BLOB", 0), GRID, 0.3, 0.8, ValueError,
                 "A BLOB generator with no blobs cannot make cells missing (18 cells asked)", id="no blobs"),
    pytest.param(("BLOB", 1), GRID, 0.9, 2.0, RuntimeError,
                 "BLOB pattern: a blob of 54 cells cannot be built; at most 48 unprotected cells can be reached",
                 id="blob larger than reachable"),
])
def test_impossible_counts_are_errors(mode, data, rate, cap, error, message):
    gen = generator(mode, cap, seed=2)
    out, _, exc = run_extension(gen, data, rate)
    assert type(exc) is error and str(exc).startswith(message)
    _, _, want_exc = run_reference(ref.mnar_call, data, rate, mode, cap, Rng.from_seed(2))
    assert str(want_exc) == str(exc)
    # The draws made before the error stay made: the next call continues from there.
    rng = Rng.from_seed(2)
    run_reference(ref.mnar_call, data, rate, mode, cap, rng)
    want, _, _ = run_reference(ref.mnar_call, GRID, 0.2, mode, cap, rng)
    if want is not None:
        assert np.array_equal(bits(gen(GRID, 0.2)), bits(want))


def test_no_blobs_with_nothing_asked_is_fine():
    assert np.array_equal(generator(("BLOB", 0))(GRID, 0.0), GRID)


def test_a_blob_that_can_never_grow_ends_with_an_error():
    # Every cell missing: no draw can add a cell, so the blob gives up after its limit.
    gen = generator(("BLOB", 2), cap=2.0)
    with pytest.raises(RuntimeError, match=r"drew 10000000 times in a row without adding a cell"):
        gen(np.full((6, 3), NAN), 0.2)


WIDE_LEFT_MISSING = np.where(np.arange(300) < 250, NAN, 1.0) * np.ones((4, 1))


@pytest.mark.parametrize("data, blobs, rate, seed", [
    pytest.param(np.full((1, 2), NAN), 3, 0.5, 5, id="1 x 2, all missing"),
    pytest.param(np.full((6, 3), NAN), 2, 0.2, 1, id="6 x 3, all missing"),
    pytest.param(WIDE_LEFT_MISSING, 1, 0.01, 3, id="wide, the blob's reach all missing"),
])
def test_a_blob_at_a_dead_end_leaves_the_generator_where_its_valve_would(data, blobs, rate, seed):
    # Found at once rather than after 10,000,000 draws: the same error, and the draws
    # of the instance generator (the blobs' descriptions) stay made, as the reference's
    # do when its blob gives up at its own, lower limit.
    gen = generator(("BLOB", blobs), cap=2.0, seed=seed)
    _, _, exc = run_extension(gen, data, rate)
    assert type(exc) is RuntimeError and str(exc).endswith("drew 10000000 times in a row without adding a cell")
    rng = Rng.from_seed(seed)
    with pytest.raises(Stalled):
        ref.mnar_call(data, rate, ("BLOB", blobs), 2.0, rng, blob_idle_limit=50)
    want, _, _ = run_reference(ref.mnar_call, GRID, 0.2, ("BLOB", blobs), 2.0, rng)
    assert np.array_equal(bits(gen(GRID, 0.2)), bits(want))


@pytest.mark.parametrize("shape, block_size, nan_every, seed", [
    pytest.param((6, 3), (0.5, 0.5), 0, 1, id="6 x 3"),
    pytest.param((9, 5), (0.5, 0.5), 4, 2, id="9 x 5 with NaN"),
    pytest.param((1, 12), (0.3, 1.0), 0, 3, id="one row"),
    pytest.param((20, 2), (2.0, 50.0), 3, 4, id="caps above the table"),
])
def test_blocks_that_take_every_cell_there_is_match_the_reference(shape, block_size, nan_every, seed):
    # The last passes draw many candidates, most of them after both caps wrapped.
    data = np.arange(float(np.prod(shape))).reshape(shape)
    if nan_every:
        data.reshape(-1)[::nan_every] = NAN
    protected = Rng.from_seed(seed).uniform_index(shape[1])  # the call's first draw
    observed = int((~np.isnan(data)).sum() - (~np.isnan(data[:, protected])).sum())
    rate = (observed - 0.5) / data.size  # asks for all of them
    mode = ("BLOCK", *block_size)
    gen = generator(mode, cap=1.0, seed=seed)
    out = gen(data, rate)
    assert np.isnan(np.delete(out, protected, axis=1)).all()
    rng = Rng.from_seed(seed)
    want, _, _ = run_reference(ref.mnar_call, data, rate, mode, 1.0, rng)
    assert np.array_equal(bits(out), bits(want))
    want, _, _ = run_reference(ref.mnar_call, GRID, 0.2, mode, 1.0, rng)
    assert np.array_equal(bits(gen(GRID, 0.2)), bits(want))


# ---------------------------------------------------------------- blocks and blobs

@pytest.mark.parametrize("shape, block_size, rate, seed", [
    pytest.param((10, 2), (0.5, 0.5), 0.3, 1, id="10 x 2: width 1"),
    pytest.param((10, 10), (0.5, 0.5), 0.5, 2, id="10 x 10"),
    pytest.param((10, 10), (0.5, 0.05), 0.5, 3, id="height cap 0 wraps"),
    pytest.param((30, 25), (0.3, 0.6), 0.6, 4, id="30 x 25 with NaN"),
    pytest.param((12, 40), (1.5, -1.0), 0.4, 5, id="odd caps"),
])
def test_block_holes_are_exact_rectangles(shape, block_size, rate, seed):
    data = np.arange(float(np.prod(shape))).reshape(shape)
    if seed == 4:
        data[::7, ::3] = NAN
    mode = ("BLOCK", *block_size)
    passes = []
    want, _, _ = run_reference(ref.mnar_call, data, rate, mode, 0.8, Rng.from_seed(seed), passes=passes)
    out = generator(mode, seed=seed)(data, rate)
    assert np.array_equal(bits(out), bits(want))
    protected = Rng.from_seed(seed).uniform_index(shape[1])  # the call's first draw
    n = int(np.ceil(data.size * min(rate, 0.8 - 0.8 / shape[1])))
    assert new_holes(out, data) == n == sum(len(p) for p in passes)
    seen = set()
    for cells in passes:
        rows = sorted({r for r, _ in cells})
        cols = sorted({c for _, c in cells})
        assert cells == [(r, c) for r in rows for c in cols]  # a full rectangle, row by row
        assert rows == list(range(rows[0], rows[-1] + 1)) and cols == list(range(cols[0], cols[-1] + 1))
        assert protected not in cols
        assert not any(np.isnan(data[r, c]) or (r, c) in seen for r, c in cells)
        seen.update(cells)
    assert not np.isnan(out[:, protected]).any()


def test_one_blob_takes_exactly_n_cells():
    data = np.arange(1200.0).reshape(40, 30)
    out = generator(("BLOB", 1), seed=11)(data, 0.5)
    assert new_holes(out, data) == 600
    want, _, _ = run_reference(ref.mnar_call, data, 0.5, ("BLOB", 1), 0.8, Rng.from_seed(11))
    assert np.array_equal(bits(out), bits(want))


def test_blobs_that_share_cells_count_them_twice():
    data = np.arange(1200.0).reshape(40, 30)
    for seed in range(30):
        out = generator(("BLOB", 8), seed=seed)(data, 0.5)
        assert new_holes(out, data) <= 600
        if new_holes(out, data) < 600:
            want, _, _ = run_reference(ref.mnar_call, data, 0.5, ("BLOB", 8), 0.8, Rng.from_seed(seed))
            assert np.array_equal(bits(out), bits(want))
            return
    pytest.fail("no seed made two blobs overlap")


def test_blob_ring_search_takes_cells_that_were_missing():
    # Two columns, the second all NaN: draws land only in column 0 (the narrow column
    # spread), so cells of column 1 can only come from the ring search.
    data = np.column_stack([np.arange(40.0), np.full(40, NAN)])
    for seed in range(30):
        out = generator(("BLOB", 1), cap=2.0, seed=seed)(data, 0.45)
        want, _, _ = run_reference(ref.mnar_call, data, 0.45, ("BLOB", 1), 2.0, Rng.from_seed(seed))
        assert np.array_equal(bits(out), bits(want))
        if new_holes(out, data) < 36:
            return
    pytest.fail("no blob reached into the missing column")


# ---------------------------------------------------------------- against the literal reference

fractions = st.sampled_from([0.05, 0.2, 0.5, 0.8, 1.0, 1.5, -0.5, NAN, INF])
modes = st.one_of(
    st.tuples(st.sampled_from(["MAX", "MIN"])),
    st.tuples(st.just("GM"), st.sampled_from([0.5, 0.0, 0.3, 0.99, 1.0, -0.2, NAN]),
              st.sampled_from([0.0, 0.1, 0.5, 2.0, INF])),
    st.tuples(st.just("BLOCK"), fractions, fractions),
    st.tuples(st.just("BLOB"), st.integers(0, 6)),
)
caps = st.sampled_from([0.8, 0.5, 0.9, 0.25, 1.0, 1.5, 3.0, INF])


def compare_call(data, matrix, rate, mode, cap, seed, check):
    rng = Rng.from_seed(seed)

    # A blob that stalls in the reference is left out: the extension keeps drawing up to
    # its much higher limit.
    def reference(table, r):
        return run_reference(ref.mnar_call, table, r, mode, cap, rng)

    compare_calls(mode[0], generator(mode, cap, seed), reference, data, matrix, rate, check)


@settings(max_examples=800, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=tables(6), rate=RATES, mode=modes, cap=caps, seed=st.integers(0, 2**64 - 1))
def test_arrays_match_the_reference(data, rate, mode, cap, seed):
    compare_call(data, data, rate, mode, cap, seed, assert_same_bits)


def label_codes(texts):
    """The numbers a text column becomes: codes in byte order of the distinct labels."""
    labels = sorted({t for t in texts if t not in ("nan", "NaN", "<NA>")}, key=lambda t: t.encode())
    code = {t: float(i) for i, t in enumerate(labels)}
    return [code.get(t, NAN) for t in texts], labels


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(df=frames([0.0, -0.0, 1.0, 2.5, -1.0, INF, NAN]), rate=RATES, mode=modes, cap=caps,
       seed=st.integers(0, 2**64 - 1))
def test_frames_with_text_match_the_reference(df, rate, mode, cap, seed):
    codes, labels = label_codes(df["t"].tolist())
    matrix = df.assign(t=codes).to_numpy(dtype=np.float64)
    t = list(df.columns).index("t")

    def check(out, want):
        assert list(out.columns) == list(df.columns)
        numeric = [c for c in df.columns if c != "t"]
        assert np.array_equal(bits(out[numeric].to_numpy()), bits(np.delete(want, t, axis=1)))
        assert out["t"].tolist() == [None if np.isnan(v) else labels[int(v)] for v in want[:, t]]

    compare_call(df, matrix, rate, mode, cap, seed, check)


# ---------------------------------------------------------------- threads

@pytest.mark.parametrize("case", thread_cases("MNAR"))
def test_thread_count_does_not_change_a_byte(case):
    assert_same_holes_on_any_thread_count(case)

