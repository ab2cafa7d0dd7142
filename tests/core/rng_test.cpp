// The instance generator against known answers (keys, word streams, 64-bit values,
// floats, uniform indices), the permutation and Box-Muller draws, and the per-column
// distributions against a literal full-sort version on many small tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "data.hpp"
#include "velmora/core/distributions.hpp"
#include "velmora/core/gauss.hpp"
#include "velmora/core/orderings.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace {

using velmora::core::build_rng;
using velmora::core::DataMatrix;
using velmora::core::Gauss;
using velmora::core::pairs_at;
using velmora::core::get_distribution;
using velmora::core::get_samples;
using velmora::core::permute;
using velmora::core::Rng;

using velmora::testing::seed_vector;

const std::vector<velmora::testing::SeedVector>& seed_vectors() { return velmora::testing::vectors().seeds; }

// Writes the key as bytes, lowest byte of each word first, so the word 0x01020304 comes out as
// "04030201". The order is fixed by the shift, so the text doesn't depend on the machine's byte
// order and can be compared with the known hex strings.
std::string key_hex(const Rng& rng) {
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char byte[3];
  for (const std::uint32_t word : rng.key())
    for (int b = 0; b < 4; ++b) {
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((word >> (8 * b)) & 0xFFu));
      out += byte;
    }
  return out;
}

// Comparing bit patterns tells -0.0 from +0.0 and lets a NaN match itself, neither of which == on
// doubles does.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Takes the table column by column, as the cases below are written. The row count comes from the
// first column, so the others must be at least that long; no columns give a 0 by 0 table.
DataMatrix column_matrix(const std::vector<std::vector<double>>& columns) {
  const std::size_t rows = columns.empty() ? 0 : columns[0].size();
  DataMatrix m(rows, columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j)
    for (std::size_t i = 0; i < rows; ++i) m.at(i, j) = columns[j][i];
  return m;
}

}  // namespace

TEST("rng: PCG32 key expansion") {
  for (const auto& v : seed_vectors()) CHECK_EQ(key_hex(Rng::from_seed(v.seed)), std::string(v.key_hex));
}

TEST("rng: word stream over five blocks") {
  for (const auto& v : seed_vectors()) {
    Rng rng = Rng::from_seed(v.seed);
    // The stream has no gaps at block ends: the expected words simply run on, 16 to a block.
    for (std::uint32_t expected : v.u32) CHECK_EQ(rng.next_u32(), expected);
  }
}

TEST("rng: 64-bit values and floats of a fresh generator") {
  for (const auto& v : seed_vectors()) {
    // Two generators of the same seed, so the float from b is made of the same two words as the
    // 64-bit value from a, and drawing from one does not move the other.
    Rng a = Rng::from_seed(v.seed), b = Rng::from_seed(v.seed);
    for (int i = 0; i < 20; ++i) {
      CHECK_EQ(a.next_u64(), v.u64[i]);
      const double f = b.next_f64();
      CHECK_EQ(bits(f), v.f64_bits[i]);
      CHECK(f >= 0.0 && f < 1.0);
    }
  }
}

namespace {

// ChaCha with 12 rounds written out word by word, as the block function is defined.
std::array<std::uint32_t, 16> literal_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter) {
  // The state is four fixed words, the eight key words, the block counter as two words with the
  // low one first, and two zero words. Counter 2^32 therefore puts 0 in word 12 and 1 in word 13.
  std::uint32_t x[16] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u, key[0], key[1], key[2], key[3],
                         key[4], key[5], key[6], key[7], static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32), 0u, 0u};
  // The input is kept because it is added back after the rounds, which change x in place.
  std::uint32_t in[16];
  std::copy(std::begin(x), std::end(x), in);
  // The distance c must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value;
  // the four used here are 16, 12, 8 and 7.
  auto rotl = [](std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); };
  auto qr = [&](int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
  };
  // One pass is two rounds, so six passes make twelve. The first line mixes the columns of the 4
  // by 4 state (0, 4, 8, 12 and so on), the second its diagonals (0, 5, 10, 15 and so on).
  for (int i = 0; i < 6; ++i) {
    qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
    qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
  }
  std::array<std::uint32_t, 16> out;
  // The addition wraps modulo 2^32, as unsigned arithmetic does.
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = x[i] + in[i];
  return out;
}

}  // namespace

// The generator runs on while the counter goes up block by block, so a single word skipped or
// repeated at a refill would put every later comparison out of step.
TEST("rng: word stream equals the literal block function over many blocks") {
  const std::uint64_t seeds[] = {0, 3, 0x0123456789ABCDEFULL, 18446744073709551615ULL};
  for (const std::uint64_t s : seeds) {
    Rng rng = Rng::from_seed(s);
    for (std::uint64_t counter = 0; counter < 1000; ++counter)
      for (const std::uint32_t w : literal_block(rng.key(), counter)) CHECK_EQ(rng.next_u32(), w);
  }
}

TEST("rng: a 64-bit value spans the block boundary, low word first") {
  for (const auto& v : seed_vectors()) {
    Rng rng = Rng::from_seed(v.seed);
    // This single word makes the 64-bit values start at odd positions. Value i takes words 2i + 1
    // and 2i + 2, so value 7 has word 15, the last of block 0, as its low half and word 16, the
    // first of block 1, as its high half.
    CHECK_EQ(rng.next_u32(), v.u32[0]);
    for (int i = 0; i < 39; ++i)
      CHECK_EQ(rng.next_u64(), (std::uint64_t{v.u32[2 * i + 2]} << 32) | v.u32[2 * i + 1]);
    // One word and 39 pairs make 79 words, so the next one is word 79.
    CHECK_EQ(rng.next_u32(), v.u32[79]);
  }
}

namespace {

// Words [first, first + count) of the literal stream.
std::vector<std::uint32_t> literal_words(const std::array<std::uint32_t, 8>& key, std::uint64_t first, std::size_t count) {
  // Word p is word p % 16 of block p / 16: p = 17 is word 1 of block 1. The block is worked out
  // again for every word, which is slow but keeps no state that could go wrong at a boundary.
  std::vector<std::uint32_t> out;
  for (std::uint64_t p = first; out.size() < count; ++p) out.push_back(literal_block(key, p / 16)[p % 16]);
  return out;
}

}  // namespace

TEST("rng: mixed 32- and 64-bit draws across refills keep word order and position") {
  // Runs of single words shift the 64-bit draws onto every alignment, so some of them
  // take their low word from one refill and their high word from the next.
  const std::uint64_t seeds[] = {0, 7, 18446744073709551615ULL};
  for (const std::uint64_t s : seeds) {
    Rng rng = Rng::from_seed(s);
    const std::vector<std::uint32_t> want = literal_words(rng.key(), 0, 2000);
    std::size_t at = 0;
    // A step takes at most 2 single words and 7 pairs, 16 words in all. Stopping 40 words before
    // the end keeps every step within want and leaves two words for the float after the loop.
    for (int step = 0; at + 40 < want.size(); ++step) {
      for (int i = 0; i < step % 3; ++i) CHECK_EQ(rng.next_u32(), want[at++]);
      for (int i = 0; i < 1 + step % 7; ++i, at += 2)
        CHECK_EQ(rng.next_u64(), (std::uint64_t{want[at + 1]} << 32) | want[at]);
      // The position counts words handed out to the caller, not words produced by a refill, so it
      // must equal at after any mix of draws.
      CHECK_EQ(rng.word_position(), std::uint64_t{at});
    }
    const double f = rng.next_f64();
    // A float is the top 53 bits of a 64-bit value times 2^-53. The largest possible one is (2^53
    // - 1) * 2^-53, still below 1.
    CHECK_EQ(f, static_cast<double>(((std::uint64_t{want[at + 1]} << 32) | want[at]) >> 11) * 0x1.0p-53);
  }
}

TEST("rng: next_words copies the stream in runs of any length, across refills") {
  Rng rng = Rng::from_seed(99);
  const std::vector<std::uint32_t> want = literal_words(rng.key(), 0, 3000);
  std::vector<std::uint32_t> got;
  // The lengths go round 0, 3, 24, 171 (171 * 7 + 3 = 1200, which is 0 modulo 300), so empty runs,
  // runs shorter than a block and runs over many blocks follow one another at shifting offsets.
  // The loop ends with 2997 of the 3000 words copied, which leaves one for the last check.
  for (std::size_t n = 0; got.size() + n <= want.size(); n = (n * 7 + 3) % 300) {
    std::vector<std::uint32_t> run(n);
    rng.next_words(run.data(), n);
    got.insert(got.end(), run.begin(), run.end());
    CHECK_EQ(rng.word_position(), std::uint64_t{got.size()});
  }
  CHECK(std::equal(got.begin(), got.end(), want.begin()));
  CHECK_EQ(rng.next_u32(), want[got.size()]);
}

TEST("rng: seek_word lands where drawing would have arrived") {
  const std::uint64_t positions[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 1001,
                                     (std::uint64_t{1} << 36) - 3,  // the block counter carries into its high word
                                     (std::uint64_t{1} << 63) + 9};
  Rng rng = Rng::from_seed(12345);
  for (const std::uint64_t p : positions) {
    // One generator is moved from place to place, so what it had buffered for the previous
    // position must not leak into the words after the seek.
    rng.seek_word(p);
    CHECK_EQ(rng.word_position(), p);
    // 150 words cover more than nine blocks. From 2^36 - 3, which is word 13 of block 2^32 - 1,
    // the fourth word already belongs to block 2^32, where the high counter word becomes 1.
    const std::vector<std::uint32_t> want = literal_words(rng.key(), p, 150);
    CHECK_EQ(rng.next_u64(), (std::uint64_t{want[1]} << 32) | want[0]);
    for (std::size_t i = 2; i < want.size(); ++i) CHECK_EQ(rng.next_u32(), want[i]);
    CHECK_EQ(rng.word_position(), p + want.size());
  }
  // Backwards too, and a copy moved ahead leaves the original where it was.
  Rng a = Rng::from_seed(3), b = a;
  // Generator a gets to word 100 by drawing, b by seeking past it and back; both then read words
  // 100 and 101. That leaves a at 102, the position it must still have after its copy c has moved
  // to 5000.
  for (int i = 0; i < 100; ++i) (void)a.next_u32();
  b.seek_word(1000);
  b.seek_word(100);
  CHECK_EQ(b.next_u64(), a.next_u64());
  Rng c = a;
  c.seek_word(5000);
  CHECK_EQ(a.word_position(), std::uint64_t{102});
  CHECK_EQ(Rng::from_seed(3).word_position(), std::uint64_t{0});
}

TEST("rng: pairs_at reads the pairs a generator moved to each place would draw") {
  // Strides of one pair (neighbours share blocks), of pairs that straddle blocks, and
  // wider than a block; first words at every offset within a block.
  const Rng rng = Rng::from_seed(99);
  for (const std::uint64_t stride : {4, 6, 13, 16, 40, 4004}) {
    for (std::uint64_t first = 0; first < 20; first += 3) {
      // With stride 6 the pairs start 40 words before block 2^32. For first = 0, pair 6 starts at
      // 2^36 - 4 and ends with the last word of the block before, and pair 7 starts at 2^36 + 2,
      // after the carry. The count of 37 is long enough to get there.
      const std::uint64_t start = first + (stride == 6 ? (std::uint64_t{1} << 36) - 40 : 0);  // counter carries
      for (const std::size_t count : {1, 5, 37}) {
        std::vector<std::uint64_t> a(count), b(count);
        pairs_at(rng.key(), start, stride, count, a.data(), b.data());
        for (std::size_t j = 0; j < count; ++j) {
          // A fresh copy is moved for each pair, so an error in one pair cannot shift the next. A
          // pair is two 64-bit values in a row, four words: stride 4 leaves no gap between pairs,
          // and larger strides skip words.
          Rng at = rng;
          at.seek_word(start + j * stride);
          CHECK_EQ(a[j], at.next_u64());
          CHECK_EQ(b[j], at.next_u64());
        }
      }
    }
  }
}

TEST("rng: build_rng with a seed gives that seed's known key and words") {
  for (const auto& v : seed_vectors()) {
    Rng rng = build_rng(v.seed);
    CHECK_EQ(key_hex(rng), v.key_hex);
    for (const std::uint32_t expected : v.u32) CHECK_EQ(rng.next_u32(), expected);
  }
}

TEST("rng: unseeded generators differ, also across threads") {
  const Rng a = build_rng(std::nullopt), b = build_rng(std::nullopt);
  CHECK(a.key() != b.key());
  // The generator is made inside the thread, so there is none to hold before it runs. The join
  // comes before the keys are read, which keeps the two threads from touching other at the same
  // time.
  std::optional<Rng> other;
  std::thread t([&] { other = build_rng(std::nullopt); });
  t.join();
  CHECK(other->key() != a.key() && other->key() != b.key());
}

TEST("rng: uniform_index draws and the word after them") {
  for (const auto& v : velmora::testing::vectors().indices) {
    Rng rng = Rng::from_seed(v.seed);
    for (std::uint32_t expected : v.values) CHECK_EQ(rng.uniform_index(v.n), expected);
    // A draw may take more than one word, so equal values alone do not show that the right number
    // of words was used; the word after them does.
    CHECK_EQ(rng.next_u32(), v.next_u32_after);
  }
}

TEST("rng: uniform_index of a power of two takes the top bits of one word") {
  // The low half of n * x is a multiple of n, so it never exceeds 2^32 - n: one word
  // each, even when it equals that bound (every odd word for n = 2^31).
  for (const auto& v : seed_vectors())
    for (int shift = 0; shift < 32; ++shift) {
      Rng rng = Rng::from_seed(v.seed);
      for (int i = 0; i < 80; ++i) {
        // For n = 2^shift the index is n * x / 2^32, which is x >> (32 - shift): with shift 3, the
        // word 0xE0000000 gives 7. Shift 0 needs its own case because shifting a 32-bit word by 32
        // is undefined.
        const std::uint32_t expected = shift == 0 ? 0u : v.u32[i] >> (32 - shift);
        CHECK_EQ(rng.uniform_index(1u << shift), expected);
      }
    }
}

TEST("rng: uniform_index stays below n near the top of the range") {
  const std::uint32_t ns[] = {1, 2, 3, 2147483648u, 2147483649u, 4294967294u, 4294967295u};
  Rng rng = Rng::from_seed(99);
  for (const std::uint32_t n : ns)
    for (int i = 0; i < 2000; ++i) CHECK(rng.uniform_index(n) < n);
}

TEST("rng: uniform_index of an empty range faults and draws nothing") {
  Rng rng = Rng::from_seed(0);
  // The fault has to come before any draw: the next word is still the first of the stream.
  CHECK_FAULT(rng.uniform_index(0), "cannot sample empty range");
  CHECK_EQ(rng.next_u32(), seed_vector(0).u32[0]);
}

TEST("rng: uniform_inclusive") {
  for (const auto& v : seed_vectors()) {
    Rng rng = Rng::from_seed(v.seed);
    CHECK_EQ(rng.uniform_inclusive(4294967295u), v.u32[0]);  // the whole range: just the word
    CHECK_EQ(rng.uniform_inclusive(0), 0u);                    // one word, always 0
    // The two calls above took words 0 and 1, so a range holding just 0 still uses up its word.
    CHECK_EQ(rng.next_u32(), v.u32[2]);
  }
  // Below the whole range: the known uniform indices in [0, b + 1), and the word after them.
  for (const auto& v : velmora::testing::vectors().indices) {
    Rng rng = Rng::from_seed(v.seed);
    // The bound is inclusive, so n - 1 asks for the same range as uniform_index(n). It relies on n
    // being at least 1: 0 - 1 would wrap to 4294967295 and mean the whole range.
    for (const std::uint32_t expected : v.values) CHECK_EQ(rng.uniform_inclusive(v.n - 1), expected);
    CHECK_EQ(rng.next_u32(), v.next_u32_after);
  }
}

TEST("rng: permute draws nothing for fewer than two items") {
  for (std::size_t len = 0; len < 2; ++len) {
    Rng rng = Rng::from_seed(0);
    std::vector<std::size_t> items(len, 5);
    permute(items, rng);
    CHECK(items == std::vector<std::size_t>(len, 5));
    CHECK_EQ(rng.next_u32(), seed_vector(0).u32[0]);
  }
}

TEST("rng: permute swaps i with a uniform index in [0, i + 1)") {
  struct Case {
    std::uint64_t seed;
    std::vector<std::size_t> expected;
    // The word that follows the permutation, which pins down how many words it used.
    std::uint32_t next_word;
  };
  const Case cases[] = {
      {42, {9, 1, 3, 7, 4, 0, 6, 5, 8, 2}, 2651816360u},
      {3, {1, 0}, 4211637060u},
      {2024, {29, 11, 24, 15, 13, 20, 5, 1, 31, 7, 30, 22, 21, 25, 26, 6, 16,
              32, 19, 9, 23, 12, 27, 17, 4, 3, 0, 28, 10, 8, 18, 14, 2},
       2769120939u},  // across a refill
  };
  for (const auto& c : cases) {
    Rng rng = Rng::from_seed(c.seed);
    std::vector<std::size_t> items(c.expected.size());
    // Starting from 0, 1, 2 and so on makes the result readable as the order itself: {1, 0} says
    // that the two items changed places.
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = i;
    permute(items, rng);
    CHECK(items == c.expected);
    CHECK_EQ(rng.next_u32(), c.next_word);
  }
  // Any length: the same items, each once.
  for (std::size_t len = 2; len < 40; ++len) {
    Rng rng = Rng::from_seed(len);
    std::vector<std::size_t> items(len);
    // Multiples of ten differ from their positions (all but the first), so a permute that wrote
    // indices in place of the items would be noticed.
    for (std::size_t i = 0; i < len; ++i) items[i] = i * 10;
    permute(items, rng);
    std::vector<std::size_t> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < len; ++i) CHECK_EQ(sorted[i], i * 10);
  }
}

TEST("rng: permute gives every order of four items about equally often") {
  // 24 orders, 24000 seeds: about 1000 each, with a standard deviation near 31. A
  // swap with a wrong range makes some orders twice as likely and others impossible.
  std::map<std::vector<std::size_t>, int> seen;
  for (std::uint64_t seed = 0; seed < 24000; ++seed) {
    Rng rng = Rng::from_seed(seed);
    std::vector<std::size_t> items = {0, 1, 2, 3};
    permute(items, rng);
    ++seen[items];
  }
  // The map holds an entry only for an order that came up, so the loop below cannot notice a
  // missing one; the count of entries does.
  CHECK_EQ(seen.size(), std::size_t{24});
  // The limits are 150 from the expected 1000, nearly five standard deviations. The seeds are
  // fixed, so the counts are the same on every run.
  for (const auto& [order, count] : seen) CHECK(count > 850 && count < 1150);
}

TEST("rng: Box-Muller samples, four words each") {
  const std::uint64_t expected[] = {4621726294581274172ULL, 4622480242333278663ULL, 4623630442805184832ULL,
                                    4621420108134720880ULL, 4620851099844193558ULL, 4623680960485092869ULL};
  Rng rng = Rng::from_seed(1);
  const Gauss g{10.0, 2.0};
  for (const std::uint64_t e : expected) CHECK_EQ(bits(g.sample(rng)), e);
  // Six samples of four words are 24 words, so the stream goes on at word 24.
  CHECK_EQ(rng.next_u32(), seed_vector(1).u32[24]);
}

TEST("rng: near samples stay far inside their tolerance of the exact ones") {
  // The tolerance is meant to exceed the real difference by a wide margin; a wrong
  // series term or reduction step shows up as a difference near the tolerance itself.
  const Gauss gausses[] = {{0.0, 1.0}, {1309.0, 500.0}, {74.0, 100.0}, {-3.5, 1e-3}, {1e9, 2.5e8}, {7.0, 0.0}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> words;
  // u1 at its smallest, around sqrt(2)/2 and 1/2 (where the reduction changes), at its
  // largest; u2 at 0, at the quarters and eighths (where cos is 0 or the reduction
  // turns) and one step to either side, at its largest.
  const std::uint64_t u1s[] = {1, 2, 3, 1ULL << 26, 0x16A09E667F3BCCULL, 0x16A09E667F3BCDULL, 0x16A09E667F3BCEULL,
                               1ULL << 52, (1ULL << 52) + 1, (1ULL << 53) - 1};
  std::vector<std::uint64_t> u2s = {0, 1, (1ULL << 53) - 1};
  for (std::uint64_t eighth = 1; eighth < 8; ++eighth)
    for (const std::uint64_t step : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}})
      u2s.push_back(eighth * (1ULL << 50) + step);
  // The values above are 53-bit numerators; shifting by 11 puts them in the top bits, the part of
  // a word pair that a float is made from. Eighth e of u2 is then exactly e * 2^50 / 2^53 = e / 8
  // of a turn. A step of all ones is -1 modulo 2^64.
  for (const std::uint64_t u1 : u1s)
    for (const std::uint64_t u2 : u2s) words.push_back({u1 << 11, u2 << 11});
  Rng rng = Rng::from_seed(31337);
  for (int i = 0; i < 200000; ++i) {
    // Shifting right by 0 to 52 spreads u1 over many magnitudes, where a plain draw would hardly
    // ever come near 0 and its large logarithms.
    std::uint64_t a = rng.next_u64() >> (i % 2 ? 0 : rng.uniform_index(53));  // small u1 half the time
    // A u1 of 0 has no finite logarithm, so a value whose top 53 bits are all zero is raised to
    // the smallest one above it, 2^-53.
    if ((a >> 11) == 0) a = 1ULL << 11;
    words.push_back({a, rng.next_u64()});
  }
  for (const Gauss& g : gausses) {
    const double tolerance = g.near_tolerance();
    double worst = 0.0;
    for (const auto& [a, b] : words) worst = std::max(worst, std::fabs(g.sample_near(a, b) - g.sample_from(a, b)));
    // The largest difference must be 65536 times smaller than the tolerance. The comparison
    // includes equality, so a tolerance of 0 would still pass with no difference at all.
    CHECK(worst <= tolerance * 0x1.0p-16);
    // The batch form gives the same values.
    std::vector<std::uint64_t> as, bs;
    // The list starts with the hand-picked pairs, 24 values of u2 for each u1, so these 100 are
    // edge cases: all of the first four u1 values and four pairs of the fifth.
    for (std::size_t i = 0; i < 100; ++i) as.push_back(words[i].first), bs.push_back(words[i].second);
    std::vector<double> batch(as.size());
    g.sample_near(as.data(), bs.data(), batch.data(), as.size());
    for (std::size_t i = 0; i < as.size(); ++i) CHECK_EQ(bits(batch[i]), bits(g.sample_near(as[i], bs[i])));
  }
  // No finite bound can hold when a parameter is NaN or infinite, or when the mean and a few
  // scales add up past the largest double, about 1.8e308.
  CHECK(std::isinf(Gauss{kNaN, 1.0}.near_tolerance()));
  CHECK(std::isinf(Gauss{0.0, kInf}.near_tolerance()));
  CHECK(std::isinf(Gauss{1e308, 1e308}.near_tolerance()));
}

TEST("rng: Gauss with scale 0 or NaN parameters") {
  const double means[] = {2.0, -7.5, 1e300, 0.1};
  Rng rng = Rng::from_seed(12345);
  // A scale of 0 must give the mean back bit for bit whatever is drawn, also for 0.1, which has no
  // exact binary form, and for 1e300.
  for (const double m : means) CHECK_EQ(bits(Gauss{m, 0.0}.sample(rng)), bits(m));
  CHECK(std::isnan(Gauss{kNaN, 1.0}.sample(rng)));
  CHECK(std::isnan(Gauss{kNaN, 0.0}.sample(rng)));
  CHECK(std::isnan(Gauss{0.0, kNaN}.sample(rng)));
}

TEST("rng: get_distribution centre and scale") {
  struct Case {
    const char* name;
    std::vector<double> column;
    double mean, var;
    double centre, scale;  // compared bit for bit
  };
  // The centre is at rank k = floor(len * mean) of the sorted column; an even column averages
  // ranks k - 1 and k. For {1, 2, 3, 4}, mean 0.5 gives k = 2 and (2 + 3) / 2 = 2.5, and mean 0.75
  // gives k = 3 and (3 + 4) / 2 = 3.5. The scale is var times the maximum less the minimum, here
  // var * 3.
  const Case cases[] = {
      {"odd median", {3, 1, 2}, 0.5, 0.0, 2.0, 0.0},
      {"even median", {4, 1, 3, 2}, 0.5, 0.1, 2.5, 0.1 * (4.0 - 1.0)},
      {"even, mean 1: the maximum", {4, 1, 3, 2}, 1.0, 1.0, 4.0, 3.0},
      {"even, k = len - 1", {4, 1, 3, 2}, 0.75, 1.0, 3.5, 3.0},
      {"odd, k = len - 1", {5, 1, 4, 2, 3}, 0.9, 2.0, 5.0, 8.0},
      {"negative mean: the minimum", {4, 1, 3, 2}, -0.3, 1.0, 1.0, 3.0},
      {"NaN mean: the minimum", {3, 1, 2}, kNaN, 1.0, 1.0, 2.0},
      {"-inf mean: the minimum", {3, 1, 2}, -kInf, 1.0, 1.0, 2.0},
      {"single row", {7.25}, 0.5, 3.0, 7.25, 0.0},
      {"single row, mean just below 1", {-2.0}, 0.999, 3.0, -2.0, 0.0},
      {"-0 sorts before +0", {0.0, -0.0, 0.0}, 0.0, 1.0, -0.0, 0.0},
      {"+0 after -0", {0.0, -0.0, 0.0}, 0.5, 1.0, 0.0, 0.0},
      {"-0 is the minimum of an even column", {0.0, -0.0}, 0.0, 1.0, -0.0, 0.0},
      {"infinite range", {-kInf, 1.0, kInf}, 0.5, 0.5, 1.0, kInf},
      {"infinite range times 0", {-kInf, 1.0, kInf}, 0.5, 0.0, 1.0, kNaN},
      {"NaN sorts last", {1.0, kNaN, 2.0}, 0.5, 0.0, 2.0, kNaN},
      {"NaN at the centre", {1.0, kNaN, 2.0}, 1.0 - 1e-9, 1.0, kNaN, kNaN},
      {"-NaN sorts first", {1.0, -kNaN, 2.0}, 0.0, 1.0, -kNaN, kNaN},
  };
  for (const auto& c : cases) {
    const auto d = get_distribution(c.mean, c.var, column_matrix({c.column}));
    CHECK_EQ(d.size(), 1u);
    // Bit for bit, except that any NaN scale matches (its sign comes from the FPU).
    const bool scale_ok = std::isnan(c.scale) ? std::isnan(d[0].scale) : bits(d[0].scale) == bits(c.scale);
    if (bits(d[0].mean) != bits(c.centre) || !scale_ok) {
      // Two strings that differ, so that the check fails and its report carries the name of the
      // case.
      CHECK_EQ(std::string(c.name), std::string("the expected centre and scale"));
    }
  }
  // In doubles 0.1 * 3 is slightly more than 0.3, so the table has to hold the product: a literal
  // 0.3 would not match bit for bit.
  CHECK(0.1 * (4.0 - 1.0) != 0.3);
}

TEST("rng: get_distribution keeps columns apart") {
  // Worked out with k = 2: column 0 sorts to 1, 2, 3, 8, centre 2.5 and scale 0.5 * 7. Column 1
  // sorts to -5, -1, 0, 10, centre -0.5 and scale 0.5 * 15. In column 2 the NaN sorts last, so it
  // stays out of the centre but makes the range NaN.
  const DataMatrix m = column_matrix({{3, 1, 2, 8}, {-1, -5, 0, 10}, {kNaN, 1, 1, 1}});
  const auto d = get_distribution(0.5, 0.5, m);
  CHECK_EQ(d.size(), 3u);
  CHECK_EQ(d[0].mean, 2.5);
  CHECK_EQ(d[0].scale, 3.5);
  CHECK_EQ(d[1].mean, -0.5);
  CHECK_EQ(d[1].scale, 7.5);
  CHECK_EQ(d[2].mean, 1.0);
  CHECK(std::isnan(d[2].scale));
  // Only the columns asked for, each as before.
  const std::vector<std::size_t> some = {2, 0};
  const auto e = get_distribution(0.5, 0.5, m, &some);
  // The result still has a place for every column of the table, so indices keep their meaning;
  // column 1, not asked for, stays at mean 0 and scale 0. The order of the list does not matter.
  CHECK(e.size() == 3u && e[0].mean == 2.5 && e[0].scale == 3.5 && e[1].mean == 0.0 && e[1].scale == 0.0);
  CHECK(e[2].mean == 1.0 && std::isnan(e[2].scale));
}

TEST("rng: get_distribution faults outside the column") {
  struct Case {
    std::vector<double> column;
    double mean;
    const char* message;
  };
  // The message names the first rank read outside the column. An odd column reads k: length 3 and
  // mean 2 give 6. An even one reads k - 1 first: length 4 and mean 1.25 give k = 5 and the index
  // 4. Huge means stop at k = 4294967295, so the even column reports one less.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 1.0, "index out of bounds: the len is 5 but the index is 5"},
      {{1, 2, 3}, 2.0, "index out of bounds: the len is 3 but the index is 6"},
      {{1, 2, 3, 4}, 1.25, "index out of bounds: the len is 4 but the index is 4"},
      {{1, 2, 3, 4}, 1.5, "index out of bounds: the len is 4 but the index is 5"},
      {{1}, 1.0, "index out of bounds: the len is 1 but the index is 1"},
      {{1, 2, 3}, 1e300, "index out of bounds: the len is 3 but the index is 4294967295"},
      {{1, 2, 3}, kInf, "index out of bounds: the len is 3 but the index is 4294967295"},
      {{1, 2, 3, 4}, kInf, "index out of bounds: the len is 4 but the index is 4294967294"},
  };
  for (const auto& c : cases) {
    const std::string message = c.message;
    // The column is given twice, so the message is the same whichever of the two faults first.
    CHECK_FAULT(get_distribution(c.mean, 1.0, column_matrix({c.column, c.column})), message);
  }
  // A table without rows has nothing at index 0; one without columns asks for nothing.
  CHECK_FAULT(get_distribution(0.5, 1.0, DataMatrix(0, 2)), "index out of bounds: the len is 0 but the index is 0");
  CHECK(get_distribution(0.5, 1.0, DataMatrix(0, 0)).empty());
  // A mean of 2 would be out of range for five rows, but without a column no rank is looked up.
  CHECK(get_distribution(2.0, 1.0, DataMatrix(5, 0)).empty());
}

namespace {

// The literal rule: fully sorted column, then the centre and the range.
struct LiteralOutcome {
  bool faulted = false;
  std::string message;
  // After a fault this holds only the columns before the faulting one, so it is not to be compared
  // when faulted is set.
  std::vector<Gauss> result;
};

// A slow reference for get_distribution: it sorts every column in full and turns a fault into part
// of the outcome, so a test can go on to expect the same message from the real function.
LiteralOutcome literal_distribution(double mean, double var, const DataMatrix& m) {
  LiteralOutcome out;
  try {
    for (std::size_t c = 0; c < m.cols; ++c) {
      std::vector<double> v(m.rows);
      for (std::size_t i = 0; i < m.rows; ++i) v[i] = m.at(i, c);
      // Plain < is no valid order for std::sort once a NaN is present, and it treats -0 and +0 as
      // equal. The total order puts negative NaNs first, -0 before +0 and positive NaNs last.
      std::sort(v.begin(), v.end(), velmora::core::total_less);
      const std::size_t len = v.size();
      const double p = std::floor(static_cast<double>(len) * mean);
      // The tests come before the conversion because converting a NaN or a too large double to an
      // integer is undefined. NaN also arises for an empty column with an infinite mean, 0 * inf,
      // and gives rank 0.
      const std::size_t k = std::isnan(p) || p < 0 ? 0 : p > 4294967295.0 ? 4294967295u : static_cast<std::size_t>(p);
      auto at = [&](std::size_t i) {
        if (i >= len)
          velmora::core::fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                               std::to_string(i));
        return v[i];
      };
      double centre;
      // Rank 0 is taken alone even in an even column, as there is no rank k - 1 to average it
      // with.
      if (len % 2 == 1 || k == 0) {
        centre = at(k);
      } else {
        // At k = len the upper rank falls back to k - 1, so the maximum is averaged with itself.
        // Beyond that both reads use k - 1, and the reported index is the same whichever operand
        // is evaluated first.
        const std::size_t j = k < len ? k : k - 1;
        centre = (at(k - 1) + at(j)) * 0.5;
      }
      // len - 1 cannot wrap here: an empty column has k = 0 and has already faulted on reading the
      // centre.
      out.result.push_back(Gauss{centre, var * (at(len - 1) - at(0))});
    }
  } catch (const velmora::core::InternalFault& e) {
    out.faulted = true;
    out.message = e.what();
  }
  return out;
}

// Bit for bit, except among NaNs: which operand's payload a sum of two NaNs carries
// depends on the operand order the compiler picks, and no result can show it (a NaN
// centre or scale only ever leads to a NaN sample).
bool same_value(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

// The loop stops at the shorter list, so a difference in size is reported without reading past an
// end.
void check_same_distributions(const std::vector<Gauss>& got, const std::vector<Gauss>& want) {
  CHECK_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size() && c < want.size(); ++c) {
    CHECK(same_value(got[c].mean, want[c].mean));
    CHECK(same_value(got[c].scale, want[c].scale));
  }
}

}  // namespace

TEST("rng: get_distribution equals the full sort on many small tables") {
  // Both zeros, both infinities, and NaNs of either sign with different payloads: the values on
  // which the total order and ordinary comparison part ways.
  const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.5, 1e-300, -1e300, kInf, -kInf, kNaN, -kNaN,
                         std::bit_cast<double>(0x7FF0000000000001ULL), std::bit_cast<double>(0xFFF8000000000123ULL)};
  const double means[] = {0.0, 0.1, 0.25, 0.5, 0.5000001, 0.75, 0.99, 1.0, 1.1, 2.0, -0.3, kNaN, kInf};
  const double vars[] = {0.0, 0.1, 1.0, -2.0};
  Rng rng = Rng::from_seed(2024);
  for (int round = 0; round < 400; ++round) {
    // Up to 40 rows and 5 columns, with 0 possible for both, so empty tables come up too.
    const std::size_t rows = rng.uniform_index(41), cols = rng.uniform_index(6);
    DataMatrix m(rows, cols);
    const bool from_pool = rng.uniform_index(2) == 0;
    for (double& cell : m.cells)
      cell = from_pool ? pool[rng.uniform_index(std::size(pool))] : std::floor(rng.next_f64() * 20.0) - 10.0;
    const double mean = means[rng.uniform_index(std::size(means))];
    const double var = vars[rng.uniform_index(std::size(vars))];
    const LiteralOutcome expected = literal_distribution(mean, var, m);
    if (expected.faulted) {
      // The reference faulted, so there is no result to compare; the message must match, including
      // the index in it.
      CHECK_FAULT(get_distribution(mean, var, m), expected.message);
      continue;
    }
    check_same_distributions(get_distribution(mean, var, m), expected.result);
    // The same from a column's keys split at random into two sorted parts (as the value
    // passes split eligible cells from the others).
    if (cols == 0) continue;
    // This comes after the fault check, so the rank fits the column; an even column may still have
    // k equal to rows, as for a mean of 1.
    const std::size_t k = velmora::core::centre_rank(rows, mean);
    std::vector<Gauss> split;
    for (std::size_t c = 0; c < cols; ++c) {
      // About a third of the cells go to b. Either part may be empty, above all in short columns,
      // and the result must not depend on how the cells were divided.
      std::vector<std::uint64_t> a, b;
      for (std::size_t i = 0; i < rows; ++i)
        (rng.uniform_index(3) == 0 ? b : a).push_back(velmora::core::total_order_key(m.at(i, c)));
      // The keys are integers that sort in the total order of the doubles, so no comparison
      // function is needed, even with NaNs and both zeros.
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      split.push_back(velmora::core::gauss_of_sorted(a.data(), a.size(), b.data(), b.size(), k, var));
    }
    check_same_distributions(split, expected.result);
  }
}

TEST("rng: get_distribution equals the full sort on tables large enough to share out") {
  // The last two hold more than 2^18 values, enough to be split among threads.
  const std::size_t shapes[][2] = {{3000, 13}, {4097, 8}, {40000, 1}, {601, 70}, {70001, 4}, {2999, 90}};
  const double means[] = {0.5, 0.0, 0.9999, 0.3};
  Rng rng = Rng::from_seed(77);
  for (const auto& shape : shapes) {
    DataMatrix m(shape[0], shape[1]);
    // About one cell in fifty is NaN and the others are whole numbers from -500 to 499, so a
    // column of thousands of rows is full of ties.
    for (double& cell : m.cells) cell = rng.uniform_index(50) == 0 ? kNaN : std::floor(rng.next_f64() * 1000.0) - 500.0;
    for (const double mean : means) {
      const LiteralOutcome expected = literal_distribution(mean, 0.25, m);
      // The means are all below 1, so every rank lies inside its column; a fault would leave the
      // comparison below without a full reference.
      CHECK(!expected.faulted);
      check_same_distributions(get_distribution(mean, 0.25, m), expected.result);
    }
  }
}

TEST("rng: every sample of a zero-scale column is its centre") {
  const auto d = get_distribution(0.5, 0.0, column_matrix({{3, 1, 2}}));
  Rng rng = Rng::from_seed(8);
  for (const double s : get_samples(std::vector<std::size_t>(25, 0), d, rng)) CHECK_EQ(bits(s), bits(2.0));
}

TEST("rng: get_samples draws in list order") {
  const std::vector<Gauss> d = {{0.0, 1.0}, {-3.0, 0.5}};
  const std::vector<std::size_t> columns = {1, 0, 1};
  // Two generators of one seed: rng goes through get_samples, literal through single draws in the
  // same order, so they must agree in values and in position.
  Rng rng = Rng::from_seed(5), literal = Rng::from_seed(5);
  const auto samples = get_samples(columns, d, rng);
  CHECK_EQ(samples.size(), 3u);
  const double known[] = {-2.2683165925745965, -0.7190912289023516, -3.2528239373866055};
  for (std::size_t i = 0; i < samples.size() && i < 3; ++i) {
    CHECK_EQ(bits(samples[i]), bits(known[i]));
    // The list names a distribution for each sample, so column 1 is drawn twice, with different
    // words each time. Going through the columns in numeric order would give other values.
    CHECK_EQ(bits(samples[i]), bits(d[columns[i]].sample(literal)));
  }
  CHECK_EQ(rng.next_u32(), literal.next_u32());
  // An empty list gives no samples and uses no words, which the next comparison of the two
  // generators confirms.
  CHECK(get_samples({}, d, rng).empty());
  CHECK_EQ(rng.next_u32(), literal.next_u32());
}

TEST("rng: get_samples faults on a column without a distribution, keeping earlier draws") {
  const std::vector<Gauss> d = {{0.0, 1.0}, {1.0, 1.0}};
  Rng rng = Rng::from_seed(6), literal = Rng::from_seed(6);
  CHECK_FAULT(get_samples({0, 2, 1}, d, rng), "index out of bounds: the len is 2 but the index is 2");
  (void)d[0].sample(literal);
  // The sample for column 0 was drawn before the entry 2 faulted, so rng has moved past that
  // sample's words, just as literal has after its one draw. A check of the whole list before
  // drawing would leave rng at the start.
  CHECK_EQ(rng.next_u32(), literal.next_u32());
}
