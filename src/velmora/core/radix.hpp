// Sorting 64-bit keys by their value with radix sorts: a few linear passes, where
// comparison sorts of a million keys take twenty. Also an order of keys by their top
// bits alone, for visiting them in nearly sorted order.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/core/matrix.hpp"

namespace velmora::core {

// Sorts `keys` ascending and moves rows[i] along with keys[i]. Stable: equal keys keep
// their order (rows given in increasing order stay so among equal keys).
void sort_by_key(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t>& rows);

// The same order, in place: slower, but needs no second copy of keys and rows.
void sort_by_key_in_place(BulkVector<std::uint64_t>& keys, BulkVector<std::uint32_t>& rows);

// Sorts `keys` ascending.
void sort_keys(BulkVector<std::uint64_t>& keys);

// The indices of `keys` ordered by their top 33 bits (three counting passes of 11
// bits; a plain sort by the whole key below 2048 keys): close enough to key order for
// searches in that order to start next to the last one.
std::vector<std::uint32_t> order_by_high_bits(const std::vector<std::uint64_t>& keys);

}  // namespace velmora::core
