"""MAR calls: the worked example, the rate cap and its warning, the edges of the counts,
faults, the iteration limit both ways, and above all the cell-for-cell comparison with
the literal reference on many random tables, arrays and DataFrames alike."""

import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import trusk
import velmora
from conftest import is_internal_fault
from harness import (INF, NAN, RATES, assert_same_call, assert_same_next_call, bits, digests_by_thread_count, frames,
                     run_extension, tables)
from reference import mar as ref
from reference.rng import Rng, chacha12_block, gauss_sample

WORKED = np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0], [4.0, 40.0]])



def run_reference(rng, data, rate, **config):
    try:
        out, warned = ref.mar(data, rate, rng, **config)
        return np.array(out, dtype=np.float64).reshape(np.shape(data)), warned, None
    except (ref.Fault, ref.IterationLimit) as e:
        return None, None, e


def assert_same_failure(got, want):
    if isinstance(want, ref.Fault):
        assert is_internal_fault(got), repr(got)
    else:
        assert type(got) is RuntimeError, repr(got)
    assert str(got) == str(want)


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
    want, ref_warned, _ = run_reference(Rng.from_seed(2), data, rate, mode="MAX", cap=cap)
    assert ref_warned == warned
    assert np.array_equal(bits(out), bits(want))


def test_construction_warning_comes_before_the_call_warning():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        velmora.MAR(mode="max", mean=0.2, random_seed=1)(WORKED, 0.5)
    assert [str(w.message) for w in caught] == [
        "Mean/variance passed without passing a mode that supports it!", ref.RATE_WARNING + "0.4"]
    assert all(w.category is UserWarning for w in caught)


def test_warning_turned_error_is_an_internal_fault(internal_fault):
    gen = velmora.MAR(mode="MAX", random_seed=1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with internal_fault("Something went wrong.."):
            gen(WORKED, 0.5)
    assert np.isnan(gen(WORKED, 0.25)).sum() == 2  # the instance stays usable


@pytest.mark.parametrize("rate", [0.0, -0.3, NAN, -INF], ids=["zero", "negative", "nan", "-inf"])
@pytest.mark.parametrize("mode", ["MAX", "GM"])
def test_no_holes_but_the_permutation_draws(rate, mode):
    gen = velmora.MAR(mode=mode, random_seed=4)
    out, warned, exc = run_extension(gen, WORKED, rate)
    assert exc is None and warned == []
    assert np.array_equal(bits(out), bits(WORKED)) and out is not WORKED
    # The next call shows the generator advanced by the permutation's draws only.
    rng = Rng.from_seed(4)
    run_reference(rng, WORKED, rate, mode=mode)
    table = np.arange(12.0).reshape(4, 3) ** 1.5
    assert np.array_equal(bits(gen(table, 0.3)), bits(run_reference(rng, table, 0.3, mode=mode)[0]))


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
    assert str(run_reference(rng, data, rate)[2]) == "Sample is nan"
    table = np.arange(12.0).reshape(4, 3) ** 1.5
    assert np.array_equal(bits(gen(table, 0.3)), bits(run_reference(rng, table, 0.3)[0]))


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


def keystream(key, first_block, blocks):
    """ChaCha12 blocks first_block ... first_block + blocks - 1, vectorised; rows of 16 words."""
    k = np.array(key, dtype=np.uint32)
    counters = np.arange(first_block, first_block + blocks, dtype=np.uint64)
    state = np.zeros((16, blocks), dtype=np.uint32)
    state[0:4] = np.array([0x61707865, 0x3320646E, 0x79622D32, 0x6B206574], dtype=np.uint32)[:, None]
    state[4:12] = k[:, None]
    state[12] = (counters & 0xFFFFFFFF).astype(np.uint32)
    state[13] = (counters >> 32).astype(np.uint32)
    x = state.copy()

    def rotl(v, c):
        return (v << np.uint32(c)) | (v >> np.uint32(32 - c))

    def qr(a, b, c, d):
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7)

    for _ in range(6):
        for a, b, c, d in [(0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
                           (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)]:
            qr(a, b, c, d)
    return (x + state).T


def skip_samples(rng, count):
    """Advances the reference generator past `count` Gauss samples at four words each,
    after checking in the keystream that no first uniform of them is below 1e-17 (which
    would redraw it)."""
    position = (rng.counter - 1) * 16 + rng.index if rng.counter else 0
    words = count * 4
    first, last = position // 16, (position + words) // 16 + 1
    stream = keystream(rng.key, first, last - first).reshape(-1)[position - first * 16:][:words]
    u1 = stream[0::4].astype(np.uint64) | (stream[1::4].astype(np.uint64) << np.uint64(32))
    assert ((u1 >> np.uint64(11)) > 0).all()
    end = position + words
    rng.block, rng.counter, rng.index = chacha12_block(rng.key, end // 16), end // 16 + 1, end % 16


def test_vectorised_keystream_matches_the_reference():
    rng = Rng.from_seed(5)
    words = [rng.next_u32() for _ in range(40)]
    assert keystream(Rng.from_seed(5).key, 0, 3).reshape(-1)[:40].tolist() == words
    probe = Rng.from_seed(5)
    for _ in range(3):
        probe.next_u32()
    skip_samples(probe, 2)
    assert probe.next_u32() == words[11]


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
        skip_samples(rng, max(rows, ref.ITERATION_LIMIT) + 1)
    table = np.arange(20.0).reshape(5, 4) % 7
    want, _, _ = run_reference(rng, table, 0.1, mode=mode, var=0.1, cap=2.0)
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
    assert str(run_reference(rng, data, 1.0, mode="GM", var=1.0, cap=2.0)[2]) == "Sample is nan"
    table = np.arange(20.0).reshape(5, 4) % 7
    want, _, _ = run_reference(rng, table, 0.1, mode="GM", var=1.0, cap=2.0)
    assert np.array_equal(bits(gen(table, 0.1)), bits(want))


# ---------------------------------------------------------------- against the literal reference

configs = st.one_of(
    st.tuples(st.sampled_from(["MAX", "MIN"]), st.just(0.5), st.just(0.0)),
    st.tuples(st.just("GM"), st.sampled_from([0.5, 0.0, 0.3, 0.99, 1.0, -0.2]),
              st.sampled_from([0.0, 0.1, 0.5, 2.0])),
)
caps = st.sampled_from([0.8, 0.5, 0.9, 0.25, 1.0, 1.5, 3.0])


def compare_call(data, matrix, rate, config, cap, seed, check):
    """Calls the extension on `data` and the reference on `matrix` (the numbers the
    extension reads), then a second call that shows where both generators stand."""
    mode, mean, var = config
    kwargs = dict(mode=mode, max_missing_per_column=cap, random_seed=seed)
    if mode == "GM":
        kwargs.update(mean=mean, variance=var)
    gen = velmora.MAR(**kwargs)
    got = run_extension(gen, data, rate)
    # A stalled GM call draws 500,000 iterations of samples: too slow for the reference.
    assume(not (mode == "GM" and type(got[2]) is RuntimeError))
    rng = Rng.from_seed(seed)
    want = run_reference(rng, matrix, rate, mode=mode, mean=mean, var=var, cap=cap)
    assert_same_call(mode, got, want, matrix, check, assert_same_failure)
    probe = np.array([[3.0, 1.0, 4.0], [1.5, 9.0, 2.6], [5.0, 3.5, 8.0], [9.7, 9.3, 2.4]])
    assert_same_next_call(run_extension(gen, probe, 0.3),
                          run_reference(rng, probe, 0.3, mode=mode, mean=mean, var=var, cap=cap), assert_same_failure)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=tables(5), rate=RATES, config=configs, cap=caps, seed=st.integers(0, 2**64 - 1))
def test_arrays_match_the_reference(data, rate, config, cap, seed):
    def check(out, want):
        assert np.array_equal(bits(out), bits(want))

    compare_call(data, data, rate, config, cap, seed, check)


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

THREAD_SCRIPT = textwrap.dedent("""
    import hashlib, numpy as np, velmora
    x = np.random.default_rng(5).normal(size=(30000, 8))
    x[::7, 0] = np.nan          # column 0 holds NaN: it becomes the default predictor
    x[:, 3] = np.round(x[:, 3]) # many ties
    h = hashlib.sha256()
    for mode, kw in [("GM", dict(variance=0.1)), ("MAX", {}), ("MIN", {})]:
        for data in (x, np.nan_to_num(x)):
            try:
                out = velmora.MAR(mode=mode, random_seed=13, **kw)(data, 0.3)
                h.update(out.tobytes())
            except BaseException as e:
                h.update(repr(e).encode())
    print(h.hexdigest())
""")


def test_thread_count_does_not_change_a_byte():
    digests = digests_by_thread_count(THREAD_SCRIPT)
    assert digests[0] == digests[1] and len(digests[0]) == 64
