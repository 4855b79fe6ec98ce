/*
 * Checks the fast choice of a cross-check question against a slow reference that reverses one
 * inferred pair at a time, rebuilds the graph and ranks it again. Random decisions supply the bulk
 * of the input, drawn from fixed seeds so that a failure can be repeated, and small fixtures add
 * shapes worth testing by hand. Each comparison covers the chosen pair and, where the hypothesis
 * id is not retired, the severity and added uncertainty of every scored pair. Events must pass the
 * active filter before the graph is built, on both sides, or the two would judge different graphs.
 */
#include "kestrabel/kernel/cross_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cross_check_internal.hpp"
#include "kernel_fixture.hpp"

namespace kestrabel::kernel {
namespace {

using namespace testing;  // NOLINT

// The reference: the cross-check's pair chosen literally, one rebuilt graph
// and one ranking per inferred pair, as the next question's rules describe.
// `ids` are the decision's active candidates, `events` all its events. With
// `scores`, every pair's severity and added uncertainty are kept too.
std::optional<IndexPair> literal_cross_check(const std::vector<std::string>& ids,
                                             const std::vector<PreferenceEvent>& events,
                                             const RetirementSets& retirements, const RankingGoal& goal,
                                             std::vector<detail::ScoredReversal>* scores = nullptr) {
  const std::vector<PreferenceEvent> kept = active_event_filter(events, std::set<std::string>(ids.begin(), ids.end()));
  auto built = build_graph(ids, kept, retirements);
  if (!built) return std::nullopt;
  const PreferenceGraph& g0 = built.value();
  const Ranking r0 = ranking(g0, goal);
  // A cyclic order weighs as one more uncertain pair on top of the unresolved and conflicted ones.
  const auto uncertainty = [](const Ranking& r) {
    return r.stats.unresolved_pairs + r.stats.conflicted_pairs + (r.status.kind == OrderStatus::Kind::Cyclic ? 1 : 0);
  };
  // Gives the first row's members only when that row is Resolved or Tied; an empty ranking or
  // another kind of first row counts as having no definite top.
  const auto top_of = [](const Ranking& r) -> std::optional<std::vector<std::string>> {
    if (r.rows.empty() || (r.rows[0].kind != RowKind::Resolved && r.rows[0].kind != RowKind::Tied)) {
      return std::nullopt;
    }
    return r.rows[0].members;
  };
  const auto above = [&](std::uint64_t x) { return g0.above_count[g0.group_of[x]]; };
  const auto size = [&](std::uint64_t x) { return g0.group_sizes[g0.group_of[x]]; };
  // Decides by goal which pairs are worth a rebuild, using only the original graph. PickOne wants
  // a side with nothing above it, RankAll wants the two sides at most 2 apart in above_count, and
  // Explore takes none.
  const auto passes = [&](std::uint64_t i, std::uint64_t j) {
    switch (goal.kind) {
      case RankingGoal::Kind::PickOne: return above(i) == 0 || above(j) == 0;
      case RankingGoal::Kind::Shortlist: {
        // Keeps candidates close to the cut. With k = 3 and a group of one, above = 0 fails
        // because 0 + 1 + 1 < 3, above = 1 to 3 passes, and above = 4 fails the first test.
        const auto near = [&](std::uint64_t x) { return above(x) <= goal.k && above(x) + size(x) + 1 >= goal.k; };
        return near(i) || near(j);
      }
      case RankingGoal::Kind::RankAll: {
        const std::uint64_t a = above(i);
        const std::uint64_t b = above(j);
        // The counts are unsigned, so the smaller is taken from the larger; a plain a - b would
        // wrap to a huge distance when b is larger.
        return (a > b ? a - b : b - a) <= 2;
      }
      case RankingGoal::Kind::Explore: return false;
    }
    return false;
  };
  using Score = std::tuple<int, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;
  // Tuples compare field by field from the left. The complement reverses unsigned order, so on
  // equal severity, added uncertainty and contexts the smaller hash wins, then the smaller i, then
  // the smaller j.
  std::optional<Score> best;  // severity, added, contexts, ~hash, ~i, ~j: larger wins
  const std::uint64_t n = g0.candidates.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const Relation rel = relation_at(g0, i, j);
      // Only a strict order that was inferred can be cross-checked; ties, unordered pairs and
      // directly judged pairs are passed over.
      if ((rel.word != RelationWord::Greater && rel.word != RelationWord::Less) || rel.kind != RelationKind::Inferred ||
          !passes(i, j)) {
        continue;
      }
      // The hypothetical answer prefers the candidate that the graph places lower, so it
      // contradicts the inferred order.
      const std::uint64_t lower = rel.word == RelationWord::Greater ? j : i;
      // A fresh copy for each pair keeps one hypothesis from leaking into the next rebuild.
      std::vector<PreferenceEvent> with = kept;
      with.push_back(PreferenceEvent{std::string(kCrossCheckHypothesisId), g0.candidates[i], g0.candidates[j],
                                     Outcome::preferred(g0.candidates[lower]), JudgementSource::User, std::nullopt,
                                     false, std::nullopt});
      auto g1 = build_graph(ids, with, retirements);
      // A pair whose graph cannot be built is dropped before scoring, so it adds no entry to
      // scores either.
      if (!g1) continue;
      const Ranking r1 = ranking(g1.value(), goal);
      // Severity is 2 when the part of the ranking the goal cares about changes, 1 when only the
      // overall status changes, and 0 when neither does.
      int severity = 0;
      switch (goal.kind) {
        case RankingGoal::Kind::Shortlist:
          severity = members_within_top(r1, goal.k) != members_within_top(r0, goal.k) ? 2 : 0;
          break;
        // A definite top must exist beforehand. If the reversal leaves no definite top, the empty
        // value differs from the old members and that counts as a change.
        case RankingGoal::Kind::PickOne: severity = top_of(r0) && top_of(r1) != top_of(r0) ? 2 : 0; break;
        case RankingGoal::Kind::RankAll: severity = row_signatures(r1) != row_signatures(r0) ? 2 : 0; break;
        case RankingGoal::Kind::Explore: break;
      }
      if (severity == 0) severity = r1.status == r0.status ? 0 : 1;
      const std::uint64_t u0 = uncertainty(r0);
      const std::uint64_t u1 = uncertainty(r1);
      // Recorded before the zero-severity exit, so harmless pairs are listed too. Their added
      // uncertainty is forced to 0: going from 3 to 5 gives 2 at severity 1 but 0 at severity 0.
      if (scores != nullptr) scores->push_back({i, j, severity, severity != 0 && u1 > u0 ? u1 - u0 : 0});
      if (severity == 0) continue;
      const Score score{severity, u1 > u0 ? u1 - u0 : 0, witness_contexts(g0, i, j),
                        ~pair_hash(g0.candidates[i], g0.candidates[j]), ~i, ~j};
      if (!best || score > *best) best = score;
    }
  }
  if (!best) return std::nullopt;
  // A second complement restores the plain indices, with the smaller one first as in the loops.
  return IndexPair{~std::get<4>(*best), ~std::get<5>(*best)};
}

// A random decision: candidates in a hidden order, some archived; answers
// from a consistent or a noisy judge (or several), with ties, skips, context
// snapshots, retired and undone answers, now and then a withdrawn event that
// bears the hypothesis id.
struct RandomDecision {
  // Lists the kept candidates only, while events may still name archived ones; that is why users
  // of this struct filter the events first.
  std::vector<std::string> active;
  std::vector<PreferenceEvent> events;
  RetirementSets retirements;
};

RandomDecision random_decision(std::mt19937_64& random, std::uint64_t min_n, std::uint64_t max_n) {
  // A bound of 0 yields 0 without drawing, since a remainder by zero is undefined.
  const auto below = [&](std::uint64_t bound) { return bound == 0 ? 0 : random() % bound; };
  RandomDecision d;
  const std::uint64_t n = min_n + below(max_n - min_n + 1);
  std::vector<std::string> all;
  for (std::uint64_t i = 0; i < n; ++i) all.push_back(numbered(below(2) == 0 ? "c" : "cand-", i));
  // Percentages: noise is 0 to 24 and ties 0 to 9, each with an extra chance of being exactly 0 so
  // that perfectly consistent judges are common.
  const std::uint64_t noise = below(3) == 0 ? 0 : below(25);
  const std::uint64_t ties = below(2) == 0 ? 0 : below(10);
  const std::uint64_t events = below(4 * n + 2);
  const Attribution judges[] = {by("ada"), by("bo"), by("model", {"s1", "s2"})};
  const bool several = below(2) == 0;
  for (std::uint64_t e = 0; e < events; ++e) {
    const std::uint64_t a = below(n);
    // Draws from one value fewer and steps over a, so the two always differ. With n = 4 and a = 1
    // the draws 0, 1, 2 become 0, 2, 3. This needs n of at least 2.
    std::uint64_t b = below(n - 1);
    if (b >= a) ++b;
    const std::uint64_t roll = below(100);
    // The hidden order is the index order. For a = 5 and b = 2 an honest answer picks b, the
    // smaller index, and a noisy one flips the choice to a. The 6 percent after the ties are
    // skips.
    Outcome outcome = roll < ties ? tie() : roll < ties + 6 ? skip() : pref(all[(a < b) != (below(100) < noise) ? a : b]);
    std::optional<Attribution> judge;
    if (several && below(3) != 0) judge = judges[below(3)];
    std::optional<std::string> context;
    if (below(5) == 0) context = numbered("snap-", below(3));
    d.events.push_back(ev(numbered("ev-", e), all[a], all[b], std::move(outcome), judge, JudgementSource::User, context));
    const std::uint64_t withdraw = below(100);
    // About 8 in 100 events are retired and half of those are undone as well, so an undone id is
    // also in the retired set.
    if (withdraw < 8) {
      d.retirements.retired.insert(d.events.back().id);
      if (withdraw < 4) d.retirements.undone.insert(d.events.back().id);
    }
  }
  // The rare event bearing the hypothesis id is always retired, which sends the case through the
  // path where no pair may be chosen.
  if (below(40) == 0 && n >= 2) {
    d.events.push_back(ev(std::string(kCrossCheckHypothesisId), all[0], all[1], pref(all[1])));
    d.retirements.retired.insert(std::string(kCrossCheckHypothesisId));
    if (below(2) == 0) d.retirements.undone.insert(std::string(kCrossCheckHypothesisId));
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    if (below(8) != 0) d.active.push_back(all[i]);  // the rest are archived
  }
  return d;
}

std::uint64_t cases_from_environment(std::uint64_t fallback) {
  const char* value = std::getenv("KESTRABEL_CROSS_CHECK_CASES");
  return value == nullptr ? fallback : std::strtoull(value, nullptr, 10);
}

// The fast scoring on the decision's graph chooses exactly the pair (or
// none) that rebuilding the graph per pair chooses, for every goal and every
// shortlist size from 0 to past the number of candidates.
void compare_on_random_decisions(std::uint64_t seed, std::uint64_t cases, std::uint64_t min_n, std::uint64_t max_n) {
  std::mt19937_64 random(seed);
  std::uint64_t chosen = 0;
  std::uint64_t none = 0;
  for (std::uint64_t c = 0; c < cases; ++c) {
    const RandomDecision d = random_decision(random, min_n, max_n);
    const std::vector<PreferenceEvent> kept =
        active_event_filter(d.events, std::set<std::string>(d.active.begin(), d.active.end()));
    auto g0 = build_graph(d.active, kept, d.retirements);
    // A decision whose graph cannot be built is skipped and counts towards neither total.
    if (!g0) continue;
    std::vector<RankingGoal> goals{RankingGoal::pick_one(), RankingGoal::rank_all()};
    const std::uint64_t n = d.active.size();
    // The remainder by n + 2 gives sizes 0 to n + 1, and stays valid when no candidate is active.
    goals.push_back(RankingGoal::shortlist(random() % (n + 2)));
    goals.push_back(RankingGoal::shortlist(random() % (n + 2)));
    for (const RankingGoal& goal : goals) {
      std::vector<detail::ScoredReversal> scores;
      const auto expected = literal_cross_check(d.active, d.events, d.retirements, goal, &scores);
      const auto fast = best_cross_check(g0.value(), goal, d.retirements);
      ASSERT_EQ(fast, expected) << "seed " << seed << " case " << c << " goal " << name(goal.kind) << " k " << goal.k;
      // score_reversals is not given the retirements, so its scores match the reference only while
      // the hypothesis id is not retired. Once it is, the reference's added events no longer
      // count.
      if (!d.retirements.retired.contains(std::string(kCrossCheckHypothesisId))) {
        ASSERT_EQ(detail::score_reversals(g0.value(), goal), scores)
            << "seed " << seed << " case " << c << " goal " << name(goal.kind) << " k " << goal.k;
      }
      // Counts goals, not decisions: each decision adds up to four. With 3000 cases, more than 750
      // comparisons must find a pair and more than 375 must find none.
      ++(expected ? chosen : none);
    }
  }
  // Both outcomes occur often enough for the comparison to mean something.
  EXPECT_GT(chosen, cases / 4);
  EXPECT_GT(none, cases / 8);
}

TEST(CrossCheck, FastScoringChoosesTheLiteralPairOnSmallDecisions) {
  compare_on_random_decisions(11, cases_from_environment(3000), 2, 10);
}

// Larger decisions, where sides shared by many pairs get their sums cached
// and groups hold several candidates.
TEST(CrossCheck, FastScoringChoosesTheLiteralPairOnLargerDecisions) {
  // A twentieth of the cases, 150 by default, because the reference rebuilds and ranks a graph for
  // each pair that passes its filter.
  compare_on_random_decisions(12, cases_from_environment(3000) / 20, 14, 30);
}

// Small fixtures where W holds incomparable groups (a diamond, and one of
// groups of two) and where the shortlist's cut lies inside W.
TEST(CrossCheck, ScoresMatchRebuiltGraphsOnFixtures) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<PreferenceEvent> events;
  };
  // In the first fixture a beats b and c, which both beat d, leaving b and c unordered. The second
  // has the same shape, with the tied pairs a,b and e,f at its ends.
  const std::vector<Case> cases{
      {{"a", "b", "c", "d"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "a", "c", pref("a")), ev("e3", "b", "d", pref("b")),
        ev("e4", "c", "d", pref("c"))}},
      {{"a", "b", "c", "d", "e", "f"},
       {ev("e1", "a", "b", tie()), ev("e2", "b", "c", pref("b")), ev("e3", "b", "d", pref("b")),
        ev("e4", "c", "e", pref("c")), ev("e5", "d", "e", pref("d")), ev("e6", "e", "f", tie())}},
  };
  for (const Case& c : cases) {
    const auto graph = graph_of(c.ids, c.events);
    for (const RankingGoal& goal : {RankingGoal::pick_one(), RankingGoal::rank_all(), RankingGoal::shortlist(1),
                                    RankingGoal::shortlist(2), RankingGoal::shortlist(3)}) {
      std::vector<detail::ScoredReversal> scores;
      const auto expected = literal_cross_check(c.ids, c.events, {}, goal, &scores);
      EXPECT_EQ(best_cross_check(graph, goal, {}), expected) << name(goal.kind) << goal.k;
      EXPECT_EQ(detail::score_reversals(graph, goal), scores) << name(goal.kind) << goal.k;
    }
  }
}

TEST(CrossCheck, ExploreAndAWithdrawnHypothesisIdChooseNothing) {
  const std::vector<std::string> ids{"a", "b", "c"};
  const std::vector<PreferenceEvent> events{ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))};
  const auto graph = graph_of(ids, events);
  // With a over b over c the only inferred pair is a and c, at indices 0 and 2, so the choice is
  // forced.
  EXPECT_EQ(best_cross_check(graph, RankingGoal::rank_all(), {}), (IndexPair{0, 2}));
  EXPECT_EQ(best_cross_check(graph, RankingGoal::explore(), {}), std::nullopt);
  EXPECT_EQ(best_cross_check(graph, RankingGoal::rank_all(), retire({std::string(kCrossCheckHypothesisId)})),
            std::nullopt);
  EXPECT_EQ(literal_cross_check(ids, events, retire({std::string(kCrossCheckHypothesisId)}), RankingGoal::rank_all()),
            std::nullopt);
}

}  // namespace
}  // namespace kestrabel::kernel
