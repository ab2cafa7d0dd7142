// The instance generator against known answers (keys, word streams, 64-bit values,
// floats, uniform indices) and the literal word stream (seeks, runs of words, pairs
// read at places of the stream), its seeding, and the permutation.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "data.hpp"
#include "draws.hpp"
#include "literal_chacha.hpp"
#include "velmora/core/rng.hpp"
#include "velmora/core/status.hpp"

namespace {

using velmora::core::build_rng;
using velmora::core::pairs_at;
using velmora::core::permute;
using velmora::core::Rng;

using velmora::testing::literal_words;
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
  for (const auto& c : velmora::testing::draws().permutes) {
    Rng rng = Rng::from_seed(c.seed);
    std::vector<std::size_t> items(c.items.size());
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = i;
    permute(items, rng);
    CHECK(items == c.items);
    CHECK_EQ(rng.next_u32(), c.next);
  }
  // Any length: the same items, each once.
  for (std::size_t len = 2; len < 40; ++len) {
    Rng rng = Rng::from_seed(len);
    std::vector<std::size_t> items(len);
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
