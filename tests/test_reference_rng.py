"""The literal reference of the instance generator against known answers, so that the
differential tests of the extension compare with something that is itself pinned; and
its shortcut (the keystream over many blocks at once) against the literal draws."""

import math
import statistics
import struct

import pytest
from hypothesis import given
from hypothesis import strategies as st

from harness import INF, NAN, NEG_NAN
from reference import rng as ref
from reference.chacha12_vectors import SEEDS, UNIFORM_INDEX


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


@pytest.mark.parametrize(
    "seed, expected, next_word",
    [
        (42, [9, 1, 3, 7, 4, 0, 6, 5, 8, 2], 2651816360),
        (3, [1, 0], 4211637060),
    ],
)
def test_permute_known(seed, expected, next_word):
    rng = ref.Rng.from_seed(seed)
    items = list(range(len(expected)))
    rng.permute(items)
    assert items == expected
    assert rng.next_u32() == next_word


def test_gauss_known_samples_four_words_each():
    rng = ref.Rng.from_seed(1)
    got = [bits(ref.gauss_sample(rng, 10.0, 2.0)) for _ in range(6)]
    assert got == [
        4621726294581274172, 4622480242333278663, 4623630442805184832,
        4621420108134720880, 4620851099844193558, 4623680960485092869,
    ]
    assert rng.next_u32() == SEEDS[1]["u32"][24]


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


@pytest.mark.parametrize("mean", [2.0, -7.5, 1e300, 0.1])
def test_gauss_scale_zero_returns_mean(mean):
    rng = ref.Rng.from_seed(12345)
    assert bits(ref.gauss_sample(rng, mean, 0.0)) == bits(mean)


@pytest.mark.parametrize("mean, scale", [(NAN, 1.0), (NAN, 0.0), (0.0, NAN)])
def test_gauss_nan_parameters(mean, scale):
    assert math.isnan(ref.gauss_sample(ref.Rng.from_seed(2), mean, scale))


DISTRIBUTION_CASES = [
    pytest.param([3, 1, 2], 0.5, 0.0, 2.0, 0.0, id="odd median"),
    pytest.param([4, 1, 3, 2], 0.5, 0.1, 2.5, 0.1 * (4.0 - 1.0), id="even median"),
    pytest.param([4, 1, 3, 2], 1.0, 1.0, 4.0, 3.0, id="even, mean 1: the maximum"),
    pytest.param([4, 1, 3, 2], 0.75, 1.0, 3.5, 3.0, id="even, k = len - 1"),
    pytest.param([5, 1, 4, 2, 3], 0.9, 2.0, 5.0, 8.0, id="odd, k = len - 1"),
    pytest.param([4, 1, 3, 2], -0.3, 1.0, 1.0, 3.0, id="negative mean"),
    pytest.param([3, 1, 2], NAN, 1.0, 1.0, 2.0, id="NaN mean"),
    pytest.param([3, 1, 2], -INF, 1.0, 1.0, 2.0, id="-inf mean"),
    pytest.param([7.25], 0.5, 3.0, 7.25, 0.0, id="single row"),
    pytest.param([0.0, -0.0, 0.0], 0.0, 1.0, -0.0, 0.0, id="-0 before +0"),
    pytest.param([0.0, -0.0, 0.0], 0.5, 1.0, 0.0, 0.0, id="+0 after -0"),
    pytest.param([-INF, 1.0, INF], 0.5, 0.5, 1.0, INF, id="infinite range"),
    pytest.param([-INF, 1.0, INF], 0.5, 0.0, 1.0, NAN, id="infinite range times 0"),
    pytest.param([1.0, NAN, 2.0], 0.5, 0.0, 2.0, NAN, id="NaN sorts last"),
    pytest.param([1.0, NAN, 2.0], 1.0 - 1e-9, 1.0, NAN, NAN, id="NaN at the centre"),
    pytest.param([1.0, NEG_NAN, 2.0], 0.0, 1.0, NEG_NAN, NAN, id="-NaN sorts first"),
]


@pytest.mark.parametrize("column, mean, var, centre, scale", DISTRIBUTION_CASES)
def test_get_distribution(column, mean, var, centre, scale):
    [(got_centre, got_scale)] = ref.get_distribution(mean, var, [[float(x) for x in column]])
    assert bits(got_centre) == bits(centre)
    if math.isnan(scale):
        assert math.isnan(got_scale)
    else:
        assert bits(got_scale) == bits(scale)


def test_even_scale_is_computed_not_rounded():
    [(_, scale)] = ref.get_distribution(0.5, 0.1, [[4.0, 1.0, 3.0, 2.0]])
    assert scale != 0.3


@pytest.mark.parametrize(
    "columns, mean, message",
    [
        ([[1, 2, 3, 4, 5]], 1.0, "the len is 5 but the index is 5"),
        ([[1, 2, 3]], 2.0, "the len is 3 but the index is 6"),
        ([[1, 2, 3, 4]], 1.25, "the len is 4 but the index is 4"),
        ([[1, 2, 3, 4]], 1.5, "the len is 4 but the index is 5"),
        ([[1]], 1.0, "the len is 1 but the index is 1"),
        ([[1, 2, 3]], 1e300, "the len is 3 but the index is 4294967295"),
        ([[1, 2, 3, 4]], INF, "the len is 4 but the index is 4294967294"),
        ([[], []], 0.5, "the len is 0 but the index is 0"),
    ],
)
def test_get_distribution_out_of_column(columns, mean, message):
    with pytest.raises(IndexError, match=message):
        ref.get_distribution(mean, 1.0, [[float(x) for x in c] for c in columns])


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


def test_get_samples_in_list_order():
    distributions = [(0.0, 1.0), (-3.0, 0.5)]
    rng = ref.Rng.from_seed(5)
    got = ref.get_samples([1, 0, 1], distributions, rng)
    assert [bits(v) for v in got] == [
        bits(-2.2683165925745965), bits(-0.7190912289023516), bits(-3.2528239373866055)
    ]


def test_get_samples_out_of_range_keeps_earlier_draws():
    rng, literal = ref.Rng.from_seed(6), ref.Rng.from_seed(6)
    with pytest.raises(IndexError, match="the len is 2 but the index is 2"):
        ref.get_samples([0, 2, 1], [(0.0, 1.0), (1.0, 1.0)], rng)
    ref.gauss_sample(literal, 0.0, 1.0)
    assert rng.next_u32() == literal.next_u32()
