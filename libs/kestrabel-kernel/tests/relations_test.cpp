/*
 * Checks what a preference graph says about pairs and about single candidates. The table test
 * builds a graph from events, asks for the relation and the witness chain of chosen pairs, and
 * then compares the standings of the candidates. Two smaller tests cover helpers: one narrows a
 * list of events to a set of candidates, the other counts the contexts found along a witness
 * chain.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.hpp"

namespace kestrabel::kernel {
namespace {

using namespace testing;

// Prints candidate, direct comparisons and unresolved pairs, as in "d:0:3" for a candidate never
// compared beside three others. The conflict mark is added only when set.
std::string standings_text(const std::vector<Standing>& standings) {
  std::string out;
  for (const Standing& s : standings) {
    if (!out.empty()) out.push_back(' ');
    out.append(s.candidate);
    out.push_back(':');
    out.append(std::to_string(s.direct_comparisons));
    out.push_back(':');
    out.append(std::to_string(s.unresolved));
    if (s.in_conflict) out.append(":conflict");
  }
  return out;
}

TEST(Relations, Cases) {
  const auto X = by("X");
  const auto Y = by("Y");
  // The relation is read from a's side, so swapping a and b turns GREATER into LESS. A chain of
  // preferences still prints from the better to the worse candidate either way, while a tie prints
  // from the queried end: "a=b:e1" against "b=a:e1".
  struct Query {
    const char* a;
    const char* b;
    const char* relation;  // or the error sentence
    // Holds the same error sentence as the relation when a candidate is unknown; if both are, the
    // first one is named.
    const char* witness;
  };
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<PreferenceEvent> events;
    std::vector<Query> queries;
    // Direct comparisons count judgements, not pairs: two judges on the one pair a, b give each
    // candidate 2. A pair settled by inference is not unresolved, so in the chain a, b, c beside
    // d, a has only d open and prints "a:1:1".
    const char* standings;
  };
  // Some chains here have rivals. In the parallel case e10 beats e9 because ids compare as text,
  // and a direct a>d by e4 beats the three steps through b and c. A tie of a and b through z may
  // still be witnessed by a>m and m>b, as that chain is no longer than the one through z. That
  // same loop puts a and m in conflict.
  const std::vector<Case> cases = {
      {"empty graph", {}, {},
       {{"a", "b", "candidate a is not part of this decision", "candidate a is not part of this decision"}}, ""},
      {"one candidate", {"a"}, {},
       {{"a", "a", "EQUIVALENT DIRECT", "none"},
        {"a", "z", "candidate z is not part of this decision", "candidate z is not part of this decision"},
        {"y", "z", "candidate y is not part of this decision", "candidate y is not part of this decision"}},
       "a:0:0"},
      {"never compared", {"a", "b"}, {}, {{"a", "b", "UNKNOWN", "none"}}, "a:0:1 b:0:1"},
      {"judged equal", {"a", "b"}, {ev("e1", "b", "a", tie())},
       {{"a", "b", "EQUIVALENT DIRECT", "a=b:e1"}, {"b", "a", "EQUIVALENT DIRECT", "b=a:e1"}}, "a:1:0 b:1:0"},
      {"two judges disagree", {"a", "b"}, {ev("e1", "a", "b", pref("a"), X), ev("e2", "a", "b", pref("b"), Y)},
       {{"a", "b", "CONFLICTED", "none"}}, "a:2:0:conflict b:2:0:conflict"},
      {"equal and preferred", {"a", "b"}, {ev("e1", "a", "b", tie(), X), ev("e2", "a", "b", pref("a"), Y)},
       {{"a", "b", "CONFLICTED", "none"}}, "a:2:0:conflict b:2:0:conflict"},
      {"chain", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a")), ev("e2", "c", "b", pref("b"))},
       {{"a", "c", "GREATER INFERRED", "a>b:e1 b>c:e2"},
        {"c", "a", "LESS INFERRED", "a>b:e1 b>c:e2"},
        {"a", "b", "GREATER DIRECT", "a>b:e1"},
        {"b", "a", "LESS DIRECT", "a>b:e1"}},
       "a:1:0 b:2:0 c:1:0"},
      {"preference then tie", {"a", "b", "c"}, {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", tie())},
       {{"a", "c", "GREATER INFERRED", "a>b:e1 b=c:e2"}, {"c", "b", "EQUIVALENT DIRECT", "c=b:e2"}}, ""},
      {"direct pair inside a cycle", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b")), ev("e3", "c", "a", pref("c"))},
       {{"a", "b", "CONFLICTED", "none"}, {"c", "a", "CONFLICTED", "none"}},
       "a:2:0:conflict b:2:0:conflict c:2:0:conflict"},
      {"equivalent witness may use preferences", {"a", "b", "m", "z"},
       {ev("e1", "a", "m", pref("a")), ev("e2", "m", "b", pref("m")), ev("e3", "a", "z", tie()),
        ev("e4", "z", "b", tie())},
       {{"a", "b", "EQUIVALENT INFERRED", "a>m:e1 m>b:e2"}, {"a", "m", "CONFLICTED", "none"}}, ""},
      {"parallel judgements: smallest event id", {"a", "b"},
       {ev("e9", "a", "b", pref("a"), X), ev("e10", "a", "b", pref("a"), Y)},
       {{"a", "b", "GREATER DIRECT", "a>b:e10"}}, "a:2:0 b:2:0"},
      {"context travels with the step", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a"), {}, JudgementSource::User, "ctx"), ev("e2", "b", "c", pref("b"))},
       {{"c", "a", "LESS INFERRED", "a>b:e1@ctx b>c:e2"}}, ""},
      {"unknown beside a chain", {"a", "b", "c", "d"}, {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))},
       {{"d", "a", "UNKNOWN", "none"}}, "a:1:1 b:2:1 c:1:1 d:0:3"},
      {"shortest chain wins over an earlier long one", {"a", "b", "c", "d"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b")), ev("e3", "c", "d", pref("c")),
        ev("e4", "a", "d", pref("a"))},
       {{"a", "d", "GREATER DIRECT", "a>d:e4"}, {"a", "c", "GREATER INFERRED", "a>b:e1 b>c:e2"}}, ""},
  };
  for (const Case& c : cases) {
    const PreferenceGraph g = graph_of(c.ids, c.events);
    for (const Query& q : c.queries) {
      const auto r = relation(g, q.a, q.b);
      // A failed query is compared by its message, so one column of the table serves results and
      // errors alike.
      EXPECT_EQ(r ? text(r.value()) : r.error().message(), q.relation) << c.name << " " << q.a << q.b;
      const auto w = witness(g, q.a, q.b);
      EXPECT_EQ(w ? text(w.value()) : w.error().message(), q.witness) << c.name << " " << q.a << q.b;
    }
    // An empty standings text means the case does not check them, except for the graph without
    // candidates, where empty is the real expectation.
    if (std::string(c.standings).size() > 0 || c.ids.empty()) {
      EXPECT_EQ(standings_text(candidate_standings(g)), c.standings) << c.name;
    }
  }
}

TEST(NextQuestionHelpers, ActiveEventFilterKeepsEventsWithinTheSet) {
  const std::vector<PreferenceEvent> events = {ev("e1", "a", "b", tie()), ev("e2", "a", "z", tie()),
                                               ev("e3", "z", "b", tie()), ev("e4", "b", "a", pref("a"))};
  struct Case {
    std::set<std::string> ids;
    std::vector<std::string> expected;
  };
  // Both ends of an event must be in the set: with a and b, e2 and e3 drop out because of z, while
  // e4 stays although it names b first. The kept events stay in their input order.
  const Case cases[] = {
      {{}, {}},
      {{"a", "b"}, {"e1", "e4"}},
      {{"a", "b", "z"}, {"e1", "e2", "e3", "e4"}},
      {{"A", "b"}, {}},  // case matters
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : active_event_filter(events, c.ids)) got.push_back(e.id);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(NextQuestionHelpers, WitnessContextsCountsDistinctTexts) {
  // Shortens the rows below, which must spell out judge and source to reach the context argument;
  // {} there means no judge.
  const auto u = JudgementSource::User;
  struct Case {
    std::vector<PreferenceEvent> events;
    // A step without a context adds nothing, and one context shared by two steps counts once.
    // Without a chain to c the count is 0, even though e1 carries a context.
    std::uint64_t expected;  // for the pair (a, c)
  };
  const Case cases[] = {
      {{ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))}, 0},
      {{ev("e1", "a", "b", pref("a"), {}, u, "s1"), ev("e2", "b", "c", pref("b"), {}, u, "s1")}, 1},
      {{ev("e1", "a", "b", pref("a"), {}, u, "s1"), ev("e2", "b", "c", pref("b"), {}, u, "s2")}, 2},
      {{ev("e1", "a", "b", pref("a"), {}, u, "s1"), ev("e2", "b", "c", pref("b"))}, 1},
      {{ev("e1", "a", "b", pref("a"), {}, u, "s1")}, 0},  // no chain to c
  };
  for (const Case& c : cases) {
    const PreferenceGraph g = graph_of({"a", "b", "c"}, c.events);
    // Index 0 is a and index 2 is c. The chain between them is the same from either end, so both
    // directions must give one count.
    EXPECT_EQ(witness_contexts(g, 0, 2), c.expected);
    EXPECT_EQ(witness_contexts(g, 2, 0), c.expected);
  }
}

}  // namespace
}  // namespace kestrabel::kernel
