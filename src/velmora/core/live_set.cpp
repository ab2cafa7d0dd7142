// LiveSet: building the bits and the min-row tree with every position live (the
// queries are inline in live_set.hpp).
#include "velmora/core/live_set.hpp"

#include <utility>

namespace velmora::core {

LiveSet::LiveSet(BulkVector<std::uint32_t> rows) : size_(rows.size()), rows_(std::move(rows)) {
  const std::size_t blocks = (size_ + 63) / 64;
  bits_.assign(blocks, ~std::uint64_t{0});
  if (size_ % 64 != 0) bits_.back() = (std::uint64_t{1} << (size_ % 64)) - 1;
  leaves_ = std::bit_ceil(std::max<std::size_t>(blocks, 1));
  tree_.assign(2 * leaves_, kNone);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint32_t m = kNone;
    for (std::size_t p = b * 64, e = std::min(size_, p + 64); p < e; ++p) m = std::min(m, rows_[p]);
    tree_[leaves_ + b] = m;
  }
  for (std::size_t i = leaves_ - 1; i >= 1; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
}

}  // namespace velmora::core
