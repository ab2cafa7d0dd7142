"""MAR calls: the worked example, the rate cap and its warning, the edges of the counts,
faults, the iteration limit both ways, and above all the cell-for-cell comparison with
the literal reference on many random tables, arrays and DataFrames alike."""

import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import trusk
import velmora
from conftest import is_internal_fault
from harness import (INF, NAN, RATES, assert_same_bits, assert_same_holes_on_any_thread_count, bits, compare_calls,
                     frames, run_extension, run_reference, tables, thread_cases)
from reference import mar as ref
from reference.rng import Rng, gauss_sample, skip_gauss_samples

WORKED = np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0], [4.0, 40.0]])


# ---------------------------------------------------------------- known answers

def test_worked_example_takes_rows_3_then_2():
    out = velmora.MAR(mode="MAX", random_seed=1)(WORKED, 0.25)
    holes = np.argwhere(np.isnan(out))
    assert sorted(holes[:, 0].tolist()) == [2, 3] and len(set(holes[:, 1])) == 1
    kept = 1 - holes[0, 1]
    assert np.array_equal(out[:, kept], WORKED[:, kept])


def test_a_constant_column_never_predicts():
    # The mean of 0.1, 0.1, 0.1 is not exactly 0.1, so a plain two-pass coefficient of
    # the last column is tiny but not NaN; the column is constant, so it is NaN.
    data = np.array([[-1, 3, 1, 0.1], [1, 3, 0, 0.1], [-2, -3, 1, 0.1]])
    with pytest.warns(UserWarning, match="Maximum missing rate: 0.375"):
        got = velmora.MAR(mode="MIN", max_missing_per_column=0.5, random_seed=11016236232227873651)(data, 0.5)
    want = np.array([[-1, NAN, 1, NAN], [NAN, NAN, 0, 0.1], [-2, -3, 1, NAN]])
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("data, rate, cap, message", [
    pytest.param(WORKED, 0.5, 0.8, ref.RATE_WARNING + "0.4", id="above the maximum"),
    pytest.param(np.ones((3, 1)), 0.1, 0.8, ref.RATE_WARNING + "0", id="one column"),
    pytest.param(np.ones((3, 3)), 0.9, 0.8, ref.RATE_WARNING + "0.5333333333333334", id="shortest digits"),
    pytest.param(np.ones((3, 2)), 0.9, 1e-7, ref.RATE_WARNING + "0.00000005", id="positional"),
])
def test_rate_warning_text_and_the_capped_rate(data, rate, cap, message):
    gen = velmora.MAR(mode="MAX", max_missing_per_column=cap, random_seed=2)
    out, warned, exc = run_extension(gen, data, rate)
    assert exc is None and warned == [message]
    want, ref_warned, _ = run_reference(ref.mar, data, rate, Rng.from_seed(2), mode="MAX", cap=cap)
    assert ref_warned == warned
    assert np.array_equal(bits(out), bits(want))


def test_construction_warning_comes_before_the_call_warning():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        velmora.MAR(mode="max", mean=0.2, random_seed=1)(WORKED, 0.5)
    assert [str(w.message) for w in caught] == [
        "Mean/variance passed without passing a mode that supports it!", ref.RATE_WARNING + "0.4"]
    assert all(w.category is UserWarning for w in caught)


@pytest.mark.parametrize("rate", [0.0, -0.3, NAN, -INF], ids=["zero", "negative", "nan", "-inf"])
@pytest.mark.parametrize("mode", ["MAX", "GM"])
def test_no_holes_but_the_permutation_draws(rate, mode):
    gen = velmora.MAR(mode=mode, random_seed=4)
    out, warned, exc = run_extension(gen, WORKED, rate)
    assert exc is None and warned == []
    assert np.array_equal(bits(out), bits(WORKED)) and out is not WORKED
    # The next call shows the generator advanced by the permutation's draws only.
    rng = Rng.from_seed(4)
    run_reference(ref.mar, WORKED, rate, rng, mode=mode)
    table = np.arange(12.0).reshape(4, 3) ** 1.5
    assert np.array_equal(bits(gen(table, 0.3)), bits(run_reference(ref.mar, table, 0.3, rng, mode=mode)[0]))


@pytest.mark.parametrize("data, rate, warned", [
    pytest.param(np.zeros((0, 3)), 0.3, [], id="no rows"),
    pytest.param(np.zeros((0, 3)), 0.0, [], id="no rows, rate 0"),
    pytest.param(np.zeros((4, 0)), 0.3, [ref.RATE_WARNING + "-inf"], id="no columns"),
    pytest.param(pd.DataFrame({"a": [], "b": []}, dtype=float), 0.3, [], id="empty frame"),
])
def test_empty_tables_fault(data, rate, warned):
    out, got_warned, exc = run_extension(velmora.MAR(mode="MAX", random_seed=1), data, rate)
    assert is_internal_fault(exc) and str(exc) == "Failed to calculate pearson_correlation"
    assert got_warned == warned


@pytest.mark.parametrize("rate", [0.3, 0.5])
def test_nan_in_a_gm_target_is_a_nan_sample(rate, internal_fault):
    data = np.array([[1.0, 5.0, NAN], [2.0, NAN, 7.0], [NAN, 6.0, 8.0], [4.0, 9.0, 1.0]])
    gen = velmora.MAR(random_seed=9)
    with internal_fault("Sample is nan"):
        gen(data, rate)
    # The fault came after the permutation and one iteration's samples: the next call
    # continues from there.
    rng = Rng.from_seed(9)
    assert str(run_reference(ref.mar, data, rate, rng)[2]) == "Sample is nan"
    table = np.arange(12.0).reshape(4, 3) ** 1.5
    assert np.array_equal(bits(gen(table, 0.3)), bits(run_reference(ref.mar, table, 0.3, rng)[0]))


def test_same_seed_same_result_and_the_generator_advances():
    x = np.random.default_rng(0).normal(size=(50, 6))
    a, b = velmora.MAR(mode="GM", variance=0.2, random_seed=77), velmora.MAR(mode="GM", variance=0.2, random_seed=77)
    first = a(x, 0.3)
    assert np.array_equal(bits(first), bits(b(x, 0.3)))
    assert not np.array_equal(bits(first), bits(a(x, 0.3)))


# ---------------------------------------------------------------- the iteration limit

def test_many_rows_finish_although_the_iterations_pass_the_bound():
    rows = 700_000
    x = np.empty((rows, 2))
    x[:, 0] = np.arange(rows) % 1000
    x[:, 1] = x[:, 0] * 3.0 + np.arange(rows) % 7
    out = velmora.MAR(mode="GM", variance=0.1, random_seed=3)(x, 0.4)
    holes = np.isnan(out)
    assert holes.sum() == 560_000 and holes.any(axis=0).sum() == 1


@pytest.mark.parametrize("rows, mode", [
    pytest.param(10, "GM", id="GM stalls at iteration 10"),
    pytest.param(10, "MAX", id="MAX stalls without draws"),
    pytest.param(600_000, "GM", id="GM stalls past the bound"),
])
def test_a_stalled_call_leaves_the_generator_where_the_plain_loop_would(rows, mode):
    x = np.empty((rows, 2))
    x[:, 0] = np.arange(rows) % 97
    x[:, 1] = np.arange(rows) % 89
    gen = velmora.MAR(mode=mode, variance=0.1 if mode == "GM" else None, max_missing_per_column=2.0,
                      random_seed=21)
    out, _, exc = run_extension(gen, x, 1.0)
    assert type(exc) is RuntimeError and str(exc) == ref.LIMIT_MESSAGE
    # Reference: the permutation (two columns), then one sample per iteration for the
    # single target in iterations 0 ... max(stalled, 500000).
    rng = Rng.from_seed(21)
    rng.permute([0, 1])
    if mode == "GM":
        skip_gauss_samples(rng, max(rows, ref.ITERATION_LIMIT) + 1)
    table = np.arange(20.0).reshape(5, 4) % 7
    want, _, _ = run_reference(ref.mar, table, 0.1, rng, mode=mode, var=0.1, cap=2.0)
    assert np.array_equal(bits(gen(table, 0.1)), bits(want))


@pytest.mark.parametrize("skip", [0, 1, 2])
def test_nan_sample_after_a_stall_faults_where_the_plain_loop_would(skip, internal_fault):
    # Both columns centre at inf with an infinite scale: a sample is inf or, when the
    # cosine is negative, inf - inf = NaN. The single target has two cells, so with
    # three clean samples iteration 2 stalls, and a later NaN sample must still fault.
    data = np.array([[INF, 1.0], [1.0, INF]])
    seeds = []
    for seed in range(200):
        rng = Rng.from_seed(seed)
        rng.permute([0, 1])
        if not any(np.isnan([gauss_sample(rng, INF, INF) for _ in range(3)])):
            seeds.append(seed)
    seed = seeds[skip]
    gen = velmora.MAR(mode="GM", variance=1.0, max_missing_per_column=2.0, random_seed=seed)
    with internal_fault("Sample is nan"):
        gen(data, 1.0)
    rng = Rng.from_seed(seed)
    assert str(run_reference(ref.mar, data, 1.0, rng, mode="GM", var=1.0, cap=2.0)[2]) == "Sample is nan"
    table = np.arange(20.0).reshape(5, 4) % 7
    want, _, _ = run_reference(ref.mar, table, 0.1, rng, mode="GM", var=1.0, cap=2.0)
    assert np.array_equal(bits(gen(table, 0.1)), bits(want))


# ---------------------------------------------------------------- against the literal reference

configs = st.one_of(
    st.tuples(st.sampled_from(["MAX", "MIN"]), st.just(0.5), st.just(0.0)),
    st.tuples(st.just("GM"), st.sampled_from([0.5, 0.0, 0.3, 0.99, 1.0, -0.2]),
              st.sampled_from([0.0, 0.1, 0.5, 2.0])),
)
caps = st.sampled_from([0.8, 0.5, 0.9, 0.25, 1.0, 1.5, 3.0])


def compare_call(data, matrix, rate, config, cap, seed, check):
    mode, mean, var = config
    kwargs = dict(mode=mode, max_missing_per_column=cap, random_seed=seed)
    if mode == "GM":
        kwargs.update(mean=mean, variance=var)
    rng = Rng.from_seed(seed)

    # A stalled GM call draws 500,000 iterations of samples: too slow for the reference.
    def reference(table, r):
        return run_reference(ref.mar, table, r, rng, mode=mode, mean=mean, var=var, cap=cap, stall_draws=False)

    compare_calls(mode, velmora.MAR(**kwargs), reference, data, matrix, rate, check)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=tables(5), rate=RATES, config=configs, cap=caps, seed=st.integers(0, 2**64 - 1))
def test_arrays_match_the_reference(data, rate, config, cap, seed):
    compare_call(data, data, rate, config, cap, seed, assert_same_bits)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(df=frames([0.0, 1.0, 2.0, 2.5, -1.0, NAN]), rate=RATES, config=configs, cap=caps, seed=st.integers(0, 2**64 - 1))
def test_frames_with_text_match_the_reference(df, rate, config, cap, seed):
    enc = trusk.Encoder()
    codes, _ = enc.encode(df)

    def check(out, want):
        expected = enc.decode(pd.DataFrame(want, columns=df.columns))
        pd.testing.assert_frame_equal(out, expected)
        numeric = [c for c in df.columns if c != "t"]
        assert np.array_equal(bits(out[numeric].to_numpy()), bits(expected[numeric].to_numpy()))

    compare_call(df, codes.to_numpy(), rate, config, cap, seed, check)


# ---------------------------------------------------------------- threads

@pytest.mark.parametrize("case", thread_cases("MAR"))
def test_thread_count_does_not_change_a_byte(case):
    assert_same_holes_on_any_thread_count(case)
