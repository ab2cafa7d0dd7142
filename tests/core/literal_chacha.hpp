// ChaCha with 12 rounds written out word by word, as the block function is defined,
// and the word stream it gives: what the core's vector code and the generator's
// refills and seeks are compared with.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace velmora::testing {

// Block `counter` under `key` (64-bit counter in words 12 and 13, nonce 0).
inline std::array<std::uint32_t, 16> literal_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter) {
  std::uint32_t x[16] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u, key[0], key[1], key[2], key[3],
                         key[4], key[5], key[6], key[7], static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32), 0u, 0u};
  std::uint32_t in[16];
  std::copy(std::begin(x), std::end(x), in);
  auto rotl = [](std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); };
  auto qr = [&](int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
  };
  for (int i = 0; i < 6; ++i) {
    qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
    qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
  }
  std::array<std::uint32_t, 16> out;
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = x[i] + in[i];
  return out;
}

// Words [first, first + count) of the literal stream.
inline std::vector<std::uint32_t> literal_words(const std::array<std::uint32_t, 8>& key, std::uint64_t first,
                                                std::size_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t p = first; out.size() < count; ++p) out.push_back(literal_block(key, p / 16)[p % 16]);
  return out;
}

}  // namespace velmora::testing
