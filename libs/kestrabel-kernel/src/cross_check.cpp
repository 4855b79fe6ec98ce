// Scoring reversed inferences on the decision's own graph (see the header for
// what the reversal changes).
//
// Facts about tiers that the scoring relies on, true of any graph:
//   - every group certainly above g sorts before g, so a tier that holds g
//     ends at a position >= g's best, and groups of best <= k form a prefix
//     of the sorted positions;
//   - tiers end exactly where the groups so far are all certainly above all
//     the rest (a cut), there the largest worst so far equals the position,
//     and the set of groups before a cut is determined by its position.
// The reversal keeps every cut that W does not straddle and adds cuts only
// inside the tiers from the upper group's to the lower group's.

#include "kestrabel/kernel/cross_check.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "cross_check_internal.hpp"
#include "ranking_internal.hpp"
#include "kestrabel/kernel/elicit.hpp"

namespace kestrabel::kernel {

namespace {

using Row = std::span<const std::uint64_t>;

constexpr std::uint64_t kMerged = ~std::uint64_t{0};

// A group of the hypothetical graph as the ranking sorts it; `group` is the
// decision's group number, or kMerged for W.
struct Position {
  std::uint64_t best;
  std::uint64_t worst;
  std::uint64_t first;
  std::uint64_t group;
  bool operator<(const Position& o) const {
    return std::tie(best, worst, first) < std::tie(o.best, o.worst, o.first);
  }
};

struct Tier {
  std::uint64_t to;
  std::vector<std::uint64_t> groups;
};

struct Hypothesis {
  std::uint64_t i;
  std::uint64_t j;
  std::uint64_t upper;  // group of the candidate the inference puts higher
  std::uint64_t lower;
  int severity = 0;
  std::uint64_t added = 0;
  bool pruned = false;  // added not scored: it cannot reach the best
};

// Per-group sums for one fixed side of many hypotheses: with D fixed (the
// upper group's), incomparable[x] & D and above-x & D; with A fixed (the lower
// group's), incomparable[x] & A and below-x & A.
struct SideCache {
  bool upper_side = true;
  std::uint64_t group = kMerged;
  std::vector<std::uint64_t> incomparable;  // weight of incomparable[x] & side
  std::vector<std::uint64_t> beyond;        // weight of the groups strictly above (below) x in side
};

class Scorer {
 public:
  Scorer(const PreferenceGraph& graph, const RankingGoal& goal)
      : g_(graph),
        goal_(goal),
        n_(graph.candidates.size()),
        groups_(graph.group_count()),
        up_(graph.at_or_below.transposed()),
        r0_(detail::ranking_without_conflicts(graph, goal)) {
    size_.assign(groups_, 0);
    first_member_.assign(groups_, 0);
    unit_ = true;
    for (std::uint64_t x = 0; x < groups_; ++x) {
      size_[x] = graph.group_sizes[x];
      first_member_[x] = graph.group_members[x].front();
      unit_ = unit_ && size_[x] == 1;
    }
    positions_ = group_positions(graph);
    tier_of_.assign(groups_, 0);
    in_top_.assign(groups_, false);
    // The decision's tiers, as ranking cuts them.
    std::uint64_t v = 1;
    for (std::size_t s = 0; s < positions_.size();) {
      std::uint64_t reach = positions_[s].worst;
      std::size_t e = s + 1;
      while (e < positions_.size() && positions_[e].best <= reach) {
        reach = std::max(reach, positions_[e].worst);
        ++e;
      }
      Tier tier;
      std::uint64_t members = 0;
      for (std::size_t p = s; p < e; ++p) {
        tier.groups.push_back(positions_[p].group);
        tier_of_[positions_[p].group] = tiers_.size();
        members += positions_[p].size;
      }
      tier.to = v + members - 1;
      v += members;
      if (goal.kind == RankingGoal::Kind::Shortlist && tier.to <= goal.k) {
        for (const std::uint64_t x : tier.groups) in_top_[x] = true;
        top_members_ += members;
        next_tier_ = tiers_.size() + 1;
      }
      tiers_.push_back(std::move(tier));
      s = e;
    }
    cyclic0_ = r0_.status.kind == OrderStatus::Kind::Cyclic;
    u0_ = r0_.stats.unresolved_pairs + r0_.stats.conflicted_pairs + (cyclic0_ ? 1 : 0);
    const auto& rows = r0_.rows;
    has_top0_ = !rows.empty() && (rows.front().kind == RowKind::Resolved || rows.front().kind == RowKind::Tied);
    w_.assign(graph.at_or_below.words_per_row(), 0);
    toward_a_.assign(groups_, 0);
    toward_d_.assign(groups_, 0);
    toward_a_for_.assign(groups_, kMerged);
    toward_d_for_.assign(groups_, kMerged);
    if (goal.kind == RankingGoal::Kind::Shortlist) best_count_.assign(std::min(goal.k, n_) + 1, 0);
  }

  // The pairs a cross-check may ask about: inferred strict relations that pass the goal's
  // filter, in no particular order (the choice below is order-free).
  std::vector<Hypothesis> hypotheses() const {
    std::vector<Hypothesis> out;
    const auto above = [&](std::uint64_t x) { return g_.above_count[g_.group_of[x]]; };
    // Every walk below takes the pairs of one candidate after another, so the
    // strict partners of the current one are held as bits.
    std::vector<std::size_t> offset(n_ + 1, 0);
    for (const auto& [lo, hi] : g_.strict_pairs) {
      ++offset[lo + 1];
      ++offset[hi + 1];
    }
    for (std::uint64_t x = 0; x < n_; ++x) offset[x + 1] += offset[x];
    std::vector<std::uint64_t> partners(offset[n_]);
    {
      std::vector<std::size_t> next(offset.begin(), offset.end() - 1);
      for (const auto& [lo, hi] : g_.strict_pairs) {
        partners[next[lo]++] = hi;
        partners[next[hi]++] = lo;
      }
    }
    std::vector<std::uint64_t> partner_bits((n_ + 63) / 64, 0);
    std::uint64_t bits_of = kMerged;
    const auto strict = [&](std::uint64_t a, std::uint64_t b) {
      if (bits_of != a) {
        if (bits_of != kMerged) {
          for (std::size_t p = offset[bits_of]; p < offset[bits_of + 1]; ++p) partner_bits[partners[p] / 64] = 0;
        }
        for (std::size_t p = offset[a]; p < offset[a + 1]; ++p) {
          partner_bits[partners[p] / 64] |= std::uint64_t{1} << (partners[p] % 64);
        }
        bits_of = a;
      }
      return ((partner_bits[b / 64] >> (b % 64)) & 1U) != 0;
    };
    const auto consider = [&](std::uint64_t a, std::uint64_t b) {
      const std::uint64_t i = std::min(a, b);
      const std::uint64_t j = std::max(a, b);
      const std::uint64_t gi = g_.group_of[i];
      const std::uint64_t gj = g_.group_of[j];
      if (gi == gj) return;
      const bool i_above = g_.above.test(gi, gj);
      if (!i_above && !g_.above.test(gj, gi)) return;
      if (strict(a, b)) return;  // strict_pairs holds (i, j)
      out.push_back({i, j, i_above ? gi : gj, i_above ? gj : gi});
    };
    switch (goal_.kind) {
      case RankingGoal::Kind::PickOne:
        // Two candidates with nobody above are never ordered: each pair is
        // met once, from its upper candidate.
        for (std::uint64_t x = 0; x < n_; ++x) {
          if (above(x) != 0) continue;
          for (std::uint64_t y = 0; y < n_; ++y) {
            if (y != x) consider(x, y);
          }
        }
        break;
      case RankingGoal::Kind::Shortlist: {
        const std::uint64_t k = goal_.k;
        std::vector<bool> near(n_, false);
        for (std::uint64_t x = 0; x < n_; ++x) {
          const std::uint64_t a = above(x);
          near[x] = a <= k && a + g_.group_sizes[g_.group_of[x]] + 1 >= k;
        }
        for (std::uint64_t x = 0; x < n_; ++x) {
          if (!near[x]) continue;
          for (std::uint64_t y = 0; y < n_; ++y) {
            if (y != x && !(near[y] && y < x)) consider(x, y);
          }
        }
        break;
      }
      case RankingGoal::Kind::RankAll: {
        // An ordered pair's lower candidate has more candidates above it than
        // the upper one, so only counts 1 or 2 apart are looked at.
        std::vector<std::uint64_t> by_above(n_);
        for (std::uint64_t x = 0; x < n_; ++x) by_above[x] = x;
        std::sort(by_above.begin(), by_above.end(), [&](std::uint64_t p, std::uint64_t q) {
          return std::make_pair(above(p), p) < std::make_pair(above(q), q);
        });
        std::size_t from = 0;
        for (std::size_t p = 0; p < n_; ++p) {
          const std::uint64_t a = above(by_above[p]);
          while (from < n_ && above(by_above[from]) <= a) ++from;
          for (std::size_t q = from; q < n_ && above(by_above[q]) <= a + 2; ++q) consider(by_above[p], by_above[q]);
        }
        break;
      }
      case RankingGoal::Kind::Explore: break;
    }
    return out;
  }

  // Sets up W for the pair of groups; every other call reads it.
  void frame(std::uint64_t upper, std::uint64_t lower) {
    upper_ = upper;
    lower_ = lower;
    a_row_ = up_.row(lower);
    d_row_ = g_.at_or_below.row(upper);
    w_ready_ = false;
    c_a_ = g_.above_count[lower] + size_[lower];
    c_d_ = g_.below_count[upper] + size_[upper];
  }

  // W's bits and sums for the framed pair, built on first use.
  void need_w() const {
    if (w_ready_) return;
    w_ready_ = true;
    for (std::size_t w = 0; w < w_.size(); ++w) w_[w] = a_row_[w] & d_row_[w];
    c_w_ = weight(a_row_, d_row_);
    sq_w_ = c_w_;
    if (!unit_) {
      sq_w_ = 0;
      for_each_bit(w_, [&](std::uint64_t x) { sq_w_ += size_[x] * size_[x]; });
    }
  }

  int severity() {
    int level = 0;
    switch (goal_.kind) {
      case RankingGoal::Kind::PickOne:
        // The upper group is the decision's only top when it has one; the
        // reversal folds it into W, which is conflicted, so the top is gone
        // or another one.
        level = has_top0_ ? 2 : 0;
        break;
      case RankingGoal::Kind::Shortlist: level = shortlist_changes() ? 2 : 0; break;
      case RankingGoal::Kind::RankAll: level = rows_change() ? 2 : 0; break;
      case RankingGoal::Kind::Explore: break;
    }
    if (level != 0) return level;
    return cyclic0_ ? 0 : 1;  // the reversal's status is always "CYCLIC"
  }

  // An upper bound on added() for the pair of groups, without framing it:
  // the pairs W newly holds in one group, + 1 for the cycle.
  std::uint64_t added_bound(std::uint64_t upper, std::uint64_t lower) const {
    const Row a = up_.row(lower);
    const Row d = g_.at_or_below.row(upper);
    const std::uint64_t c_w = weight(a, d);
    std::uint64_t same_group = 0;
    if (!unit_) for_each_bit_of_both(a, d, [&](std::uint64_t x) { same_group += size_[x] * (size_[x] - 1) / 2; });
    const std::uint64_t bound = c_w * (c_w - 1) / 2 - same_group + 1;
    return bound - (bound > 0 && cyclic0_ ? 1 : 0);
  }

  // uncertainty(R1) - uncertainty(R0), or 0.
  std::uint64_t added(const SideCache* cache) const {
    need_w();
    std::uint64_t same_group = 0;
    if (!unit_) for_each_bit(w_, [&](std::uint64_t x) { same_group += size_[x] * (size_[x] - 1) / 2; });
    const std::uint64_t newly_conflicted = c_w_ * (c_w_ - 1) / 2 - same_group;
    // Incomparable group pairs of A x D become ordered (or one group, in W).
    // S counts them ordered (a in A, d in D), so a pair inside W twice.
    std::uint64_t s = 0;
    std::uint64_t comparable_w = 0;
    if (cache != nullptr && cache->upper_side) {
      for (const std::uint64_t a : g_.at_or_above[lower_]) s += size_[a] * cache->incomparable[a];
      for_each_bit(w_, [&](std::uint64_t q) { comparable_w += size_[q] * cache->beyond[q]; });
    } else if (cache != nullptr) {
      for_each_bit(d_row_, [&](std::uint64_t d) { s += size_[d] * cache->incomparable[d]; });
      for_each_bit(w_, [&](std::uint64_t p) { comparable_w += size_[p] * cache->beyond[p]; });
    } else {
      if (g_.at_or_above[lower_].size() <= count_of(d_row_)) {
        for (const std::uint64_t a : g_.at_or_above[lower_]) s += size_[a] * weight(g_.incomparable.row(a), d_row_);
      } else {
        for_each_bit(d_row_, [&](std::uint64_t d) { s += size_[d] * weight(g_.incomparable.row(d), a_row_); });
      }
      for_each_bit(w_, [&](std::uint64_t q) { comparable_w += size_[q] * (weight(up_.row(q), w_) - size_[q]); });
    }
    const std::uint64_t incomparable_w = (c_w_ * c_w_ - sq_w_) / 2 - comparable_w;
    const std::uint64_t resolved = s - incomparable_w;
    const std::uint64_t u1 = r0_.stats.unresolved_pairs - resolved + r0_.stats.conflicted_pairs + newly_conflicted + 1;
    return u1 > u0_ ? u1 - u0_ : 0;
  }

  void fill(SideCache& cache, bool upper_side, std::uint64_t group) const {
    cache.upper_side = upper_side;
    cache.group = group;
    const Row side = upper_side ? g_.at_or_below.row(group) : up_.row(group);
    cache.incomparable.assign(groups_, 0);
    cache.beyond.assign(groups_, 0);
    for (std::uint64_t x = 0; x < groups_; ++x) {
      cache.incomparable[x] = weight(g_.incomparable.row(x), side);
      const Row toward = upper_side ? up_.row(x) : g_.at_or_below.row(x);
      const bool inside = (side[x / 64] >> (x % 64)) & 1U;
      cache.beyond[x] = weight(toward, side) - (inside ? size_[x] : 0);
    }
  }

  // pick_one's severity follows from the decision's ranking alone.
  bool severity_needs_frame() const { return goal_.kind != RankingGoal::Kind::PickOne; }

 private:
  template <class F>
  static void for_each_bit(Row row, F&& f) {
    for (std::size_t w = 0; w < row.size(); ++w) {
      for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
        f(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
      }
    }
  }
  template <class F>
  static void for_each_bit_of_both(Row a, Row b, F&& f) {
    for (std::size_t w = 0; w < a.size(); ++w) {
      for (std::uint64_t bits = a[w] & b[w]; bits != 0; bits &= bits - 1) {
        f(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
      }
    }
  }
  static std::uint64_t count_of(Row row) {
    std::uint64_t total = 0;
    for (const std::uint64_t word : row) total += static_cast<std::uint64_t>(__builtin_popcountll(word));
    return total;
  }
  static bool has(Row row, std::uint64_t x) { return (row[x / 64] >> (x % 64)) & 1U; }

  // Candidates in the groups of a & b.
  std::uint64_t weight(Row a, Row b) const {
    std::uint64_t total = 0;
    if (unit_) {
      for (std::size_t w = 0; w < a.size(); ++w) total += static_cast<std::uint64_t>(__builtin_popcountll(a[w] & b[w]));
      return total;
    }
    for (std::size_t w = 0; w < a.size(); ++w) {
      for (std::uint64_t bits = a[w] & b[w]; bits != 0; bits &= bits - 1) {
        total += size_[w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits))];
      }
    }
    return total;
  }

  // The hypothetical position of a group outside W: a group below the upper
  // one gains above it the groups of A it was not ordered with, and a group
  // above the lower one gains below it those of D.
  Position position(std::uint64_t x) const {
    const std::uint64_t best = g_.above_count[x] + 1;
    const std::uint64_t worst = n_ - g_.below_count[x];
    Position p{best, worst, first_member_[x], x};
    // The sums depend on x and on one side only: remembered for the last
    // group seen on that side (hypotheses come sorted by their upper group).
    if (has(d_row_, x)) {
      if (toward_a_for_[x] != lower_) {
        toward_a_for_[x] = lower_;
        toward_a_[x] = weight(g_.incomparable.row(x), a_row_);
      }
      p.best += toward_a_[x];
    }
    if (has(a_row_, x)) {
      if (toward_d_for_[x] != upper_) {
        toward_d_for_[x] = upper_;
        toward_d_[x] = weight(g_.incomparable.row(x), d_row_);
      }
      p.worst -= toward_d_[x];
    }
    return p;
  }
  // W as one group; its first member is looked up only when asked for.
  Position merged(bool with_first = true) const {
    need_w();
    std::uint64_t first = kMerged;
    if (with_first) for_each_bit(w_, [&](std::uint64_t x) { first = std::min(first, first_member_[x]); });
    return {1 + c_a_ - c_w_, n_ - c_d_ + c_w_, first, kMerged};
  }
  bool in_w(std::uint64_t x) const { return has(a_row_, x) && has(d_row_, x); }

  // Whether row_signatures differ. A cut between the two groups' tiers is
  // straddled by W and lost; otherwise W lies in one tier, and only that
  // tier can be cut anew.
  bool rows_change() const {
    if (tier_of_[upper_] != tier_of_[lower_]) return true;
    std::vector<Position>& entries = entries_;
    entries.clear();
    for (const std::uint64_t x : tiers_[tier_of_[upper_]].groups) {
      if (!in_w(x)) entries.push_back(position(x));
    }
    entries.push_back(merged());
    std::sort(entries.begin(), entries.end());
    std::uint64_t reach = entries.front().worst;
    for (std::size_t e = 1; e < entries.size(); ++e) {
      if (entries[e].best > reach) return true;
      reach = std::max(reach, entries[e].worst);
    }
    return false;
  }

  // Whether members_within_top differ. The rows ending by k are the groups
  // before the decision's last cut by k (S0). When W straddles that cut it is
  // lost; when W lies before it, it stays and no later cut comes to lie by k.
  // When W lies after it, the cut stays, and a new one by k can only cut the
  // tier right after it, when the upper group lies there: only groups of
  // best <= k count, and they come first in the ranking's order.
  bool shortlist_changes() const {
    const std::uint64_t k = goal_.k;
    if (k == 0 || k >= n_) return false;  // no rows, or every row, on both sides
    if (in_top_[upper_]) return !in_top_[lower_];
    if (tier_of_[upper_] != next_tier_) return false;
    // Every entry holds a candidate at least, so past the first k - S0 + 1
    // in order the walk is beyond k: only those need sorting.
    const std::size_t needed = static_cast<std::size_t>(k - top_members_ + 1);
    std::vector<Position>& entries = entries_;
    entries.clear();
    // Groups come in the order of their decision's best, below which a
    // hypothetical best never falls: once more than `needed` entries lie
    // strictly before the best at hand, no later group is among the first
    // `needed`, and there are more than `needed` in any case.
    std::uint64_t current = 0;  // the best at hand
    std::uint64_t before = 0;   // entries of a best below `current`
    for (const GroupPosition& p : positions_) {
      if (p.best > k) break;  // a group's best only grows
      if (p.best > current) {
        for (std::uint64_t b = current; b < p.best; ++b) before += best_count_[b];
        current = p.best;
        if (before > needed) break;
      }
      if (tier_of_[p.group] != next_tier_ || in_w(p.group)) continue;
      const Position q = position(p.group);
      if (q.best <= k) {
        entries.push_back(q);
        ++best_count_[q.best];
      }
    }
    for (const Position& e : entries) best_count_[e.best] = 0;
    Position w = merged(false);
    if (w.best <= k) {
      w = merged();
      entries.push_back(w);
    }
    const bool more = entries.size() > needed;
    if (more) {
      std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(needed), entries.end());
      entries.resize(needed);
    }
    std::sort(entries.begin(), entries.end());
    std::uint64_t v = top_members_;
    std::uint64_t reach = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (e != 0 && entries[e].best > reach) return v <= k;  // a tier ends at v
      reach = e == 0 ? entries[e].worst : std::max(reach, entries[e].worst);
      v += entries[e].group == kMerged ? c_w_ : size_[entries[e].group];
    }
    // A tier ends where its reach does; should a later group join the last
    // one, its reach is past k already.
    return !more && !entries.empty() && reach <= k;
  }

  const PreferenceGraph& g_;
  RankingGoal goal_;
  std::uint64_t n_;
  std::uint64_t groups_;
  BitMatrix up_;  // (x, t): t at or above x
  Ranking r0_;  // without its conflicts
  std::vector<std::uint64_t> size_;
  std::vector<std::uint64_t> first_member_;
  bool unit_ = true;
  std::vector<GroupPosition> positions_;
  std::vector<Tier> tiers_;
  std::vector<std::uint64_t> tier_of_;
  std::vector<bool> in_top_;       // shortlist: group lies in a row ending by k
  std::uint64_t top_members_ = 0;  // candidates of those rows
  std::size_t next_tier_ = 0;      // the tier after them
  bool cyclic0_ = false;
  bool has_top0_ = false;
  std::uint64_t u0_ = 0;

  // The current pair of groups.
  std::uint64_t upper_ = 0;
  std::uint64_t lower_ = 0;
  Row a_row_;
  Row d_row_;
  mutable bool w_ready_ = false;
  mutable std::vector<std::uint64_t> w_;
  mutable std::vector<Position> entries_;  // scratch of rows_change and shortlist_changes
  mutable std::vector<std::uint64_t> best_count_;  // shortlist_changes: entries per best, zero between calls
  std::uint64_t c_a_ = 0;
  std::uint64_t c_d_ = 0;
  mutable std::uint64_t c_w_ = 0;
  mutable std::uint64_t sq_w_ = 0;
  // Per group x: weight of incomparable[x] & A for the lower group in
  // toward_a_for_[x], and of incomparable[x] & D for the upper one.
  mutable std::vector<std::uint64_t> toward_a_;
  mutable std::vector<std::uint64_t> toward_d_;
  mutable std::vector<std::uint64_t> toward_a_for_;
  mutable std::vector<std::uint64_t> toward_d_for_;
};

// A side shared by this many hypotheses gets its per-group sums computed once.
constexpr std::uint64_t kShareCache = 8;

void score_severity(Scorer& scorer, std::vector<Hypothesis>& all) {
  if (!scorer.severity_needs_frame()) {
    for (Hypothesis& h : all) h.severity = scorer.severity();
    return;
  }
  std::sort(all.begin(), all.end(), [](const Hypothesis& x, const Hypothesis& y) {
    return std::tie(x.upper, x.lower, x.i, x.j) < std::tie(y.upper, y.lower, y.i, y.j);
  });
  for (Hypothesis& h : all) {
    scorer.frame(h.upper, h.lower);
    h.severity = scorer.severity();
  }
}

// Added uncertainty, sharing the per-group sums of a side common to many
// hypotheses. With `prune`, only what can still reach the largest value is
// scored exactly: a hypothesis adds at most its newly conflicted pairs, + 1
// for the cycle (the pairs it orders only take away), so once one scores
// more than another's bound, that other can neither win nor tie; it keeps
// `added` 0 and `pruned` set.
void score_added(Scorer& scorer, std::vector<Hypothesis>& all, std::uint64_t groups, bool prune) {
  std::vector<std::uint64_t> by_upper(groups, 0);
  std::vector<std::uint64_t> by_lower(groups, 0);
  for (const Hypothesis& h : all) {
    ++by_upper[h.upper];
    ++by_lower[h.lower];
  }
  const auto side_of = [&](const Hypothesis& h) {
    if (by_upper[h.upper] >= kShareCache && by_upper[h.upper] >= by_lower[h.lower]) return std::pair{0, h.upper};
    if (by_lower[h.lower] >= kShareCache) return std::pair{1, h.lower};
    return std::pair{2, std::uint64_t{0}};
  };
  std::vector<std::pair<std::uint64_t, std::size_t>> order;  // (bound, index)
  order.reserve(all.size());
  for (std::size_t x = 0; x < all.size(); ++x) {
    order.emplace_back(prune ? scorer.added_bound(all[x].upper, all[x].lower) : 0, x);
  }
  // Largest bound first, taken from a heap: once the bound falls below the
  // best so far, the rest need no ordering.
  const auto later = [](const auto& p, const auto& q) { return p.first != q.first ? p.first < q.first : p.second > q.second; };
  std::make_heap(order.begin(), order.end(), later);
  std::map<std::pair<int, std::uint64_t>, SideCache> caches;
  std::optional<std::uint64_t> best;
  for (auto end = order.end(); end != order.begin(); --end) {
    std::pop_heap(order.begin(), end, later);
    const auto [bound, x] = *(end - 1);
    if (prune && best && bound < *best) {
      for (auto rest = order.begin(); rest != end; ++rest) all[rest->second].pruned = true;
      break;
    }
    Hypothesis& h = all[x];
    const auto side = side_of(h);
    const SideCache* used = nullptr;
    if (side.first != 2) {
      auto [at, fresh] = caches.try_emplace(side);
      if (fresh) scorer.fill(at->second, side.first == 0, side.second);
      used = &at->second;
    }
    scorer.frame(h.upper, h.lower);
    h.added = scorer.added(used);
    best = std::max(best.value_or(0), h.added);
  }
}

bool hypothesis_withdrawn(const RetirementSets& retirements) {
  const std::string id(kCrossCheckHypothesisId);
  return retirements.retired.contains(id) || retirements.undone.contains(id);
}

}  // namespace

namespace detail {

std::vector<ScoredReversal> score_reversals(const PreferenceGraph& graph, const RankingGoal& goal) {
  Scorer scorer(graph, goal);
  std::vector<Hypothesis> all = scorer.hypotheses();
  score_severity(scorer, all);
  std::vector<Hypothesis> kept;
  for (const Hypothesis& h : all) {
    if (h.severity != 0) kept.push_back(h);
  }
  score_added(scorer, kept, graph.group_count(), false);
  std::vector<ScoredReversal> out;
  for (const Hypothesis& h : all) {
    if (h.severity == 0) out.push_back({h.i, h.j, 0, 0});
  }
  for (const Hypothesis& h : kept) out.push_back({h.i, h.j, h.severity, h.added});
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace detail

std::optional<IndexPair> best_cross_check(const PreferenceGraph& graph, const RankingGoal& goal,
                                          const RetirementSets& retirements) {
  // A withdrawn hypothesis id is passed over or dropped in every rebuild:
  // each hypothetical ranking equals the decision's, and nothing qualifies.
  if (goal.kind == RankingGoal::Kind::Explore || hypothesis_withdrawn(retirements)) return std::nullopt;
  Scorer scorer(graph, goal);
  std::vector<Hypothesis> all = scorer.hypotheses();
  score_severity(scorer, all);
  int top_severity = 0;
  for (const Hypothesis& h : all) top_severity = std::max(top_severity, h.severity);
  if (top_severity == 0) return std::nullopt;
  std::erase_if(all, [&](const Hypothesis& h) { return h.severity != top_severity; });
  score_added(scorer, all, graph.group_count(), true);
  std::uint64_t top_added = 0;
  for (const Hypothesis& h : all) top_added = std::max(top_added, h.added);

  // Among the best on severity and added: most witness contexts, then the
  // lowest pair_hash, i, j.
  const bool any_context = std::any_of(graph.judgements.begin(), graph.judgements.end(),
                                       [](const JudgementEdge& e) { return e.context.has_value(); });
  std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> best;  // ~contexts, hash, i, j
  for (const Hypothesis& h : all) {
    if (h.pruned || h.added != top_added) continue;
    const std::uint64_t contexts = any_context ? witness_contexts(graph, h.i, h.j) : 0;
    const auto key = std::make_tuple(~contexts, pair_hash(graph.candidates[h.i], graph.candidates[h.j]), h.i, h.j);
    if (!best || key < *best) best = key;
  }
  return IndexPair{std::get<2>(*best), std::get<3>(*best)};
}

}  // namespace kestrabel::kernel
