"""The literal reference of the instance generator against known answers, so that the
differential tests of the extension compare with something that is itself pinned; and
its shortcut (the keystream over many blocks at once) against the literal draws."""

import math
import statistics
import struct

import pytest
from hypothesis import given
from hypothesis import strategies as st

from reference import rng as ref
from reference.chacha12_vectors import SEEDS, UNIFORM_INDEX
from reference.known_draws import CENTRE, GAUSS, NAN_SAMPLE, OUTSIDE, PERMUTE, SAMPLES, ZERO_SCALE


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


seed_params = [pytest.param(v, id=f"seed={v['seed']}") for v in SEEDS]


@pytest.mark.parametrize("vec", seed_params)
class TestKnownStreams:
    def test_key(self, vec):
        assert ref.Rng.from_seed(vec["seed"]).key_bytes().hex() == vec["key_hex"]

    def test_words(self, vec):
        rng = ref.Rng.from_seed(vec["seed"])
        assert [rng.next_u32() for _ in range(80)] == vec["u32"]

    def test_u64(self, vec):
        rng = ref.Rng.from_seed(vec["seed"])
        assert [rng.next_u64() for _ in range(20)] == vec["u64"]

    def test_f64(self, vec):
        rng = ref.Rng.from_seed(vec["seed"])
        floats = [rng.next_f64() for _ in range(20)]
        assert [bits(f) for f in floats] == vec["f64_bits"]
        assert all(0.0 <= f < 1.0 for f in floats)

    def test_u64_across_block_boundary(self, vec):
        words = vec["u32"]
        rng = ref.Rng.from_seed(vec["seed"])
        assert rng.next_u32() == words[0]
        got = [rng.next_u64() for _ in range(39)]
        assert got == [words[2 * i + 1] | (words[2 * i + 2] << 32) for i in range(39)]

    @pytest.mark.parametrize("shift", [0, 1, 7, 31])
    def test_power_of_two_index_uses_one_word(self, vec, shift):
        rng = ref.Rng.from_seed(vec["seed"])
        got = [rng.uniform_index(1 << shift) for _ in range(80)]
        assert got == [w >> (32 - shift) if shift else 0 for w in vec["u32"]]

    def test_keystream_and_seek(self, vec):
        key = ref.Rng.from_seed(vec["seed"]).key
        assert ref.keystream(key, 0, 80).tolist() == vec["u32"]
        assert ref.keystream(key, 21, 40).tolist() == vec["u32"][21:61]
        rng = ref.Rng.from_seed(vec["seed"])
        rng.seek_word(37)
        assert rng.word_position() == 37 and rng.next_u32() == vec["u32"][37]

    def test_uniform_inclusive(self, vec):
        rng = ref.Rng.from_seed(vec["seed"])
        assert rng.uniform_inclusive(0xFFFFFFFF) == vec["u32"][0]
        assert rng.uniform_inclusive(0) == 0
        assert rng.next_u32() == vec["u32"][2]


@pytest.mark.parametrize("vec", [pytest.param(v, id=f"n={v['n']}") for v in UNIFORM_INDEX])
def test_uniform_index_draws_and_word_after(vec):
    rng = ref.Rng.from_seed(vec["seed"])
    assert [rng.uniform_index(vec["n"]) for _ in range(20)] == vec["values"]
    assert rng.next_u32() == vec["next_u32_after"]


def test_uniform_index_of_empty_range():
    rng = ref.Rng.from_seed(0)
    with pytest.raises(ValueError, match="cannot sample empty range"):
        rng.uniform_index(0)
    assert rng.next_u32() == SEEDS[0]["u32"][0]


def test_block_counter_high_word():
    # Block 2^32 differs from block 0 only through word 13 of the input state.
    key = ref.pcg32_key(0)
    assert ref.chacha12_block(key, 0) == SEEDS[0]["u32"][:16]
    assert ref.chacha12_block(key, 1 << 32) != ref.chacha12_block(key, 0)
    assert ref.chacha12_block(key, 1) == SEEDS[0]["u32"][16:32]


@pytest.mark.parametrize("length", [0, 1])
def test_permute_short_lists_draw_nothing(length):
    rng = ref.Rng.from_seed(0)
    items = list(range(length))
    rng.permute(items)
    assert items == list(range(length))
    assert rng.next_u32() == SEEDS[0]["u32"][0]


@pytest.mark.parametrize("case", PERMUTE, ids=lambda c: f"seed={c['seed']}")
def test_permute_known(case):
    rng = ref.Rng.from_seed(case["seed"])
    items = list(range(len(case["items"])))
    rng.permute(items)
    assert items == case["items"]
    assert rng.next_u32() == case["next"]


@pytest.mark.parametrize("case", GAUSS, ids=lambda c: f"seed={c['seed']}")
def test_gauss_known_samples_four_words_each(case):
    rng = ref.Rng.from_seed(case["seed"])
    got = [bits(ref.gauss_sample(rng, case["mean"], case["scale"])) for _ in case["bits"]]
    assert got == case["bits"]
    [vector] = [v for v in SEEDS if v["seed"] == case["seed"]]
    assert rng.next_u32() == vector["u32"][4 * len(got)]


@pytest.mark.parametrize("start, count", [(0, 1), (3, 2), (5, 40), (16, 250)])
def test_skipped_samples_end_where_drawn_ones_do(start, count):
    drawn, skipped = ref.Rng.from_seed(5), ref.Rng.from_seed(5)
    for rng in (drawn, skipped):
        for _ in range(start):
            rng.next_u32()
    for _ in range(count):
        ref.gauss_sample(drawn, 0.0, 1.0)
    ref.skip_gauss_samples(skipped, count)
    assert skipped.word_position() == drawn.word_position() == start + 4 * count
    assert skipped.next_u32() == drawn.next_u32()


@pytest.mark.parametrize("mean", ZERO_SCALE)
def test_gauss_scale_zero_returns_mean(mean):
    rng = ref.Rng.from_seed(12345)
    assert bits(ref.gauss_sample(rng, mean, 0.0)) == bits(mean)


@pytest.mark.parametrize("mean, scale", NAN_SAMPLE)
def test_gauss_nan_parameters(mean, scale):
    assert math.isnan(ref.gauss_sample(ref.Rng.from_seed(2), mean, scale))


@pytest.mark.parametrize("case", CENTRE, ids=lambda c: c["name"])
def test_get_distribution(case):
    [(got_centre, got_scale)] = ref.get_distribution(case["mean"], case["var"], [case["column"]])
    assert bits(got_centre) == bits(case["centre"])
    if math.isnan(case["scale"]):
        assert math.isnan(got_scale)
    else:
        assert bits(got_scale) == bits(case["scale"])


def test_even_scale_is_computed_not_rounded():
    [(_, scale)] = ref.get_distribution(0.5, 0.1, [[4.0, 1.0, 3.0, 2.0]])
    assert scale != 0.3


@pytest.mark.parametrize("case", OUTSIDE, ids=lambda c: f"len {len(c['column'])}, mean {c['mean']}")
def test_get_distribution_out_of_column(case):
    with pytest.raises(IndexError) as info:
        ref.get_distribution(case["mean"], 1.0, [case["column"], case["column"]])
    assert str(info.value) == case["message"]


def test_get_distribution_without_columns():
    assert ref.get_distribution(2.0, 1.0, []) == []


@given(st.lists(st.floats(allow_nan=False), min_size=1, max_size=30))
def test_half_is_the_median(column):
    [(centre, _)] = ref.get_distribution(0.5, 0.0, [column])
    median = statistics.median(column)
    assert centre == median or (math.isnan(centre) and math.isnan(median))


@given(st.lists(st.floats(allow_nan=True), max_size=30))
def test_total_order_sort(values):
    ordered = sorted(values, key=ref.total_order_key)
    keys = [ref.total_order_key(v) for v in ordered]
    assert keys == sorted(keys)
    for a, b in zip(ordered, ordered[1:]):
        if not (math.isnan(a) or math.isnan(b)):
            assert a <= b
            if a == 0.0 and b == 0.0:
                assert math.copysign(1, a) <= math.copysign(1, b)  # -0 before +0
        elif math.isnan(a) and math.copysign(1, a) > 0:
            assert math.isnan(b)  # nothing but NaN after a positive NaN


@pytest.mark.parametrize("case", SAMPLES, ids=lambda c: f"seed={c['seed']}")
def test_get_samples_in_list_order(case):
    rng = ref.Rng.from_seed(case["seed"])
    got = ref.get_samples(case["columns"], case["distributions"], rng)
    assert [bits(v) for v in got] == [bits(v) for v in case["samples"]]


def test_get_samples_out_of_range_keeps_earlier_draws():
    rng, literal = ref.Rng.from_seed(6), ref.Rng.from_seed(6)
    with pytest.raises(IndexError, match="the len is 2 but the index is 2"):
        ref.get_samples([0, 2, 1], [(0.0, 1.0), (1.0, 1.0)], rng)
    ref.gauss_sample(literal, 0.0, 1.0)
    assert rng.next_u32() == literal.next_u32()
