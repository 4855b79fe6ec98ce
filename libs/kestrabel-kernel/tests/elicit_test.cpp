/*
 * Tests the choice of the next question to ask, from the pair hash and the pair counts it rests on
 * up to the full ordered list of questions. A hand-written table fixes the rules one by one,
 * conflicts of the asking party first and then the goal's own questions. The random tests compare
 * the result with a naive version that scores the eligible group pairs, sorts them and takes the
 * first few, on graphs from two candidates to 1500. That naive version takes its counting function
 * as a parameter, so the slow count verifies intersection_count on small graphs and
 * intersection_count then serves on the large ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "elicit_internal.hpp"
#include "kernel_fixture.hpp"

namespace kestrabel::kernel {
namespace {

using namespace testing;

// The separators matter because without them the ids "ab","c" and "a","bc" would feed the same
// bytes and collide.
TEST(PairHash, Fnv1aOverBothIdsWithSeparators) {
  struct Case {
    const char* lo;
    const char* hi;
    std::uint64_t expected;
  };
  // These values also explain expectations further down: in ascending order they run b-c
  // (0x017f...), a-c (0xd2af...), a-b (0xd2b3...), which is the order of the questions where only
  // the hash decides.
  const Case cases[] = {
      {"a", "b", 0xd2b371819297f98aULL},
      {"a", "c", 0xd2af7181929410b3ULL},
      {"b", "c", 0x017f71999fe120b8ULL},
      {"", "", 0x0a99c907b6f64763ULL},
      {"cand-1", "cand-2", 0x1cca987d0bc74af4ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pair_hash(c.lo, c.hi), c.expected) << c.lo << " " << c.hi;
  }
}

// Many states fed side by side: each the FNV-1a state after its text and
// 0xFF, whatever the number of lanes and the bytes, in place or not.
TEST(PairHash, StatesFedSideBySideMatchOneAtATime) {
  std::mt19937_64 rng(5);
  // Lane counts lie on and to either side of 8, 32 and 128, where code that works in blocks of
  // such sizes has to switch to handling leftovers; 0 covers the empty call.
  for (const std::uint64_t lanes : {0ULL, 1ULL, 7ULL, 8ULL, 9ULL, 31ULL, 32ULL, 33ULL, 127ULL, 128ULL, 129ULL, 200ULL,
                                    256ULL}) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{36}, std::size_t{57}}) {
      std::string text(length, '\0');
      // Any byte value may occur, zero bytes and bytes above 0x7F included, so neither C-string
      // handling nor signed bytes go unnoticed.
      for (char& ch : text) ch = static_cast<char>(rng());
      std::vector<std::uint64_t> from(lanes);
      for (std::uint64_t& x : from) x = rng();
      std::vector<std::uint64_t> expected(lanes);
      // The starting value is the largest possible, so with no lanes at all the functions are
      // expected to return all ones.
      std::uint64_t least = ~std::uint64_t{0};
      for (std::uint64_t l = 0; l < lanes; ++l) {
        std::uint64_t h = from[l];
        // The cast to unsigned char is needed where char is signed: 0xFF would otherwise widen to
        // a word of all ones and flip the upper 56 bits too. The product wraps modulo 2^64, as
        // FNV-1a intends.
        for (const char ch : text + '\xff') h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ULL;
        expected[l] = h;
        least = std::min(least, h);
      }
      std::vector<std::uint64_t> out(lanes);
      // The return value is the smallest of the output states, checked alongside the states
      // themselves.
      EXPECT_EQ(detail::feed_states_portable(from.data(), out.data(), lanes, text), least);
      EXPECT_EQ(out, expected) << "portable, lanes " << lanes << " length " << length;
#if defined(__x86_64__) && defined(__GNUC__)
      // The surrounding condition only says that the AVX2 code was compiled; the processor running
      // the test may still lack it, so that is asked at run time.
      if (__builtin_cpu_supports("avx2")) {
        // Cleared so that correct values left by the previous call cannot hide a call that writes
        // nothing.
        out.assign(lanes, 0);
        EXPECT_EQ(detail::feed_states_avx2(from.data(), out.data(), lanes, text), least);
        EXPECT_EQ(out, expected) << "AVX2, lanes " << lanes << " length " << length;
      }
#endif
      out.assign(lanes, 0);
      EXPECT_EQ(detail::feed_states(from.data(), out.data(), lanes, text), least);
      EXPECT_EQ(out, expected) << "lanes " << lanes << " length " << length;
      // The in-place call must come last, since it overwrites the input states that the calls
      // before it read.
      EXPECT_EQ(detail::feed_states(from.data(), from.data(), lanes, text), least);
      EXPECT_EQ(from, expected) << "in place, lanes " << lanes << " length " << length;
    }
  }
}

TEST(IntersectionCount, CountsGroupPairsThatWouldBecomeOrdered) {
  // a > b; c and d never compared. Groups are numbered b=0, a=1, c=2, d=3.
  const PreferenceGraph g = graph_of({"a", "b", "c", "d"}, {ev("e1", "a", "b", pref("a"))});
  // Cases name candidates by id, so they do not depend on how the groups happen to be numbered.
  const auto group = [&](const char* id) { return g.group_of[g.index_of.at(id)]; };
  struct Case {
    const char* g;
    const char* h;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"a", "c", 1},  // only (a, c)
      {"c", "a", 2},  // (c, a) and (c, b)
      {"b", "c", 2},  // (b, c) and (a, c)
      {"c", "d", 1},
      {"a", "b", 0},  // already ordered
  };
  // The direction matters: placing a above c orders one new pair, while placing c above a orders
  // two, because b below a follows along.
  for (const Case& c : cases) {
    EXPECT_EQ(intersection_count(g, group(c.g), group(c.h)), c.expected) << c.g << " " << c.h;
  }
}

TEST(Elicit, Cases) {
  const auto X = by("X");
  const auto Y = by("Y");
  const OptionalParty party_x = Party{"X", {}};
  const OptionalParty party_y = Party{"Y", {}};
  const RankingGoal pick = RankingGoal::pick_one();
  const RankingGoal all = RankingGoal::rank_all();
  const RankingGoal explore = RankingGoal::explore();
  const auto top = [](std::uint64_t k) { return RankingGoal::shortlist(k); };
  // The loop runs through a, b and c only. Where d is among the ids it has no judgement, so it
  // stays unordered against the group formed by the loop.
  const std::vector<PreferenceEvent> cycle_x_and_d = {
      ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), X), ev("e3", "c", "a", pref("c"), X)};
  // Each pair of the a, b, c loop is answered twice and each pair of the d, e, f loop once. The
  // expected question for X is therefore d-e: a pair answered again is not put a third time.
  const std::vector<PreferenceEvent> two_cycles = {
      ev("e1", "a", "b", pref("a"), X), ev("e2", "a", "b", pref("a"), X), ev("e3", "b", "c", pref("b"), X),
      ev("e4", "b", "c", pref("b"), X), ev("e5", "c", "a", pref("c"), X), ev("e6", "c", "a", pref("c"), X),
      ev("e7", "d", "e", pref("d"), X), ev("e8", "e", "f", pref("e"), X), ev("e9", "f", "d", pref("f"), X)};
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<PreferenceEvent> events;
    RankingGoal goal;
    std::uint64_t count;
    OptionalParty party;
    const char* expected;
  };
  // Each question prints as lo-hi, reason and gain, joined by "|", and an empty string means none.
  // For "most below first", a and c have one candidate below each, so a-c sums to 2 and leads; a-e
  // and c-e sum to 1 and go by index. The gain of a-e is 1 although e above a would order two
  // pairs, because the smaller direction is reported.
  const std::vector<Case> cases = {
      {"one candidate", {"a"}, {}, all, 3, std::nullopt, ""},
      {"count zero", {"a", "b"}, {}, all, 0, std::nullopt, ""},
      {"total order: pick_one", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))},
       pick, 3, std::nullopt, ""},
      {"total order: shortlist", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))},
       top(1), 3, std::nullopt, ""},
      {"total order: rank_all", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))},
       all, 3, std::nullopt, ""},
      {"total order: explore", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))},
       explore, 3, std::nullopt, ""},
      {"explore never resolves conflicts", {"a", "b", "c", "d"}, cycle_x_and_d, explore, 5, party_x,
       "a-d UNEXPLORED 1"},
      {"own conflict first, then the goal", {"a", "b", "c", "d"}, cycle_x_and_d, all, 5, party_x,
       "a-b RESOLVE_CONFLICT 0|a-c RESOLVE_CONFLICT 0|b-c RESOLVE_CONFLICT 0|a-d MAXIMIZE_INFERENCE 1"},
      {"own conflict with count 1", {"a", "b", "c", "d"}, cycle_x_and_d, all, 1, party_x, "a-b RESOLVE_CONFLICT 0"},
      {"another party is not asked about it", {"a", "b", "c", "d"}, cycle_x_and_d, all, 5, party_y,
       "a-d MAXIMIZE_INFERENCE 1"},
      {"the absent party is a party of its own", {"a", "b", "c", "d"}, cycle_x_and_d, all, 5, std::nullopt,
       "a-d MAXIMIZE_INFERENCE 1"},
      {"single top group: only conflict questions", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), X), ev("e3", "c", "a", pref("c"), X),
        ev("e4", "a", "d", pref("a"), X)},
       pick, 5, party_x, "a-b RESOLVE_CONFLICT 0|a-c RESOLVE_CONFLICT 0|b-c RESOLVE_CONFLICT 0"},
      {"preferences before ties in a conflict", {"a", "b", "c"},
       {ev("e1", "a", "b", tie(), X), ev("e2", "b", "c", tie(), X), ev("e3", "c", "a", pref("a"), X)}, all, 1, party_x,
       "a-c RESOLVE_CONFLICT 0"},
      {"re-answered pairs: the next conflict", {"a", "b", "c", "d", "e", "f"}, two_cycles, all, 1, party_x,
       "d-e RESOLVE_CONFLICT 0"},
      {"re-answered pairs: nothing to resolve", {"a", "b", "c", "d", "e", "f"}, two_cycles, all, 1, party_y,
       "a-d MAXIMIZE_INFERENCE 1"},
      {"skipped conflict pair is not asked", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), X), ev("e3", "c", "a", pref("c"), X),
        ev("e4", "a", "b", skip(), Y)},
       all, 5, party_x, "a-c RESOLVE_CONFLICT 0|b-c RESOLVE_CONFLICT 0"},
      {"shortlist k = 0 asks nothing", {"a", "b", "c"}, {}, top(0), 3, std::nullopt, ""},
      {"shortlist k >= n maximizes", {"a", "b", "c"}, {}, top(3), 3, std::nullopt,
       "b-c MAXIMIZE_INFERENCE 1|a-c MAXIMIZE_INFERENCE 1|a-b MAXIMIZE_INFERENCE 1"},
      {"rank_all breaks ties by pair hash", {"a", "b", "c"}, {}, all, 2, std::nullopt,
       "b-c MAXIMIZE_INFERENCE 1|a-c MAXIMIZE_INFERENCE 1"},
      {"shortlist frontier by hash", {"a", "b", "c"}, {}, top(1), 3, std::nullopt,
       "b-c SHORTLIST_BOUNDARY 1|a-c SHORTLIST_BOUNDARY 1|a-b SHORTLIST_BOUNDARY 1"},
      {"shortlist frontier of a diamond", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "a", "c", pref("a")), ev("e3", "b", "d", pref("b")),
        ev("e4", "c", "d", pref("c"))},
       top(2), 3, std::nullopt, "b-c SHORTLIST_BOUNDARY 1"},
      {"pick_one: most below first", {"a", "b", "c", "d", "e"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "c", "d", pref("c"))}, pick, 5, std::nullopt,
       "a-c NARROW_TOP 2|a-e NARROW_TOP 1|c-e NARROW_TOP 1"},
      {"explore: least seen first, then lo, hi", {"a", "b", "c", "d"}, {ev("e1", "a", "b", pref("a"))}, explore, 9,
       std::nullopt, "c-d UNEXPLORED 1|a-c UNEXPLORED 1|a-d UNEXPLORED 1|b-c UNEXPLORED 1|b-d UNEXPLORED 1"},
      {"skipped group pairs come last", {"a", "b", "c"}, {ev("e1", "a", "b", skip())}, explore, 3, std::nullopt,
       "a-c UNEXPLORED 1|b-c UNEXPLORED 1|a-b UNEXPLORED 1"},
      {"representative avoids a skipped member pair", {"a", "b", "c"},
       {ev("e1", "a", "b", tie()), ev("e2", "a", "c", skip())}, explore, 3, std::nullopt, "b-c UNEXPLORED 1"},
      {"all member pairs skipped: the smallest", {"a", "b", "c"},
       {ev("e1", "a", "b", tie()), ev("e2", "a", "c", skip()), ev("e3", "c", "b", skip())}, explore, 3, std::nullopt,
       "a-c UNEXPLORED 1"},
  };
  for (const Case& c : cases) {
    const PreferenceGraph g = graph_of(c.ids, c.events);
    // Comparing the text checks the number of questions, their order, the reason and the gain all
    // at once.
    EXPECT_EQ(text(elicit(g, c.goal, c.count, c.party)), c.expected) << c.name;
  }
}

// A direct reading of the goal steps: every pair of groups scored with naive
// loops, fully sorted, the first `count` taken.
struct Scored {
  // Compared item by item from the left, the smaller key coming first. Each goal ends its key with
  // lo and hi, and no two group pairs share a member pair, so no two keys are equal.
  std::vector<std::uint64_t> key;
  // lo and hi are candidate indices with lo below hi, while g and h are the numbers of the groups
  // they stand for.
  std::uint64_t lo;
  std::uint64_t hi;
  std::uint64_t g;
  std::uint64_t h;
};

// Counts the group pairs that would become ordered if a were placed above b. The upper side is a
// and whatever is above it, the lower side b and whatever is below it; pairs already ordered or
// identical add nothing. With x above y and z apart, placing z above x gives 2: z over x and z
// over y.
std::uint64_t naive_intersection(const PreferenceGraph& g, std::uint64_t a, std::uint64_t b) {
  std::uint64_t total = 0;
  for (std::uint64_t s = 0; s < g.group_count(); ++s) {
    if (s != a && !g.above.test(s, a)) continue;
    for (std::uint64_t t = 0; t < g.group_count(); ++t) {
      if (t != b && !g.above.test(b, t)) continue;
      if (s != t && !g.above.test(s, t) && !g.above.test(t, s)) ++total;
    }
  }
  return total;
}

using Intersection = std::uint64_t (*)(const PreferenceGraph&, std::uint64_t, std::uint64_t);

// The table of keys below is the specification in short: each goal collects its group pairs into
// scored, and one sort at the end puts them in order. The conflict step is not part of it, so
// callers must compare it with a result that holds no conflict questions.
std::vector<NextQuestion> naive_goal_questions(const PreferenceGraph& g, const RankingGoal& goal, std::uint64_t count,
                                               Intersection ic = naive_intersection) {
  const std::uint64_t n = g.candidates.size();
  const std::uint64_t groups = g.group_count();
  const auto incomparable = [&](std::uint64_t a, std::uint64_t b) {
    return a != b && !g.above.test(a, b) && !g.above.test(b, a);
  };
  // Picks the member pair that speaks for two groups: one not skipped if there is one, then the
  // smallest lo, then the smallest hi. For groups a,b and c with a-c skipped, (false, 1, 2) beats
  // (true, 0, 2), giving b-c. The starting value loses to any real pair.
  const auto rep = [&](std::uint64_t a, std::uint64_t b) {
    std::tuple<bool, std::uint64_t, std::uint64_t> best{true, ~0ULL, ~0ULL};
    for (const auto x : g.group_members[a])
      for (const auto y : g.group_members[b]) {
        const auto lo = std::min(x, y), hi = std::max(x, y);
        best = std::min(best, std::tuple{g.skipped_pairs.contains(lo, hi), lo, hi});
      }
    return best;
  };
  // The smaller of the two directions is what a preference brings at the least, whichever side
  // wins it; spread is the larger one.
  const auto gain = [&](std::uint64_t a, std::uint64_t b) { return std::min(ic(g, a, b), ic(g, b, a)); };
  const auto spread = [&](std::uint64_t a, std::uint64_t b) { return std::max(ic(g, a, b), ic(g, b, a)); };
  const auto seen = [&](std::uint64_t lo, std::uint64_t hi) {
    return g.direct_comparisons[lo] + g.direct_comparisons[hi];
  };
  const auto hash = [&](std::uint64_t lo, std::uint64_t hi) { return pair_hash(g.candidates[lo], g.candidates[hi]); };
  std::vector<Scored> scored;
  QuestionReason reason = QuestionReason::MaximizeInference;
  // A null argument admits every unordered pair of groups. Otherwise at least one of the two
  // groups must be marked in the vector.
  const auto maximize = [&](const std::vector<bool>* touching) {
    for (std::uint64_t a = 0; a < groups; ++a)
      for (std::uint64_t b = a + 1; b < groups; ++b) {
        if (!incomparable(a, b) || (touching && !(*touching)[a] && !(*touching)[b])) continue;
        const auto [s, lo, hi] = rep(a, b);
        // Complemented items sort the largest first. The order is thus unskipped pairs, larger
        // gain, fewer direct comparisons, larger spread, then the hash and the indices.
        scored.push_back(
            {{s, ~gain(a, b), seen(lo, hi), ~spread(a, b), hash(lo, hi), lo, hi}, lo, hi, a, b});
      }
  };
  switch (goal.kind) {
    case RankingGoal::Kind::Explore:
      reason = QuestionReason::Unexplored;
      for (std::uint64_t a = 0; a < groups; ++a)
        for (std::uint64_t b = a + 1; b < groups; ++b) {
          if (!incomparable(a, b)) continue;
          const auto [s, lo, hi] = rep(a, b);
          // Unlike in maximize, the number of direct comparisons comes before the gain and no hash
          // takes part, so pairs of candidates nobody has judged lead and remaining draws go by
          // index.
          scored.push_back({{s, seen(lo, hi), ~gain(a, b), lo, hi}, lo, hi, a, b});
        }
      break;
    case RankingGoal::Kind::PickOne: {
      reason = QuestionReason::NarrowTop;
      std::vector<std::uint64_t> t;
      for (std::uint64_t a = 0; a < groups; ++a)
        if (g.above_count[a] == 0) t.push_back(a);
      // No check for unordered pairs is needed: neither group has anything above it, so neither
      // can be above the other.
      for (std::size_t i = 0; i < t.size(); ++i)
        for (std::size_t j = i + 1; j < t.size(); ++j) {
          const auto [s, lo, hi] = rep(t[i], t[j]);
          // The complement puts the pair with the most candidates below it first; a skipped pair
          // still comes after all the others.
          scored.push_back({{s, ~(g.below_count[t[i]] + g.below_count[t[j]]), lo, hi}, lo, hi, t[i], t[j]});
        }
      break;
    }
    case RankingGoal::Kind::RankAll: maximize(nullptr); break;
    case RankingGoal::Kind::Shortlist: {
      const std::uint64_t k = goal.k;
      // With k = 0 nothing is to be listed, so there is no cut to settle. With k at or past n
      // everyone is listed, and only the order as a whole is left to ask about.
      if (k == 0) break;
      if (k >= n) {
        maximize(nullptr);
        break;
      }
      reason = QuestionReason::ShortlistBoundary;
      std::vector<std::uint64_t> b_list;
      std::vector<bool> in_b(groups, false);
      for (const auto& p : group_positions(g))
        if (p.best <= k && k < p.worst) {
          b_list.push_back(p.group);
          in_b[p.group] = true;
        }
      std::vector<std::uint64_t> f;
      for (const auto a : b_list) {
        bool ok = true;
        // Drops a group while something above it may itself still land past the cut. In the
        // diamond with k = 2, a has 3 candidates below it, and 4 - 3 = 1 is not above 2, so b and
        // c both stay.
        for (std::uint64_t t = 0; t < groups; ++t)
          if (g.above.test(t, a) && n - g.below_count[t] > k) ok = false;
        if (ok) f.push_back(a);
      }
      for (std::size_t i = 0; i < f.size(); ++i)
        for (std::size_t j = i + 1; j < f.size(); ++j) {
          if (!incomparable(f[i], f[j])) continue;
          const auto [s, lo, hi] = rep(f[i], f[j]);
          const auto b1 = g.below_count[f[i]], b2 = g.below_count[f[j]];
          // Nothing is complemented here: the fewest candidates below come first, then the most
          // even split between the two groups, then the hash.
          scored.push_back({{s, b1 + b2, b1 > b2 ? b1 - b2 : b2 - b1, hash(lo, hi), lo, hi}, lo, hi, f[i], f[j]});
        }
      // If the narrowed list offers no unordered pair, the search widens to pairs with at least
      // one group at the cut. The reason stays ShortlistBoundary.
      if (scored.empty() && !b_list.empty()) maximize(&in_b);
      break;
    }
  }
  // std::sort is not stable, but with no two keys equal the result is still fully determined.
  std::sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) { return x.key < y.key; });
  std::vector<NextQuestion> out;
  for (std::size_t i = 0; i < scored.size() && i < count; ++i) {
    out.push_back({g.candidates[scored[i].lo], g.candidates[scored[i].hi], reason, gain(scored[i].g, scored[i].h)});
  }
  return out;
}

TEST(Elicit, GoalStepsMatchANaiveFullSortOnRandomGraphs) {
  std::mt19937_64 rng(7);
  // This party has made no judgement in the events, so elicit has no conflict of its own to put
  // first and goes straight to the goal.
  const OptionalParty nobody = Party{"nobody", {}};
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t n = 2 + rng() % 13;
    std::vector<std::string> ids;
    for (std::uint64_t i = 0; i < n; ++i) ids.push_back(numbered("k", 10 + i));
    std::vector<PreferenceEvent> events;
    const std::uint64_t m = rng() % (2 * n);
    for (std::uint64_t e = 0; e < m; ++e) {
      const auto a = rng() % n;
      // An offset of 1 to n - 1 taken modulo n reaches every candidate but a itself: for n = 5 and
      // a = 3 the offsets 1 to 4 give 4, 0, 1, 2.
      const auto b = (a + 1 + rng() % (n - 1)) % n;
      const auto roll = rng() % 16;
      // The smaller index normally wins. Out of 16 rolls one reverses that, one is a tie and three
      // are skips, so loops, merged groups and skipped pairs turn up without swamping the order.
      Outcome o = pref(ids[std::min(a, b)]);
      if (roll == 0) o = pref(ids[std::max(a, b)]);
      if (roll == 1) o = tie();
      if (roll >= 2 && roll <= 4) o = skip();
      events.push_back(ev(numbered("e", e), ids[a], ids[b], o, rng() % 2 ? by("X") : by("Y")));
    }
    const PreferenceGraph g = graph_of(ids, events);
    std::vector<RankingGoal> goals = {RankingGoal::pick_one(), RankingGoal::rank_all(), RankingGoal::explore()};
    // Sizes from 0 to n + 1 take the shortlist through each of its branches: nothing to ask, a cut
    // inside the order, and everything listed.
    for (std::uint64_t k = 0; k <= n + 1; ++k) goals.push_back(RankingGoal::shortlist(k));
    for (const RankingGoal& goal : goals) {
      // At most 14 candidates make 91 pairs, so a count of 1000 compares the complete list, while
      // the small counts check that stopping early picks the same first questions.
      for (const std::uint64_t count : {1ULL, 2ULL, 5ULL, 1000ULL}) {
        ASSERT_EQ(text(elicit(g, goal, count, nobody)), text(naive_goal_questions(g, goal, count)))
            << "round " << round << " goal " << name(goal.kind) << " " << goal.k << " count " << count;
      }
    }
  }
}

// Graphs of more than 64 groups, so that rows span several words; the
// reference counts with intersection_count, which the test above checks
// against the naive count.
TEST(Elicit, GoalStepsMatchOnGraphsWiderThanOneWord) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 8; ++round) {
    // Between 65 and 134 candidates.
    const std::uint64_t n = 65 + rng() % 70;
    std::vector<std::string> ids;
    for (std::uint64_t i = 0; i < n; ++i) ids.push_back(numbered("w", 1000 + i));
    std::vector<PreferenceEvent> events;
    // The rounds cycle through 0, n/2, n and 3n/2 answers. Multiplying before halving keeps the
    // odd steps from being rounded away.
    const std::uint64_t m = static_cast<std::uint64_t>(round % 4) * n / 2;  // from no judgements to fairly many
    for (std::uint64_t e = 0; e < m; ++e) {
      const auto a = rng() % n;
      const auto b = (a + 1 + rng() % (n - 1)) % n;
      Outcome o = pref(ids[std::min(a, b)]);
      if (rng() % 25 == 0) o = pref(ids[std::max(a, b)]);
      // Drawn last, so a skip replaces the preference set above, reversed or not.
      if (rng() % 20 == 0) o = skip();
      events.push_back(ev(numbered("e", e), ids[a], ids[b], o));
    }
    const PreferenceGraph g = graph_of(ids, events);
    for (const RankingGoal& goal : {RankingGoal::rank_all(), RankingGoal::explore(), RankingGoal::pick_one(),
                                    RankingGoal::shortlist(3), RankingGoal::shortlist(n / 2)}) {
      for (const std::uint64_t count : {1ULL, 7ULL}) {
        ASSERT_EQ(text(elicit(g, goal, count, std::nullopt)),
                  text(naive_goal_questions(g, goal, count, intersection_count)))
            << "round " << round << " goal " << name(goal.kind) << " count " << count;
      }
    }
  }
}

// Decisions answered nearly through, by a judge who now and then reverses
// the order: most groups lie above or below one another and the unordered
// pairs form a band, whose counts reach across it only from a few groups.
// The goal's questions alone: the conflicts come first otherwise.
TEST(Elicit, GoalStepsMatchOnDecisionsOrderedNearlyThrough) {
  std::mt19937_64 rng(19);
  for (const std::uint64_t n : {70ULL, 200ULL}) {
    for (const std::uint64_t per_candidate : {4ULL, 12ULL}) {
      std::vector<std::string> ids;
      for (std::uint64_t i = 0; i < n; ++i) ids.push_back(numbered("o", 1000 + rng() % 9000));
      std::sort(ids.begin(), ids.end());
      // Random draws can repeat an id. Only neighbours are compared by std::unique, so the sort
      // has to come first, and the loops below use the resulting size instead of n.
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      std::shuffle(ids.begin(), ids.end(), rng);  // the hidden order is not the id order
      const std::uint64_t size = ids.size();
      std::vector<PreferenceEvent> events;
      for (std::uint64_t e = 0; e < per_candidate * size; ++e) {
        const auto a = rng() % size;
        const auto b = (a + 1 + rng() % (size - 1)) % size;
        events.push_back(ev(numbered("e", e), ids[a], ids[b],
                            pref(ids[rng() % 100 == 0 ? std::max(a, b) : std::min(a, b)])));
      }
      const PreferenceGraph g = graph_of(ids, events);
      for (const RankingGoal& goal : {RankingGoal::rank_all(), RankingGoal::explore(), RankingGoal::shortlist(5)}) {
        // Calls goal_questions directly. Loops can arise here from the reversed answers, and since
        // the events carry no judge, elicit could put their questions before the ones compared.
        ASSERT_EQ(text(goal_questions(g, goal, 5)), text(naive_goal_questions(g, goal, 5, intersection_count)))
            << "n " << size << " answers " << events.size() << " goal " << name(goal.kind);
      }
    }
  }
}

// A decision large enough for the maximize and shortlist scans to be split
// over worker threads: the same questions as the naive reading.
TEST(Elicit, SplitScansOfALargeDecisionMatchTheNaiveReading) {
  std::mt19937_64 rng(13);
  const std::uint64_t n = 1500;
  std::vector<std::string> ids;
  for (std::uint64_t i = 0; i < n; ++i) ids.push_back(numbered("big-", 100000 + i));
  std::vector<PreferenceEvent> events;
  // Only 500 answers for 1500 candidates, so most of the 1,124,250 pairs stay unordered and the
  // scans have plenty to go through.
  for (std::uint64_t e = 0; e < n / 3; ++e) {
    const auto a = rng() % n;
    const auto b = (a + 1 + rng() % (n - 1)) % n;
    // The smaller index wins every preference, so no loop can form and elicit asks the absent
    // party nothing about conflicts, although all answers are its own.
    events.push_back(ev(numbered("e", e), ids[a], ids[b], rng() % 10 == 0 ? skip() : pref(ids[std::min(a, b)])));
  }
  const PreferenceGraph g = graph_of(ids, events);
  for (const RankingGoal& goal : {RankingGoal::rank_all(), RankingGoal::shortlist(10)}) {
    ASSERT_EQ(text(elicit(g, goal, 7, std::nullopt)), text(naive_goal_questions(g, goal, 7, intersection_count)))
        << name(goal.kind);
  }
}

// Graphs where no two groups are ordered (no judgements, or only ties and
// skips): every pair of groups is a candidate and the hashes decide. From a
// few candidates to a decision large enough for the scans to be split.
TEST(Elicit, GraphsWithoutOrderMatchTheNaiveReading) {
  // 64 and 65 lie on either side of a word boundary for rows of 64-bit words.
  std::mt19937_64 rng(17);
  for (const std::uint64_t n : {2ULL, 3ULL, 9ULL, 40ULL, 64ULL, 65ULL, 130ULL, 300ULL, 1500ULL}) {
    const bool large = n > 1000;  // split over threads; its naive reading is slow, so fewer cases
    // The large size leaves out round 0 and so runs two rounds instead of three.
    for (int round = large ? 1 : 0; round < 3; ++round) {
      std::vector<std::string> ids;
      // Ids of the later rounds all start with the same bytes, as made ids do.
      const std::string common = round == 0 ? "" : (round == 1 ? "cand-" : "cand-0");
      for (std::uint64_t i = 0; i < n; ++i) ids.push_back(common + numbered(rng() % 2 ? "p" : "q-", rng() % 100000));
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      // Repeated ids have been removed, so everything from here on counts with size and not with
      // n.
      const std::uint64_t size = ids.size();
      std::vector<PreferenceEvent> events;
      // round 0: nothing judged; 1: a few ties and skips; 2: many of both.
      const std::uint64_t m = round == 0 ? 0 : (round == 1 ? 1 + size / 10 : size);
      for (std::uint64_t e = 0; e < m; ++e) {
        const auto a = rng() % size;
        const auto b = (a + 1 + rng() % (size - 1)) % size;
        // A tie can merge groups and a skip only marks a pair, so no group ever comes above
        // another and no contradiction can appear.
        events.push_back(ev(numbered("e", e), ids[a], ids[b], rng() % 2 ? tie() : skip()));
      }
      const PreferenceGraph g = graph_of(ids, events);
      // The sizes cover a cut after the first place, one in the middle and, with the full size,
      // the branch that falls back to ranking everything.
      for (const RankingGoal& goal : {RankingGoal::rank_all(), RankingGoal::shortlist(1),
                                      RankingGoal::shortlist(size / 2), RankingGoal::shortlist(size)}) {
        // For the large size only RankAll and the middle cut remain, and the next check keeps only
        // the count of 3.
        if (large && goal.k != size / 2 && goal.kind != RankingGoal::Kind::RankAll) continue;
        for (const std::uint64_t count : {1ULL, 3ULL}) {
          if (large && count == 1) continue;
          ASSERT_EQ(text(elicit(g, goal, count, std::nullopt)),
                    text(naive_goal_questions(g, goal, count, intersection_count)))
              << "n " << size << " round " << round << " goal " << name(goal.kind) << " " << goal.k << " count "
              << count;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrabel::kernel
