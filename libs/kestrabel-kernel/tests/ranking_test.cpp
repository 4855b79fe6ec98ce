/*
 * Checks how a preference graph turns into rows of positions, a status for a goal, and counts. The
 * table test builds one graph per case, ranks it once for each listed goal and compares the
 * printed results. A second test covers the helpers that read a finished ranking: one picks the
 * members above a cut, the other reduces rows to signatures.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.hpp"

namespace kestrabel::kernel {
namespace {

using namespace testing;

// Prints each group as its first member and its range of positions, in the order group_positions
// returns them, so the expected strings fix that order as well. With a over b and an unrelated c
// the text is "a:1-2 c:1-3 b:2-3": c may stand anywhere, and its place moves a or b by one.
std::string positions_text(const PreferenceGraph& g) {
  std::string out;
  for (const GroupPosition& p : group_positions(g)) {
    if (!out.empty()) out.push_back(' ');
    out.append(g.candidates[p.first_member]);
    out.push_back(':');
    out.append(std::to_string(p.best));
    out.push_back('-');
    out.append(std::to_string(p.worst));
  }
  return out;
}

std::string stats_text(const RankingStats& s) {
  std::string out;
  // The order of this list gives the numbers in an expected string their meaning, so moving a
  // field here means rewriting those strings.
  for (const std::uint64_t v : {s.candidates, s.direct_relations, s.superseded_events, s.inferred_relations,
                                s.unresolved_pairs, s.conflicted_pairs, s.skipped_pairs, s.conflicts,
                                s.retired_relations}) {
    if (!out.empty()) out.push_back(' ');
    out.append(std::to_string(v));
  }
  return out;
}

TEST(Ranking, Cases) {
  const auto X = by("X");
  const auto Y = by("Y");
  const RankingGoal pick = RankingGoal::pick_one();
  const RankingGoal all = RankingGoal::rank_all();
  const RankingGoal explore = RankingGoal::explore();
  const auto top = [](std::uint64_t k) { return RankingGoal::shortlist(k); };
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<PreferenceEvent> events;
    RetirementSets retirements;
    // The same rows are expected under each goal of a case; the goal shows only in the status.
    const char* rows;
    // The cases fix which status wins when several could fit. A full chain is TOTAL_ORDER even for
    // top(2), a conflict between a and b gives CYCLIC although c has a settled place, and two
    // candidates without a judgement give INSUFFICIENT_INFORMATION even for top(0).
    std::vector<std::pair<RankingGoal, const char*>> statuses;
    const char* positions;  // nullptr: not checked
    // In the last case e2 replaces e1 because X judged the same pair again, e3 is a skip and e4 is
    // retired. That leaves b over a and a over c: two direct relations, b over c inferred, and d
    // unresolved against the other three, hence "4 2 1 1 3 0 1 0 1".
    const char* stats;      // nullptr: not checked
  };
  // In "a settled cut" a beats b and c, and both beat d. Cuts after 1 and 3 fall between rows and
  // are TOP_K_RESOLVED, while a cut after 2 runs through the open row of b and c and leaves
  // PARTIAL_ORDER.
  const std::vector<Case> cases = {
      {"no candidates", {}, {}, {}, "",
       {{pick, "TOTAL_ORDER"}, {top(1), "TOTAL_ORDER"}, {all, "TOTAL_ORDER"}, {explore, "TOTAL_ORDER"}}, "",
       "0 0 0 0 0 0 0 0 0"},
      {"one candidate", {"a"}, {}, {}, "1-1 RESOLVED a", {{pick, "TOTAL_ORDER"}, {top(3), "TOTAL_ORDER"}}, "a:1-1",
       "1 0 0 0 0 0 0 0 0"},
      {"two never compared", {"b", "a"}, {}, {}, "1-2 UNRESOLVED a,b",
       {{pick, "INSUFFICIENT_INFORMATION"},
        {top(0), "INSUFFICIENT_INFORMATION"},
        {top(1), "INSUFFICIENT_INFORMATION"},
        {top(5), "INSUFFICIENT_INFORMATION"},
        {all, "INSUFFICIENT_INFORMATION"},
        {explore, "INSUFFICIENT_INFORMATION"}},
       "a:1-2 b:1-2", "2 0 0 0 1 0 0 0 0"},
      {"two judged equal", {"a", "b"}, {ev("e1", "a", "b", tie())}, {}, "1-2 TIED a,b",
       {{pick, "TOTAL_ORDER"}, {all, "TOTAL_ORDER"}}, nullptr, "2 1 0 0 0 0 0 0 0"},
      {"one pair and a stranger", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a"))}, {}, "1-3 UNRESOLVED a,b,c",
       {{pick, "PARTIAL_ORDER"},
        {top(1), "PARTIAL_ORDER"},
        {top(0), "TOP_K_RESOLVED 0"},
        {top(3), "TOP_K_RESOLVED 3"},
        {top(9), "TOP_K_RESOLVED 9"},
        {all, "PARTIAL_ORDER"},
        {explore, "PARTIAL_ORDER"}},
       "a:1-2 c:1-3 b:2-3", nullptr},
      {"one above two", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a")), ev("e2", "a", "c", pref("a"))}, {},
       "1-1 RESOLVED a|2-3 UNRESOLVED b,c",
       {{pick, "BEST_ONLY_RESOLVED"},
        {top(1), "TOP_K_RESOLVED 1"},
        {top(2), "PARTIAL_ORDER"},
        {all, "PARTIAL_ORDER"},
        {explore, "PARTIAL_ORDER"}},
       nullptr, nullptr},
      {"a tied top", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", tie()), ev("e2", "a", "c", pref("a")), ev("e3", "b", "d", pref("b"))}, {},
       "1-2 TIED a,b|3-4 UNRESOLVED c,d", {{pick, "BEST_ONLY_RESOLVED"}, {top(2), "TOP_K_RESOLVED 2"}}, nullptr,
       nullptr},
      {"a settled cut", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "a", "c", pref("a")), ev("e3", "b", "d", pref("b")),
        ev("e4", "c", "d", pref("c"))},
       {}, "1-1 RESOLVED a|2-3 UNRESOLVED b,c|4-4 RESOLVED d",
       {{top(1), "TOP_K_RESOLVED 1"}, {top(2), "PARTIAL_ORDER"}, {top(3), "TOP_K_RESOLVED 3"},
        {pick, "BEST_ONLY_RESOLVED"}, {all, "PARTIAL_ORDER"}},
       "a:1-1 b:2-3 c:2-3 d:4-4", "4 4 0 1 1 0 0 0 0"},
      {"any conflict is cyclic", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "a", "b", pref("b"), Y), ev("e3", "a", "c", pref("a")),
        ev("e4", "b", "c", pref("b"))},
       {}, "1-2 CONFLICTED a,b|3-3 RESOLVED c",
       {{pick, "CYCLIC"}, {top(1), "CYCLIC"}, {all, "CYCLIC"}, {explore, "CYCLIC"}}, nullptr,
       "3 4 0 0 0 1 0 1 0"},
      {"a full chain", {"d", "c", "b", "a"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b")), ev("e3", "c", "d", pref("c"))}, {},
       "1-1 RESOLVED a|2-2 RESOLVED b|3-3 RESOLVED c|4-4 RESOLVED d",
       {{pick, "TOTAL_ORDER"}, {top(2), "TOTAL_ORDER"}, {all, "TOTAL_ORDER"}, {explore, "TOTAL_ORDER"}}, nullptr,
       "4 3 0 3 0 0 0 0 0"},
      {"statistics come from the graph", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "a", "b", pref("b"), X), ev("e3", "b", "c", skip(), X),
        ev("e4", "c", "d", pref("c"), X), ev("e5", "a", "c", pref("a"), Y)},
       retire({"e4"}), "1-4 UNRESOLVED a,b,c,d", {{all, "PARTIAL_ORDER"}}, "b:1-2 d:1-4 a:2-3 c:3-4",
       "4 2 1 1 3 0 1 0 1"},
  };
  for (const Case& c : cases) {
    const PreferenceGraph g = graph_of(c.ids, c.events, c.retirements);
    // Positions are computed from the graph without a goal, so one check per case is enough.
    if (c.positions != nullptr) {
      EXPECT_EQ(positions_text(g), c.positions) << c.name;
    }
    for (const auto& [goal, status] : c.statuses) {
      const Ranking r = ranking(g, goal);
      EXPECT_EQ(r.goal, goal) << c.name;
      EXPECT_EQ(text(r.rows), c.rows) << c.name;
      EXPECT_EQ(text(r.status), status) << c.name << " goal " << name(goal.kind) << " " << goal.k;
      EXPECT_EQ(r.conflicts, g.conflicts) << c.name;
      if (c.stats != nullptr) {
        EXPECT_EQ(stats_text(r.stats), c.stats) << c.name;
      }
    }
  }
}

TEST(Ranking, TopMembersAndRowSignatures) {
  const PreferenceGraph chain = graph_of({"a", "b", "c", "d"}, {ev("e1", "a", "b", pref("a")),
                                                              ev("e2", "a", "c", pref("a")),
                                                              ev("e3", "b", "d", pref("b")),
                                                              ev("e4", "c", "d", pref("c"))});
  const Ranking r = ranking(chain, RankingGoal::shortlist(2));
  struct Case {
    std::uint64_t k;
    std::set<std::string> expected;
  };
  // A row counts only when it fits wholly above the cut: k = 2 still gives just a, because the row
  // of b and c reaches down to 3, and k = 3 takes both at once. The ranking was made for a
  // shortlist of 2, but the helper goes by the k it is given.
  const Case cases[] = {{0, {}}, {1, {"a"}}, {2, {"a"}}, {3, {"a", "b", "c"}}, {9, {"a", "b", "c", "d"}}};
  for (const Case& c : cases) {
    EXPECT_EQ(members_within_top(r, c.k), c.expected) << c.k;
  }
  const std::vector<RowSignature> expected = {{1, 1, {"a"}}, {2, 3, {"b", "c"}}, {4, 4, {"d"}}};
  EXPECT_EQ(row_signatures(r), expected);

  // The row kind takes no part in a signature.
  const Ranking tied = ranking(graph_of({"a", "b"}, {ev("e1", "a", "b", tie())}), RankingGoal::rank_all());
  const Ranking open = ranking(graph_of({"a", "b"}, {}), RankingGoal::rank_all());
  // Both graphs give one row 1-2 with a and b, once TIED and once UNRESOLVED. Unless the kinds
  // differ, the equal signatures below would prove nothing.
  ASSERT_NE(tied.rows[0].kind, open.rows[0].kind);
  EXPECT_EQ(row_signatures(tied), row_signatures(open));
}

}  // namespace
}  // namespace kestrabel::kernel
