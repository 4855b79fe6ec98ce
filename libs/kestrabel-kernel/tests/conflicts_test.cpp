/*
 * Renders detected conflicts as one line of text and compares them with expected strings, so a
 * failing case shows the kind, members, edges and party map at a glance. The first table goes the
 * whole way from events through graph_of to the graph's two parallel lists, conflicts and
 * party_conflicts. The later tests skip the graph and hand ready-made edges to
 * party_conflict_edges and collect_conflicts, which need an IndexMap from id to number built
 * first. Edge ids carry through into the text, so a case also fixes which judgements are reported
 * and in what order.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.hpp"

namespace kestrabel::kernel {
namespace {

using namespace testing;

// "CYCLE a,b [a>b:e1 b>a:e2] mixed {X: a>b:e1}"
std::string conflict_text(const Conflict& c, const PartyConflicts& parties) {
  std::string out(name(c.kind));
  out.push_back(' ');
  out.append(text(c.members));
  out.append(" [");
  out.append(text(c.edges));
  out.append(c.within_one_party ? "] one {" : "] mixed {");
  bool first = true;
  // Parties print in the map's own iteration order, so the expected strings pin that order too. An
  // empty map leaves "{}", the mark of a conflict that no single party holds alone.
  for (const auto& [party, edges] : parties) {
    if (!first) out.append("; ");
    first = false;
    out.append(text(party));
    out.append(": ");
    out.append(text(edges));
  }
  out.push_back('}');
  return out;
}

TEST(Conflicts, Cases) {
  const auto X = by("X");
  const auto Y = by("Y");
  const auto Z = by("Z");
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<PreferenceEvent> events;
    std::vector<std::string> expected;
  };
  // Expected edges go by their unordered pair, whichever side won: c>a:e3 belongs to pair a,c and
  // so stands before b>c:e2. Within one pair neither event id nor input order decides, as the last
  // case shows by listing c>a:e4 before c>a:e3.
  const std::vector<Case> cases = {
      {"no contradiction", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), Y)}, {}},
      {"two judges disagree", {"a", "b"}, {ev("e2", "a", "b", pref("b"), Y), ev("e1", "a", "b", pref("a"), X)},
       {"CYCLE a,b [a>b:e1 b>a:e2] mixed {}"}},
      {"one party goes round", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), X), ev("e3", "c", "a", pref("c"), X)},
       {"CYCLE a,b,c [a>b:e1 c>a:e3 b>c:e2] one {X: a>b:e1 c>a:e3 b>c:e2}"}},
      {"tie against preference", {"a", "b"}, {ev("e1", "a", "b", tie(), X), ev("e2", "a", "b", pref("a"), Y)},
       {"TIE_CONTRADICTION a,b [a=b:e1 a>b:e2] mixed {}"}},
      {"one party ties a chain and prefers its ends", {"a", "b", "c"},
       {ev("e1", "a", "b", tie(), X), ev("e2", "b", "c", tie(), X), ev("e3", "c", "a", pref("a"), X)},
       {"TIE_CONTRADICTION a,b,c [a=b:e1 a>c:e3 b=c:e2] one {X: a=b:e1 a>c:e3 b=c:e2}"}},
      {"unattributed judgements share the absent party", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b")), ev("e3", "c", "a", pref("c"))},
       {"CYCLE a,b,c [a>b:e1 c>a:e3 b>c:e2] one {-: a>b:e1 c>a:e3 b>c:e2}"}},
      {"tie contradiction inside a cycle", {"a", "b", "c"},
       {ev("e1", "a", "b", tie(), X), ev("e2", "b", "c", pref("b"), X), ev("e3", "c", "a", pref("c"), X),
        ev("e4", "a", "b", pref("a"), Y)},
       {"TIE_CONTRADICTION a,b [a=b:e1 a>b:e4] mixed {}",
        "CYCLE a,b,c [c>a:e3 b>c:e2] one {X: a=b:e1 c>a:e3 b>c:e2}"}},
      {"same size: first differing member", {"a", "b", "c", "d"},
       {ev("e1", "b", "c", pref("b"), X), ev("e2", "b", "c", pref("c"), Y), ev("e3", "a", "d", pref("a"), X),
        ev("e4", "a", "d", pref("d"), Y)},
       {"CYCLE a,d [a>d:e3 d>a:e4] mixed {}", "CYCLE b,c [b>c:e1 c>b:e2] mixed {}"}},
      {"party inside one tie class is no key of the cycle", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", tie(), Z), ev("e2", "b", "d", tie(), Z), ev("e3", "a", "d", pref("a"), Z),
        ev("e4", "a", "c", pref("a"), X), ev("e5", "a", "c", pref("c"), Y)},
       {"TIE_CONTRADICTION a,b,d [a=b:e1 a>d:e3 b=d:e2] one {Z: a=b:e1 a>d:e3 b=d:e2}",
        "CYCLE a,b,c,d [a>c:e4 c>a:e5] mixed {}"}},
      {"a foreign tie inside the cycle group breaks one-party", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), X), ev("e3", "c", "a", pref("c"), X),
        ev("e4", "a", "d", tie(), Y)},
       {"CYCLE a,b,c,d [a>b:e1 c>a:e3 b>c:e2] mixed {X: a>b:e1 c>a:e3 b>c:e2}"}},
      {"the party map searches all judgements among the members", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), X), ev("e3", "c", "a", pref("c"), Y),
        ev("e4", "c", "a", pref("c"), X)},
       {"CYCLE a,b,c [a>b:e1 c>a:e4 c>a:e3 b>c:e2] mixed {X: a>b:e1 c>a:e4 b>c:e2}"}},
  };
  for (const Case& c : cases) {
    const PreferenceGraph g = graph_of(c.ids, c.events);
    // Both lists are read with the same index below, so a length mismatch has to end the test
    // before party_conflicts is read past its end.
    ASSERT_EQ(g.conflicts.size(), g.party_conflicts.size()) << c.name;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < g.conflicts.size(); ++i) {
      got.push_back(conflict_text(g.conflicts[i], g.party_conflicts[i]));
    }
    // Comparing whole vectors also checks the number and order of the conflicts; an empty expected
    // list demands that there be none.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The first argument is the preferred id and the second the one it beats, whatever their
// alphabetical order: p("c", "a", "3") prints as c>a:3.
JudgementEdge p(const std::string& hi, const std::string& lo, const std::string& id) {
  return {Preference{hi, lo}, id, std::nullopt, JudgementSource::User};
}
JudgementEdge t(const std::string& a, const std::string& b, const std::string& id) {
  return {Tie{a, b}, id, std::nullopt, JudgementSource::User};
}

TEST(PartyConflictEdges, OwnContradictionOnly) {
  IndexMap index;
  // The size is taken before the insertion, so the ids are numbered 0, 1, 2 and so on in list
  // order.
  for (const char* id : {"a", "b", "c", "d", "e"}) index.emplace(id, index.size());
  struct Case {
    std::vector<JudgementEdge> edges;
    const char* expected;  // "none" when the party does not contradict itself
  };
  // A tie merges its two ids before loops are looked for: with a=b, the edges b>c and c>a lead
  // back to the merged pair and all three are reported. Edges that merely hang off a loop are left
  // out, as a>d and d=e are in the last case.
  const Case cases[] = {
      {{}, "none"},
      {{p("a", "b", "1"), p("b", "c", "2")}, "none"},
      {{p("a", "b", "1"), p("b", "a", "2")}, "a>b:1 b>a:2"},
      {{t("a", "b", "1"), p("b", "c", "2"), p("c", "a", "3")}, "a=b:1 b>c:2 c>a:3"},
      {{t("a", "b", "1"), p("c", "d", "2")}, "none"},
      {{t("a", "b", "1"), p("a", "b", "2")}, "a=b:1 a>b:2"},
      {{t("a", "b", "1"), t("b", "c", "2"), p("c", "d", "3"), p("d", "e", "4")}, "none"},
      {{p("a", "b", "1"), p("b", "c", "2"), p("c", "a", "3"), p("a", "d", "4"), t("d", "e", "5")},
       "a>b:1 b>c:2 c>a:3"},
  };
  for (const Case& c : cases) {
    const auto got = party_conflict_edges(std::nullopt, c.edges, index);
    // No value prints as "none", which keeps it distinct from a list of edges that is present but
    // empty.
    EXPECT_EQ(got ? text(*got) : "none", c.expected);
  }
}

TEST(CollectConflicts, KeysSelectEdgesUpToTheShorterList) {
  IndexMap index;
  for (const char* id : {"a", "b", "c"}) index.emplace(id, index.size());
  const OptionalParty x = Party{"X", {}};
  const OptionalParty y = Party{"Y", {}};
  // Edge i belongs to parties[i]. The first two edges contradict each other over a and b, the last
  // two over b and c, so a party must own a whole pair of them to be reported.
  const std::vector<JudgementEdge> edges = {p("a", "b", "1"), p("b", "a", "2"), p("b", "c", "3"), p("c", "b", "4")};
  struct Case {
    std::vector<OptionalParty> keys;
    std::vector<OptionalParty> parties;
    const char* expected;
  };
  // A repeated key gives one entry, and keys given as Y, X still come out as X, Y, so the result
  // follows the party order and not the key order.
  const Case cases[] = {
      {{x, x}, {x, x, y, y}, "X: a>b:1 b>a:2"},
      {{y, x}, {x, x, y, y}, "X: a>b:1 b>a:2; Y: b>c:3 c>b:4"},
      {{y}, {x, x, y}, ""},                    // Y's second edge is past the shorter list
      {{std::nullopt}, {x, x, y, y}, ""},      // a key with no edges
      {{x}, {x, y, x, y}, ""},                 // X alone does not contradict itself
  };
  for (const Case& c : cases) {
    std::string got;
    for (const auto& [party, list] : collect_conflicts(c.keys, edges, c.parties, index)) {
      if (!got.empty()) got.append("; ");
      got.append(text(party));
      got.append(": ");
      got.append(text(list));
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace kestrabel::kernel
