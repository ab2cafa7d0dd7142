// Label encoding. Codes depend only on the set of distinct texts: the rows are
// hashed to find the distinct texts (in parallel parts for a long column), only
// those are sorted byte-wise, and each row then takes its text's code. Neither
// the hash, the split into parts nor the sort's stability can change a code.
#include "velmora/core/labels.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "velmora/core/matrix.hpp"
#include "velmora/core/parallel.hpp"
#include "velmora/core/status.hpp"

namespace velmora::core {

namespace {

bool is_marker(std::string_view text) { return text == "nan" || text == "NaN" || text == "<NA>"; }

// One distinct text, as the sort sees it. `key` holds the first eight bytes
// big-endian, zero padded: comparing keys as integers agrees with byte-wise
// order whenever they differ, and most comparisons end there.
struct Entry {
  std::uint64_t key;
  const char* text;
  std::size_t size;
  std::size_t id;
};

std::uint64_t prefix_key(std::string_view text) {
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < n; ++i)
    key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  return key;
}

bool entry_less(const Entry& a, const Entry& b) noexcept {
  if (a.key != b.key) return a.key < b.key;
  // Equal keys with both texts at least eight bytes long share those bytes.
  const std::size_t skip = std::min<std::size_t>({a.size, b.size, 8});
  return std::string_view(a.text + skip, a.size - skip) < std::string_view(b.text + skip, b.size - skip);
}

// One part per worker thread, or one part when n texts are too few to share.
std::size_t part_count(std::size_t n, bool allow_parallel) {
  return allow_parallel ? worker_count(Work{n}) : 1;
}

std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t p) { return n / parts * p + std::min(p, n % parts); }

// Sorts the parts side by side, then merges neighbouring runs pairwise.
void sort_entries(std::vector<Entry>& entries, std::size_t parts) {
  const std::size_t n = entries.size();
  if (parts <= 1) {
    std::sort(entries.begin(), entries.end(), entry_less);
    return;
  }
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p) bounds[p] = part_begin(n, parts, p);
  parallel_for(parts, Work{n}, [&](std::size_t p) {
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
              entries.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]), entry_less);
  });
  std::vector<Entry> scratch(n);
  Entry* src = entries.data();
  Entry* dst = scratch.data();
  for (std::size_t width = 1; width < parts; width *= 2) {
    const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
    parallel_for(pairs, Work{n}, [&](std::size_t q) {
      const std::size_t lo = bounds[2 * q * width];
      const std::size_t mid = bounds[std::min(2 * q * width + width, parts)];
      const std::size_t hi = bounds[std::min(2 * q * width + 2 * width, parts)];
      std::merge(src + lo, src + mid, src + mid, src + hi, dst + lo, entry_less);
    });
    std::swap(src, dst);
  }
  if (src != entries.data()) entries.swap(scratch);
}

// 64-bit hash of a text, eight bytes at a time, with the murmur3 finaliser so that
// the low bits index the table well. Codes never depend on it.
std::uint64_t hash_text(std::string_view t) noexcept {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = t.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (i < t.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, t.data() + i, t.size() - i);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// The distinct texts of some rows in order of first appearance, found through an
// open-addressing table (linear probing, at most half full).
class DistinctTexts {
 public:
  std::uint32_t find_or_add(std::string_view text, std::uint64_t hash) {
    if (2 * (views_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.id_plus_one == 0) {
        slot = Slot{static_cast<std::uint32_t>(views_.size() + 1), tag};
        views_.push_back(text);
        hashes_.push_back(hash);
        return slot.id_plus_one - 1;
      }
      if (slot.tag == tag && views_[slot.id_plus_one - 1] == text) return slot.id_plus_one - 1;
    }
  }

  std::size_t size() const noexcept { return views_.size(); }
  std::string_view text(std::size_t id) const noexcept { return views_[id]; }
  std::uint64_t hash(std::size_t id) const noexcept { return hashes_[id]; }

 private:
  struct Slot {
    std::uint32_t id_plus_one = 0;  // 0: empty
    std::uint32_t tag = 0;          // high half of the hash, checked before the text
  };

  void grow() {
    std::vector<Slot> bigger(std::max<std::size_t>(64, 2 * slots_.size()));
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t id = 0; id < views_.size(); ++id) {
      std::size_t at = hashes_[id] & mask;
      while (bigger[at].id_plus_one != 0) at = (at + 1) & mask;
      bigger[at] = Slot{static_cast<std::uint32_t>(id + 1), static_cast<std::uint32_t>(hashes_[id] >> 32)};
    }
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> views_;
  std::vector<std::uint64_t> hashes_;
};

// Codes depend only on the set of texts, so the work is: find the distinct texts
// (each part of the rows on its own, then joined), sort just those, number them
// in order skipping the markers, and give every row the number of its text.
LabelEncoded encode_texts(const std::vector<std::string>& texts, bool allow_parallel) {
  const std::size_t n = texts.size();
  // Distinct ids are 32-bit; a column longer than that cannot be indexed here.
  if (n >= std::numeric_limits<std::uint32_t>::max()) fault("label_encode: column too long");
  const std::size_t parts = part_count(n, allow_parallel);

  std::vector<std::uint32_t> row_ids(n);
  std::vector<DistinctTexts> local(parts);
  parallel_for(parts, Work{n}, [&](std::size_t p) {
    DistinctTexts& table = local[p];
    for (std::size_t i = part_begin(n, parts, p), end = part_begin(n, parts, p + 1); i < end; ++i) {
      const std::string_view t = texts[i];
      row_ids[i] = table.find_or_add(t, hash_text(t));
    }
  });

  // Join the parts: local id -> id in the first part's table.
  std::vector<std::vector<std::uint32_t>> to_global(parts);
  DistinctTexts& global = local[0];
  for (std::size_t p = 1; p < parts; ++p) {
    to_global[p].resize(local[p].size());
    for (std::size_t id = 0; id < local[p].size(); ++id)
      to_global[p][id] = global.find_or_add(local[p].text(id), local[p].hash(id));
  }

  const std::size_t k = global.size();
  std::vector<Entry> entries(k);
  for (std::size_t id = 0; id < k; ++id) {
    const std::string_view t = global.text(id);
    entries[id] = Entry{prefix_key(t), t.data(), t.size(), id};
  }
  sort_entries(entries, part_count(k, allow_parallel));

  LabelEncoded out;
  std::vector<double> code_of(k);
  std::uint64_t next = 0;
  for (const Entry& e : entries) {
    const std::string_view t(e.text, e.size);
    std::optional<std::uint64_t> code;
    if (!is_marker(t)) code = next++;
    code_of[e.id] = code ? static_cast<double>(*code) : kMissing;
    out.labels.emplace_hint(out.labels.end(), std::string(t), code);
  }

  out.codes.resize(n);
  parallel_for(parts, Work{n}, [&](std::size_t p) {
    const std::uint32_t* remap = p == 0 ? nullptr : to_global[p].data();
    for (std::size_t i = part_begin(n, parts, p), end = part_begin(n, parts, p + 1); i < end; ++i)
      out.codes[i] = code_of[remap ? remap[row_ids[i]] : row_ids[i]];
  });
  return out;
}

}  // namespace

bool is_missing_marker(const std::string& text) { return is_marker(text); }

LabelEncoded label_encode(const std::vector<std::string>& texts, bool allow_parallel) {
  return encode_texts(texts, allow_parallel);
}

}  // namespace velmora::core
