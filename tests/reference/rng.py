"""A literal, slow reference of the instance random generator and the draws built on it.

ChaCha with 12 rounds (64-bit block counter, nonce 0) keyed by the PCG32 expansion of a
64-bit seed; uniform floats and indices; the column permutation; Box-Muller sampling;
and the per-column normal distributions. Written for reading, not for speed: the
extension's results are compared with this module draw by draw. The one shortcut,
for tests that need the generator far ahead: the block function also runs on a numpy
array of block numbers, which lets `skip_gauss_samples` jump over many samples.
"""

import math
import struct

import numpy as np

MASK32 = 0xFFFFFFFF
MASK64 = 0xFFFFFFFFFFFFFFFF

CONSTANTS = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]  # "expand 32-byte k"


def rotl32(v, c):
    return ((v << c) | (v >> (32 - c))) & MASK32


def quarter_round(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & MASK32
    x[d] = rotl32(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & MASK32
    x[b] = rotl32(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & MASK32
    x[d] = rotl32(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & MASK32
    x[b] = rotl32(x[b] ^ x[c], 7)


def chacha12_block(key, counter):
    """The 16 output words of block number `counter` for the 8-word `key`. With a numpy
    array of block numbers (uint64) for `counter`, each word is an array over them."""
    state = CONSTANTS + list(key) + [counter & MASK32, (counter >> 32) & MASK32, 0, 0]
    x = list(state)
    for _ in range(6):  # six double rounds: a column round, then a diagonal round
        quarter_round(x, 0, 4, 8, 12)
        quarter_round(x, 1, 5, 9, 13)
        quarter_round(x, 2, 6, 10, 14)
        quarter_round(x, 3, 7, 11, 15)
        quarter_round(x, 0, 5, 10, 15)
        quarter_round(x, 1, 6, 11, 12)
        quarter_round(x, 2, 7, 8, 13)
        quarter_round(x, 3, 4, 9, 14)
    return [(x[i] + state[i]) & MASK32 for i in range(16)]


def pcg32_key(seed):
    """The eight key words: eight PCG32 (XSH RR) outputs starting from state `seed`."""
    state = seed & MASK64
    words = []
    for _ in range(8):
        state = (state * 6364136223846793005 + 11634580027462260723) & MASK64
        xorshifted = (((state >> 18) ^ state) >> 27) & MASK32
        rot = state >> 59
        words.append(((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & MASK32)
    return words


class Rng:
    def __init__(self, key):
        self.key = list(key)
        self.counter = 0
        self.block = []
        self.index = 16

    @classmethod
    def from_seed(cls, seed):
        return cls(pcg32_key(seed))

    def word_position(self):
        """How many words have been drawn."""
        return (self.counter - 1) * 16 + self.index if self.counter else 0

    def seek_word(self, position):
        """Stands where drawing `position` words from the start would."""
        self.block = chacha12_block(self.key, position // 16)
        self.counter, self.index = position // 16 + 1, position % 16

    def key_bytes(self):
        return struct.pack("<8I", *self.key)

    def next_u32(self):
        if self.index >= 16:
            self.block = chacha12_block(self.key, self.counter)
            self.counter += 1
            self.index = 0
        word = self.block[self.index]
        self.index += 1
        return word

    def next_u64(self):
        low = self.next_u32()
        high = self.next_u32()
        return (high << 32) | low

    def next_f64(self):
        return (self.next_u64() >> 11) * 2.0**-53

    def uniform_index(self, n):
        """Uniform in [0, n) from one or two words (multiply, then carry from a second word)."""
        if n == 0:
            raise ValueError("cannot sample empty range")
        product = n * self.next_u32()
        result = product >> 32
        low = product & MASK32
        if low > (1 << 32) - n:
            second = (n * self.next_u32()) >> 32
            if low + second >= (1 << 32):
                result += 1
        return result

    def uniform_inclusive(self, b):
        if b == MASK32:
            return self.next_u32()
        return self.uniform_index(b + 1)

    def permute(self, items):
        """Shuffles the list in place: swap i with a uniform position in 0..i."""
        if len(items) < 2:
            return
        for i in range(len(items)):
            j = self.uniform_index(i + 1)
            items[i], items[j] = items[j], items[i]


def gauss_sample(rng, mean, scale):
    """Box-Muller, one value per call."""
    u1 = rng.next_f64()
    while u1 < 1e-17:
        u1 = rng.next_f64()
    u2 = rng.next_f64()
    return math.sqrt(-2.0 * math.log(u1)) * math.cos(6.283185307179586 * u2) * scale + mean


def keystream(key, first_word, count):
    """Words first_word ... first_word + count - 1 of the stream of `key`, as a numpy array."""
    first, last = first_word // 16, (first_word + count) // 16 + 1
    words = chacha12_block(key, np.arange(first, last, dtype=np.uint64))
    stream = np.stack([np.broadcast_to(w, (last - first,)) for w in words], axis=1).reshape(-1).astype(np.uint32)
    return stream[first_word - first * 16:][:count]


def skip_gauss_samples(rng, count):
    """Advances `rng` past `count` samples of gauss_sample at once: four words each, after
    checking in the keystream that none of them draws its first uniform again (only 0
    would be, being below 1e-17)."""
    start = rng.word_position()
    words = keystream(rng.key, start, 4 * count).astype(np.uint64)
    u1 = words[0::4] | (words[1::4] << np.uint64(32))
    if ((u1 >> np.uint64(11)) == 0).any():
        raise ValueError("a sample in the range draws its first uniform again; draw them one by one")
    rng.seek_word(start + 4 * count)


def total_order_key(v):
    """An integer whose natural order is the IEEE 754 totalOrder of the float v."""
    (bits,) = struct.unpack("<Q", struct.pack("<d", v))
    if bits >> 63:
        return ~bits & MASK64
    return bits | (1 << 63)


def centre_index(n, mean):
    """floor(n * mean) in 64-bit floats, saturated to an unsigned 32-bit index
    (NaN and negatives give 0)."""
    p = float(n) * mean
    if math.isnan(p) or p < 0:
        return 0
    if p > 4294967295:
        return 4294967295
    return math.floor(p)


def at(v, i):
    if i >= len(v):
        raise IndexError(f"index out of bounds: the len is {len(v)} but the index is {i}")
    return v[i]


def get_distribution(mean, var, columns):
    """One (centre, scale) per column: the centre at floor(len * mean) of the column sorted
    by totalOrder (halfway between two neighbours for an even length), the scale var times
    the column's range."""
    result = []
    for column in columns:
        v = sorted(column, key=total_order_key)
        n = len(v)
        k = centre_index(n, mean)
        if n % 2 == 1 or k == 0:
            centre = at(v, k)
        else:
            j = k if k < n else k - 1
            centre = (at(v, k - 1) + at(v, j)) * 0.5
        scale = var * (at(v, n - 1) - at(v, 0))
        result.append((centre, scale))
    return result


def get_samples(columns, distributions, rng):
    """One sample per listed column, in list order."""
    samples = []
    for c in columns:
        centre, scale = at(distributions, c)
        samples.append(gauss_sample(rng, centre, scale))
    return samples
