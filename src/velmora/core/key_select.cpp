// The exact selection by windows of keys. Each group not settled yet takes part in a
// pass with one of two steps:
// - a window [lo, hi]: items whose key is below lo stay (and are counted), the others
//   go, and the keys inside the window are collected with their positions. When the
//   count below lo is at most k and the count up to hi at least k, the k-th item lies
//   inside, and the first k - below of the collected items in (key, position) order
//   complete the selection. A first window that misses leaves a bracket of keys known
//   to hold the k-th one, and how many items it holds.
// - a histogram of the keys in such a bracket, 2^bits buckets wide: the bucket that
//   holds the k-th key is the next bracket, some 2^bits times narrower.
// A bracket small enough (or of one key value) is collected by a window, which then
// cannot miss. A window overwrites the items of its group; they are restored before
// that group's next pass.
#include "velmora/core/key_select.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "velmora/core/key_pass.hpp"
#include "velmora/core/status.hpp"
#include "velmora/core/testing/select_limits.hpp"

namespace velmora::core {
namespace {

constexpr std::uint64_t kAllKeys = std::numeric_limits<std::uint64_t>::max();

struct Candidate {
  std::uint64_t key, position;
  std::size_t bit_row;

  bool operator<(const Candidate& o) const noexcept { return key != o.key ? key < o.key : position < o.position; }
};

enum class Step : unsigned char { Done, Window, Histogram };

struct GroupState {
  Step step = Step::Done;
  std::uint64_t lo = 0, hi = kAllKeys;  // the window or bracket, both ends included
  unsigned shift = 0;                   // histogram bucket of a key: (key - lo) >> shift
  bool estimated = false;               // a first window, which may miss
  bool overwritten = false;             // its items need restoring before its next pass
  std::size_t buckets_at = 0;           // where its buckets lie in a stripe's histogram
};

// What one stripe gathers in a pass.
struct Tally {
  std::vector<std::uint64_t> below;  // per group: items below the window or bracket
  std::vector<Candidate> candidates;
  std::vector<std::uint64_t> buckets;
};

// The key at quantile x of the uniform keys, clamped to the keys there are.
std::uint64_t quantile_key(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x >= 1.0) return kAllKeys;
  return static_cast<std::uint64_t>(x * 0x1.0p64);
}

class Selection {
 public:
  Selection(const KeyedItems& items, const StreamKey& key, const std::vector<std::uint64_t>& sizes,
            const std::vector<std::uint64_t>& counts, const SelectLimits& limits)
      : items_(items), key_(key), sizes_(sizes), counts_(counts), limits_(limits), state_(items.groups) {}

  void run(const RestoreItems& restore) {
    for (std::size_t g = 0; g < items_.groups; ++g) start(g);
    while (std::any_of(state_.begin(), state_.end(), [](const GroupState& s) { return s.step != Step::Done; })) {
      std::vector<char> stale(items_.groups, 0);
      bool any = false;
      for (std::size_t g = 0; g < items_.groups; ++g) {
        stale[g] = state_[g].step != Step::Done && state_[g].overwritten;
        any = any || stale[g];
        state_[g].overwritten = false;
      }
      if (any) restore(stale);
      pass();
    }
  }

 private:
  // A group keeps all its items, none, or starts with a window around the expected
  // k-th key: the k-th of n uniform keys is Beta(k, n - k + 1) distributed.
  void start(std::size_t g) {
    const std::uint64_t n = sizes_[g], k = counts_[g];
    if (k == n) return;
    if (k == 0) {
      for (std::size_t r = 0; r < items_.group.size(); ++r)
        if (items_.group[r] == g)
          for (std::size_t w = 0; w < items_.items.words(); ++w) items_.items.set_word(r, w, 0);
      return;
    }
    const double nn = static_cast<double>(n), kk = static_cast<double>(k);
    const double mean = kk / (nn + 1.0);
    const double sd = std::sqrt(kk * (nn - kk + 1.0)) / ((nn + 1.0) * std::sqrt(nn + 2.0));
    const double margin = limits_.window_sigmas * sd;
    GroupState& s = state_[g];
    s.step = Step::Window;
    s.lo = quantile_key(mean - margin);
    s.hi = quantile_key(mean + margin);
    s.estimated = true;
  }

  // The next step for a bracket [lo, hi] of `inside` items known to hold the k-th key.
  void bracket(std::size_t g, std::uint64_t lo, std::uint64_t hi, std::uint64_t inside) {
    GroupState& s = state_[g];
    s.lo = lo;
    s.hi = hi;
    s.estimated = false;
    const std::uint64_t capacity = std::max(limits_.min_candidates, sizes_[g] >> limits_.candidate_shift);
    if (inside <= capacity || lo == hi) {
      s.step = Step::Window;
      return;
    }
    s.step = Step::Histogram;
    s.shift = 0;
    while (((hi - lo) >> s.shift) >> limits_.histogram_bits != 0) ++s.shift;
  }

  void pass() {
    if (limits_.passes) ++*limits_.passes;
    std::vector<char> visit(items_.group.size());
    std::size_t buckets = 0;
    for (GroupState& s : state_)
      if (s.step == Step::Histogram) {
        s.buckets_at = buckets;
        buckets += std::size_t{1} << limits_.histogram_bits;
      }
    for (std::size_t r = 0; r < visit.size(); ++r) visit[r] = state_[items_.group[r]].step != Step::Done;
    const KeyLayout layout =
        KeyLayout::of(key_, items_.region, items_.width, items_.items.rows, items_.columns, visit);
    const std::size_t stripes = stripe_count(words_for(layout.rows), layout.work());
    std::vector<Tally> tallies(stripes, Tally{std::vector<std::uint64_t>(items_.groups, 0), {},
                                              std::vector<std::uint64_t>(buckets, 0)});
    const BitRows& bits = items_.items;
    key_pass(
        layout, stripes, [&](std::size_t r, std::size_t w) { return bits.word(r, w); },
        [&](std::size_t t, std::size_t r, std::size_t w, std::uint64_t word, const WordKeys& keys) {
          if (state_[items_.group[r]].step == Step::Window) {
            bits.set_word(r, w, window_word(tallies[t], r, w, word, keys));
          } else {
            histogram_word(tallies[t], r, word, keys);
          }
        });
    std::vector<std::vector<Candidate>> found(items_.groups);
    for (const Tally& tally : tallies)
      for (const Candidate& c : tally.candidates) found[items_.group[c.bit_row]].push_back(c);
    for (std::size_t g = 0; g < items_.groups; ++g) {
      std::uint64_t below = 0;
      for (const Tally& tally : tallies) below += tally.below[g];
      if (state_[g].step == Step::Window) {
        settle_window(g, below, found[g]);
      } else if (state_[g].step == Step::Histogram) {
        std::vector<std::uint64_t> sums(std::size_t{1} << limits_.histogram_bits, 0);
        for (const Tally& tally : tallies)
          for (std::size_t b = 0; b < sums.size(); ++b) sums[b] += tally.buckets[state_[g].buckets_at + b];
        settle_histogram(g, below, sums);
      }
    }
  }

  // The items of the word that stay (keys below the window); collects those inside.
  std::uint64_t window_word(Tally& tally, std::size_t r, std::size_t w, std::uint64_t word, const WordKeys& keys) const {
    const std::size_t g = items_.group[r];
    const std::uint64_t lo = state_[g].lo, span = state_[g].hi - lo, mask = limits_.key_mask;
    std::uint64_t kept = 0, below = 0;
    for (std::uint64_t rest = word; rest != 0; rest &= rest - 1) {
      const auto j = static_cast<unsigned>(std::countr_zero(rest));
      const std::uint64_t k = keys(j) & mask, is_below = k < lo;
      kept |= is_below << j;
      below += is_below;
      if (k - lo <= span) [[unlikely]]
        tally.candidates.push_back({k, (std::uint64_t{w} * kWordRows + j) * items_.width + items_.columns[r], r});
    }
    tally.below[g] += below;
    return kept;
  }

  void histogram_word(Tally& tally, std::size_t r, std::uint64_t word, const WordKeys& keys) const {
    const std::size_t g = items_.group[r];
    const GroupState& s = state_[g];
    std::uint64_t* buckets = tally.buckets.data() + s.buckets_at;
    for (std::uint64_t rest = word; rest != 0; rest &= rest - 1) {
      const std::uint64_t k = keys(static_cast<unsigned>(std::countr_zero(rest))) & limits_.key_mask;
      if (k < s.lo) ++tally.below[g];
      else if (k <= s.hi) ++buckets[static_cast<std::size_t>((k - s.lo) >> s.shift)];
    }
  }

  void settle_window(std::size_t g, std::uint64_t below, std::vector<Candidate>& found) {
    GroupState& s = state_[g];
    const std::uint64_t k = counts_[g], inside = found.size();
    if (below <= k && k - below <= inside) {
      std::sort(found.begin(), found.end());
      for (std::uint64_t c = 0; c < k - below; ++c) {
        const Candidate& x = found[static_cast<std::size_t>(c)];
        items_.items.set_bit(x.bit_row, static_cast<std::size_t>((x.position - items_.columns[x.bit_row]) / items_.width));
      }
      s.step = Step::Done;
      return;
    }
    if (!s.estimated) fault("MCAR selection: a window over a bracket of the k-th key missed it");
    s.overwritten = true;
    if (below > k) bracket(g, 0, s.lo - 1, below);
    else bracket(g, s.hi + 1, kAllKeys, sizes_[g] - below - inside);
  }

  void settle_histogram(std::size_t g, std::uint64_t below, const std::vector<std::uint64_t>& sums) {
    const GroupState& s = state_[g];
    const std::uint64_t k = counts_[g], used = ((s.hi - s.lo) >> s.shift) + 1;
    std::uint64_t before = below;
    for (std::uint64_t b = 0; b < used; ++b) {
      const std::uint64_t in = sums[static_cast<std::size_t>(b)];
      if (before + in >= k) {
        const std::uint64_t lo = s.lo + (b << s.shift), width = (std::uint64_t{1} << s.shift) - 1;
        bracket(g, lo, s.hi - lo <= width ? s.hi : lo + width, in);
        return;
      }
      before += in;
    }
    fault("MCAR selection: no bucket of the bracket holds the k-th key");
  }

  const KeyedItems& items_;
  const StreamKey& key_;
  const std::vector<std::uint64_t>& sizes_;
  const std::vector<std::uint64_t>& counts_;
  const SelectLimits& limits_;
  std::vector<GroupState> state_;
};

}  // namespace

void select_lowest(const KeyedItems& items, const StreamKey& key, const std::vector<std::uint64_t>& sizes,
                   const std::vector<std::uint64_t>& counts, const RestoreItems& restore, const SelectLimits& limits) {
  Selection(items, key, sizes, counts, limits).run(restore);
}

}  // namespace velmora::core
