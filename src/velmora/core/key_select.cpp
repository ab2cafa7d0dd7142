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
// cannot miss. The first pass reads the items from the caller's columns and counts
// them; a window overwrites the items of its group, which are restored before that
// group's next pass.
#include "velmora/core/key_select.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "velmora/core/key_pass.hpp"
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

// What one stripe gathers in a pass, per group where not said otherwise.
struct Tally {
  std::vector<std::uint64_t> items;  // counted in the first pass
  std::vector<std::uint64_t> below;  // items below the window or bracket
  std::vector<Candidate> candidates;
  std::vector<std::uint64_t> buckets;
};

// The key at quantile x of the uniform keys, clamped to the keys there are.
std::uint64_t quantile_key(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x >= 1.0) return kAllKeys;
  return static_cast<std::uint64_t>(x * 0x1.0p64);
}

// The first window of a group asked for k > 0 items, around the expected k-th key.
// The k-th of n uniform keys is Beta(k, n - k + 1) distributed, and n is known up to
// the estimate's deviation. Near either end (k or n - k small) the k-th key's tails
// are those of a Gamma law, longer than a normal one's: the margin adds sigmas^2
// keys' worth on top of sigmas deviations.
void first_window(std::uint64_t k, const ItemEstimate& estimate, double sigmas, std::uint64_t& lo, std::uint64_t& hi) {
  const double kk = static_cast<double>(k), nn = std::max(estimate.count, kk);
  const double mean = kk / (nn + 1.0);
  const double beta_sd = std::sqrt(kk * (nn - kk + 1.0)) / ((nn + 1.0) * std::sqrt(nn + 2.0));
  const double estimate_sd = mean * estimate.deviation / (nn + 1.0);
  const double margin = sigmas * std::sqrt(beta_sd * beta_sd + estimate_sd * estimate_sd) + sigmas * sigmas / (nn + 1.0);
  lo = quantile_key(mean - margin);
  hi = quantile_key(mean + margin);
}

// The first of the `used` buckets by which, after `below` items before them, k items
// are reached.
std::uint64_t kth_bucket(const std::vector<std::uint64_t>& sums, std::uint64_t used, std::uint64_t below,
                         std::uint64_t k) {
  std::uint64_t before = below;
  for (std::uint64_t b = 0; b < used; ++b) {
    before += sums[static_cast<std::size_t>(b)];
    if (before >= k) return b;
  }
  fault("MCAR selection: no bucket of the bracket holds the k-th key");
}

// The items of a word that stay (keys below lo); collects those in [lo, lo + span].
std::uint64_t window_word(Tally& tally, const KeyedItems& items, std::size_t r, std::size_t w, std::uint64_t word,
                          const WordKeys& keys, std::uint64_t lo, std::uint64_t span, std::uint64_t mask) {
  std::uint64_t kept = 0;
  const auto collect = [&](std::uint64_t k, unsigned j) {
    tally.candidates.push_back({k, (std::uint64_t{w} * kWordRows + j) * items.width + items.columns[r], r});
  };
  if (word == ~std::uint64_t{0} && mask == ~std::uint64_t{0}) {
    // Every cell, unmasked keys (the common case): 64 comparisons at once, then the
    // few keys inside.
    std::uint64_t inside = 0;
    kept = keys.tile.below(keys.column, lo, span, inside);
    for (; inside != 0; inside &= inside - 1) {
      const auto j = static_cast<unsigned>(std::countr_zero(inside));
      collect(keys(j), j);
    }
  } else {
    for_each_item(word, [&](unsigned j) {
      const std::uint64_t k = keys(j) & mask;
      kept |= std::uint64_t{k < lo} << j;
      if (k - lo <= span) [[unlikely]] collect(k, j);
    });
  }
  tally.below[items.group[r]] += static_cast<std::uint64_t>(std::popcount(kept));
  return kept;
}

void histogram_word(Tally& tally, std::size_t g, std::uint64_t word, const WordKeys& keys, const GroupState& s,
                    std::uint64_t mask) {
  std::uint64_t* buckets = tally.buckets.data() + s.buckets_at;
  for_each_item(word, [&](unsigned j) {
    const std::uint64_t k = keys(j) & mask;
    if (k < s.lo) ++tally.below[g];
    else if (k <= s.hi) ++buckets[static_cast<std::size_t>((k - s.lo) >> s.shift)];
  });
}

class Selection {
 public:
  Selection(const KeyedItems& items, const StreamKey& key, const std::vector<std::uint64_t>& counts,
            const SelectLimits& limits)
      : items_(items), key_(key), counts_(counts), limits_(limits), sizes_(items.groups, 0), state_(items.groups) {}

  Status run(const std::vector<ItemEstimate>& estimates, const ItemAccess& access) {
    for (std::size_t g = 0; g < items_.groups; ++g) start(g, estimates[g]);
    for (bool first = true; std::any_of(state_.begin(), state_.end(), [](const GroupState& s) { return s.step != Step::Done; });
         first = false) {
      std::vector<char> stale(items_.groups, 0);
      for (std::size_t g = 0; g < items_.groups; ++g) {
        stale[g] = state_[g].step != Step::Done && state_[g].overwritten;
        state_[g].overwritten = false;
      }
      if (std::find(stale.begin(), stale.end(), 1) != stale.end()) access.restore(stale);
      std::vector<Tally> tallies = pass(first ? &access.first : nullptr);
      if (first) {
        for (const Tally& tally : tallies)
          for (std::size_t g = 0; g < items_.groups; ++g) sizes_[g] += tally.items[g];
        VELMORA_TRY(access.check(sizes_));
      }
      settle(tallies);
    }
    return {};
  }

 private:
  // A group asked for none loses its items; the others start with a window.
  void start(std::size_t g, const ItemEstimate& estimate) {
    if (counts_[g] == 0) {
      for (std::size_t r = 0; r < items_.group.size(); ++r)
        if (items_.group[r] == g)
          for (std::size_t w = 0; w < items_.items.words(); ++w) items_.items.set_word(r, w, 0);
      return;
    }
    GroupState& s = state_[g];
    s.step = Step::Window;
    first_window(counts_[g], estimate, limits_.window_sigmas, s.lo, s.hi);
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

  // One pass over the groups not settled, with the items from `first` (and counted)
  // or from the bits.
  std::vector<Tally> pass(const std::function<std::uint64_t(std::size_t, std::size_t)>* first) {
    if (limits_.passes) ++*limits_.passes;
    std::vector<char> visit(items_.group.size());
    std::size_t buckets = 0;
    for (GroupState& s : state_)
      if (s.step == Step::Histogram) {
        s.buckets_at = buckets;
        buckets += std::size_t{1} << limits_.histogram_bits;
      }
    for (std::size_t r = 0; r < visit.size(); ++r) visit[r] = state_[items_.group[r]].step != Step::Done;
    const KeyLayout layout = KeyLayout::of(key_, items_.region, items_.width, items_.items.rows, items_.columns, visit);
    const std::size_t stripes = stripe_count(words_for(layout.rows), layout.work());
    const std::vector<std::uint64_t> zeros(items_.groups, 0);
    std::vector<Tally> tallies(stripes, Tally{zeros, zeros, {}, std::vector<std::uint64_t>(buckets, 0)});
    const BitRows& bits = items_.items;
    key_pass(
        layout, stripes, [&](std::size_t r, std::size_t w) { return first ? (*first)(r, w) : bits.word(r, w); },
        [&](std::size_t t, std::size_t r, std::size_t w, std::uint64_t word, const WordKeys& keys) {
          const std::size_t g = items_.group[r];
          const GroupState& s = state_[g];
          if (first) tallies[t].items[g] += static_cast<std::uint64_t>(std::popcount(word));
          if (s.step == Step::Window)
            bits.set_word(r, w, window_word(tallies[t], items_, r, w, word, keys, s.lo, s.hi - s.lo, limits_.key_mask));
          else
            histogram_word(tallies[t], g, word, keys, s, limits_.key_mask);
        });
    return tallies;
  }

  // Each group settles on its own state and bit rows.
  void settle(const std::vector<Tally>& tallies) {
    std::vector<std::vector<Candidate>> found(items_.groups);
    for (const Tally& tally : tallies)
      for (const Candidate& c : tally.candidates) found[items_.group[c.bit_row]].push_back(c);
    parallel_for_dynamic(items_.groups, Work::saturating(std::uint64_t{found.size()} * 64), [&](std::size_t g) {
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
    });
  }

  void settle_window(std::size_t g, std::uint64_t below, std::vector<Candidate>& found) {
    GroupState& s = state_[g];
    const std::uint64_t k = counts_[g], inside = found.size();
    if (below <= k && k - below <= inside) {
      // The first k - below in (key, position) order: a total order, so the set is the
      // same however the candidates were gathered.
      const auto take = static_cast<std::ptrdiff_t>(k - below);
      if (take > 0 && take < static_cast<std::ptrdiff_t>(inside))
        std::nth_element(found.begin(), found.begin() + take - 1, found.end());
      for (std::ptrdiff_t c = 0; c < take; ++c) {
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
    const std::uint64_t b = kth_bucket(sums, ((s.hi - s.lo) >> s.shift) + 1, below, counts_[g]);
    const std::uint64_t lo = s.lo + (b << s.shift), width = (std::uint64_t{1} << s.shift) - 1;
    bracket(g, lo, s.hi - lo <= width ? s.hi : lo + width, sums[static_cast<std::size_t>(b)]);
  }

  const KeyedItems& items_;
  const StreamKey& key_;
  const std::vector<std::uint64_t>& counts_;
  const SelectLimits& limits_;
  std::vector<std::uint64_t> sizes_;
  std::vector<GroupState> state_;
};

}  // namespace

std::vector<ItemEstimate> estimate_items(std::size_t words, std::size_t groups,
                                         const std::function<void(std::size_t, std::uint64_t*)>& add_items) {
  const bool all = words <= kSampleWords;
  const std::size_t m = all ? words : kSampleWords;
  std::vector<std::uint64_t> counts(m * groups, 0);
  parallel_for(m, Work::saturating(std::uint64_t{m} * groups * kWordRows), [&](std::size_t s) {
    const auto w = all ? s : static_cast<std::size_t>((2 * std::uint64_t{s} + 1) * words / (2 * m));
    add_items(w, counts.data() + s * groups);
  });
  std::vector<ItemEstimate> out(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    double sum = 0, squares = 0;
    for (std::size_t s = 0; s < m; ++s) {
      const auto c = static_cast<double>(counts[s * groups + g]);
      sum += c;
      squares += c * c;
    }
    if (all) {
      out[g] = {sum, 0.0};
      continue;
    }
    // A sample of m of the words: their mean count times the words, and the deviation
    // of that from the spread of the sampled words' counts.
    const double dm = static_cast<double>(m), dw = static_cast<double>(words), mean = sum / dm;
    const double variance = std::max(0.0, (squares - dm * mean * mean) / (dm - 1.0));
    out[g] = {mean * dw, dw * std::sqrt(variance / dm * (1.0 - dm / dw))};
  }
  return out;
}

Status select_lowest(const KeyedItems& items, const StreamKey& key, const std::vector<std::uint64_t>& counts,
                     const std::vector<ItemEstimate>& estimates, const ItemAccess& access, const SelectLimits& limits) {
  return Selection(items, key, counts, limits).run(estimates, access);
}

}  // namespace velmora::core
