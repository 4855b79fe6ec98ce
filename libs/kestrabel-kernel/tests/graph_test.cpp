/*
 * Tests the preference kernel from the bottom up: resolving one event, error wording, party keys,
 * then the index algorithms and bit matrices, and finally whole graphs. The small tests are tables
 * whose rows pair an input with an expected string or vector. Graph cases go through build_graph
 * and are flattened by summary, so a row can state just the fields it cares about. The random
 * tests need no expected values written down, since they check the graph against a plain
 * reachability closure and GraphBuilder against a full rebuild from the same events. Generators
 * start from fixed seeds, so a failing round can be run again on the same build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "kernel_fixture.hpp"

namespace kestrabel::kernel {
namespace {

using namespace testing;

// ---------------------------------------------------------------------------
// Inputs and errors

std::string resolved_text(const Result<std::pair<std::uint64_t, std::uint64_t>>& r) {
  // Folds success and failure into one string, so a table row can expect either the debug form of
  // an error or the two indexes, left first.
  if (!r) return r.error().debug();
  return std::to_string(r.value().first) + " " + std::to_string(r.value().second);
}

// Pins the order of the checks by giving events that break several rules at once; the error that
// comes back shows which check ran first. The order is inferred source, self comparison, left id,
// right id, then the preferred candidate.
TEST(ResolveEvent, ChecksInOrder) {
  IndexMap index;
  // Each id gets the map size before its own insertion, so A is 0, a is 1, b is 2 and c is 3. The
  // expected strings below rest on these numbers: b against a resolves to "2 1", and a against A
  // to "1 0".
  for (const char* id : {"A", "a", "b", "c"}) index.emplace(id, index.size());
  struct Case {
    const char* name;
    PreferenceEvent event;
    const char* expected;
  };
  const Case cases[] = {
      {"inferred before self comparison", ev("e1", "x", "x", tie(), {}, JudgementSource::Inferred),
       "InferredSourceOnDirectEvent(EventId(\"e1\"))"},
      {"self comparison before unknown candidate", ev("e1", "x", "x", tie()), "SelfComparison(EventId(\"e1\"))"},
      {"both outside: the left id", ev("e1", "x", "y", tie()), "UnknownCandidate(CandidateId(\"x\"))"},
      {"membership before the preferred candidate", ev("e1", "a", "y", pref("z")),
       "UnknownCandidate(CandidateId(\"y\"))"},
      {"third candidate of the decision", ev("e1", "a", "b", pref("c")), "PreferredNotInPair(EventId(\"e1\"))"},
      {"tie never prefers outside", ev("e1", "a", "b", tie()), "1 2"},
      {"skip never prefers outside", ev("e1", "a", "b", skip()), "1 2"},
      {"preferred right keeps left first", ev("e1", "b", "a", pref("a")), "2 1"},
      {"ids differing in case", ev("e1", "a", "A", pref("A")), "1 0"},
      {"empty map holds nothing", ev("e1", "a", "b", tie()), "UnknownCandidate(CandidateId(\"a\"))"},
  };
  for (const Case& c : cases) {
    // The conditional yields a temporary map in either case, a copy of index or an empty one, and
    // binding it to a const reference keeps it alive until the end of the loop body.
    const IndexMap& map = std::string(c.name) == "empty map holds nothing" ? IndexMap{} : index;
    EXPECT_EQ(resolved_text(resolve_event(c.event, map)), c.expected) << c.name;
  }
}

TEST(KernelError, SentencesAndDebugForms) {
  using K = KernelError::Kind;
  struct Case {
    KernelError error;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {{K::UnknownCandidate, "cand-1"}, "candidate cand-1 is not part of this decision",
       "UnknownCandidate(CandidateId(\"cand-1\"))"},
      {{K::DuplicateCandidate, "b"}, "candidate b appears more than once", "DuplicateCandidate(CandidateId(\"b\"))"},
      {{K::SelfComparison, "ev-1"}, "event ev-1 compares a candidate with itself",
       "SelfComparison(EventId(\"ev-1\"))"},
      {{K::PreferredNotInPair, "ev-2"}, "event ev-2 prefers a candidate outside the compared pair",
       "PreferredNotInPair(EventId(\"ev-2\"))"},
      {{K::InferredSourceOnDirectEvent, "ev-3"},
       "event ev-3 claims INFERRED provenance; inferred relations are derived, not recorded",
       "InferredSourceOnDirectEvent(EventId(\"ev-3\"))"},
      {{K::UnknownCandidate, "q\"\\\n\t\x01 x"}, "candidate q\"\\\n\t\x01 x is not part of this decision",
       "UnknownCandidate(CandidateId(\"q\\\"\\\\\\n\\t\\u{1} x\"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// A party is the judge plus the slice as a set, so b,a,b and a,b give the same key X/a/b. Two
// answers can replace one another only when these keys match, which makes the normalising part of
// what superseding means.
TEST(EventParty, SliceSortedAndDeduplicated) {
  struct Case {
    std::optional<Attribution> judge;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "-"},
      {by("X", {"b", "a", "b"}), "X/a/b"},
      {by("X", {"a", "B", "b"}), "X/B/a/b"},  // byte order: upper case first
      {by("", {}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(event_party(ev("e", "a", "b", tie(), c.judge))), c.expected);
  }
  // An empty judge with an empty slice is a Party, unlike no attribution.
  EXPECT_NE(event_party(ev("e", "a", "b", tie(), by(""))), event_party(ev("e", "a", "b", tie())));
  // criterion_version takes no part.
  Attribution other = by("X", {"s"});
  // Only the version differs between the two sides here, so equality shows that a judge answering
  // under a new version still counts as the same party and replaces the earlier answer.
  other.criterion_version = 7;
  EXPECT_EQ(event_party(ev("e", "a", "b", tie(), other)), event_party(ev("e", "a", "b", tie(), by("X", {"s"}))));
}

// No attribution sorts before any party, then the judge decides, then the slice compared element
// by element, with a prefix first: {a}, {a,b}, {b}. The order of judgements within one pair
// follows from this.
TEST(EventParty, PartyOrder) {
  const std::vector<OptionalParty> ascending = {
      std::nullopt, Party{"", {}}, Party{"X", {}}, Party{"X", {"a"}}, Party{"X", {"a", "b"}},
      Party{"X", {"b"}}, Party{"Y", {}},
  };
  // Comparing neighbours is enough for a transitive order. Writing the bound as i + 1 < size
  // avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << i;
  }
}

// ---------------------------------------------------------------------------
// Graph construction

std::string pairs_text(const PreferenceGraph& g, const PairSet& set) {
  // Pairs are stored as candidate indexes, lower first, and candidates are sorted by bytes. An
  // event given as b against a therefore still prints as a-b, and B against a prints as B-a.
  std::string out;
  for (const auto& [lo, hi] : set) {
    if (!out.empty()) out += ",";
    out += g.candidates[lo] + "-" + g.candidates[hi];
  }
  return out;
}

std::string numbers(const std::vector<std::uint64_t>& values) {
  std::string out;
  for (const auto v : values) {
    if (!out.empty()) out += ",";
    out += std::to_string(v);
  }
  return out;
}

// Appends item to list, comma-separated by sep.
void add(std::string& list, const std::string& item, char sep = ',') {
  // The separator goes in only when the list already holds text, so an empty item added first
  // leaves no mark. Lists where an empty slot has to stay visible need a separator by position
  // instead.
  if (!list.empty()) list.push_back(sep);
  list.append(item);
}

// Turns a graph into named strings, with indexes replaced by candidate ids where that reads
// better. A new field can be added here without touching existing rows, since a row compares only
// the keys it lists.
std::map<std::string, std::string> summary(const PreferenceGraph& g) {
  std::map<std::string, std::string> s;
  s["candidates"] = text(g.candidates);
  // Counts answers replaced by a later one from the same party on the same pair. A skip replaces a
  // preference too, and so does a retired answer, but an undone one does not.
  s["superseded"] = std::to_string(g.superseded_events);
  s["retired"] = std::to_string(g.retired_relations);
  s["strict"] = pairs_text(g, g.strict_pairs);
  s["tied"] = pairs_text(g, g.tied_pairs);
  s["skipped"] = pairs_text(g, g.skipped_pairs);
  // Each judgement that stands counts once for both of its candidates. Two parties answering a-b
  // give "2,2", one party answering twice gives "1,1", and a pair that ends in a skip gives "0,0".
  s["dc"] = numbers(g.direct_comparisons);
  s["judgements"] = text(g.judgements);
  std::string groups;
  std::string conflicted;
  std::string at_or_above;
  for (std::uint64_t gr = 0; gr < g.group_count(); ++gr) {
    std::string members;
    for (const auto i : g.group_members[gr]) add(members, g.candidates[i]);
    // The bar depends on the group number, not on whether text is already there, so slot n of the
    // output is group n even if an earlier slot were empty.
    if (gr > 0) {
      groups.push_back('|');
      at_or_above.push_back('|');
    }
    groups.append(members);
    at_or_above.append(numbers(g.at_or_above[gr]));
    // Lists group numbers, not members, so a three-candidate cycle that forms the one group prints
    // "0".
    if (g.group_conflicted[gr]) add(conflicted, std::to_string(gr));
  }
  s["groups"] = groups;
  s["conflicted"] = conflicted;
  s["at_or_above"] = at_or_above;
  std::string above;
  // Row r, column c set means group r ranks above group c. For a>b and b>c the groups are c, b, a,
  // numbered 0, 1, 2, which prints "1>0,2>0,2>1": the closure is included, not just the judged
  // edges.
  for (std::uint64_t r = 0; r < g.group_count(); ++r) {
    g.above.for_each_in_row(r, [&](std::uint64_t c) {
      std::string item = std::to_string(r);
      item.push_back('>');
      item.append(std::to_string(c));
      add(above, item);
    });
  }
  s["above"] = above;
  std::string keys;
  // A key names the pair and the party whose earlier answer was replaced, for example "a-b:X/s".
  // The slice shown is the normalised one, so s,s prints as s.
  for (const auto& key : g.superseded_keys) {
    std::string item = g.candidates[key.low];
    item.push_back('-');
    item.append(g.candidates[key.high]);
    item.push_back(':');
    item.append(text(key.party));
    add(keys, item);
  }
  s["superseded_keys"] = keys;
  s["conflicts"] = std::to_string(g.conflicts.size());
  // Puts the three pair counts in one string so that a row checks them together. With a=b and a>c,
  // the pair b-c follows without being asked, giving "1 inferred 0 unknown 0 conflicted".
  std::string pairs = std::to_string(g.inferred_relations);
  pairs.append(" inferred ");
  pairs.append(std::to_string(g.unresolved_pairs));
  pairs.append(" unknown ");
  pairs.append(std::to_string(g.conflicted_pairs));
  pairs.append(" conflicted");
  s["pairs"] = pairs;
  return s;
}

TEST(BuildGraph, Cases) {
  // Three distinct parties without slices. Whether two rows' events share a party decides if the
  // later one replaces the earlier or stands beside it.
  const auto X = by("X");
  const auto Y = by("Y");
  const auto Z = by("Z");
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<PreferenceEvent> events;
    RetirementSets retirements;
    const char* error;  // nullptr: the build succeeds
    std::map<std::string, std::string> expect;
  };
  // Retired and undone differ. With e1 preferring a and e2 a tie by the same party, retiring e2
  // leaves no judgement, because e2 still replaced e1 before being withdrawn; undoing e2 brings e1
  // back, as if e2 had never been given. Withdrawn events also skip validation: an unknown
  // candidate in one does not fail the build, and a retired event that is invalid replaces
  // nothing. Among live events, the first bad one in list order decides the error, but duplicate
  // candidates are reported before any event is looked at, smallest id first.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, nullptr,
       {{"groups", ""}, {"above", ""}, {"superseded", "0"}, {"retired", "0"}, {"judgements", ""},
        {"pairs", "0 inferred 0 unknown 0 conflicted"}, {"conflicts", "0"}}},
      {"no candidates, one event", {}, {ev("e1", "a", "b", pref("a"))}, {}, "candidate a is not part of this decision",
       {}},
      {"no candidates, event retired", {}, {ev("e1", "a", "b", pref("a"))}, retire({"e1"}), nullptr,
       {{"groups", ""}}},
      {"no candidates, event undone", {}, {ev("e1", "a", "b", pref("a"))}, retire({}, {"e1"}), nullptr,
       {{"groups", ""}}},
      {"duplicate b", {"b", "a", "b"}, {}, {}, "candidate b appears more than once", {}},
      {"smallest duplicate", {"b", "b", "a", "a"}, {}, {}, "candidate a appears more than once", {}},
      {"duplicate before events", {"a", "a"}, {ev("e1", "x", "y", tie())}, {}, "candidate a appears more than once",
       {}},
      {"preference then tie, one party", {"a", "b"}, {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "a", tie(), X)},
       {}, nullptr,
       {{"superseded", "1"}, {"tied", "a-b"}, {"strict", ""}, {"judgements", "a=b:e2"},
        {"superseded_keys", "a-b:X"}, {"dc", "1,1"}}},
      {"preference then tie, two parties", {"a", "b"},
       {ev("e1", "a", "b", pref("a"), Y), ev("e2", "b", "a", tie(), X)}, {}, nullptr,
       {{"superseded", "0"}, {"tied", "a-b"}, {"strict", "a-b"}, {"judgements", "a=b:e2 a>b:e1"},
        {"groups", "a,b"}, {"conflicted", "0"}, {"dc", "2,2"}}},
      {"preference then skip", {"a", "b"}, {ev("e1", "a", "b", pref("b"), X), ev("e2", "a", "b", skip(), X)}, {},
       nullptr,
       {{"superseded", "1"}, {"skipped", "a-b"}, {"strict", ""}, {"tied", ""}, {"dc", "0,0"}, {"judgements", ""}}},
      {"retired re-answer hides the earlier one", {"a", "b"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "a", "b", pref("b"), X)}, retire({"e2"}), nullptr,
       {{"superseded", "1"}, {"retired", "1"}, {"judgements", ""}, {"strict", ""}}},
      {"retired tie re-answer", {"a", "b"}, {ev("e1", "a", "b", pref("a")), ev("e2", "a", "b", tie())},
       retire({"e2"}), nullptr, {{"superseded", "1"}, {"retired", "1"}, {"judgements", ""}}},
      {"undone re-answer is passed over", {"a", "b"}, {ev("e1", "a", "b", pref("a")), ev("e2", "a", "b", tie())},
       retire({}, {"e2"}), nullptr, {{"superseded", "0"}, {"retired", "0"}, {"judgements", "a>b:e1"}}},
      {"undone event is not validated", {"a", "b"}, {ev("e1", "a", "q", pref("a"))}, retire({}, {"e1"}), nullptr,
       {{"judgements", ""}}},
      {"retired skip is not counted", {"a", "b"}, {ev("e1", "a", "b", skip())}, retire({"e1"}), nullptr,
       {{"retired", "0"}, {"skipped", ""}}},
      {"retired invalid event replaces nothing", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a")), ev("e2", "a", "b", pref("c"))}, retire({"e2"}), nullptr,
       {{"superseded", "0"}, {"judgements", "a>b:e1"}}},
      {"retired unknown candidate ignored", {"a", "b"}, {ev("e1", "a", "z", pref("a")), ev("e2", "a", "b", tie())},
       retire({"e1"}), nullptr, {{"judgements", "a=b:e2"}}},
      {"unknown candidate ends the build", {"a", "b"}, {ev("e1", "a", "b", tie()), ev("e2", "a", "z", pref("a")),
                                                        ev("e3", "a", "a", tie())},
       {}, "candidate z is not part of this decision", {}},
      {"first failing event wins", {"a", "b"}, {ev("e1", "a", "a", tie()), ev("e2", "a", "z", tie())}, {},
       "event e1 compares a candidate with itself", {}},
      {"inferred event refused", {"a", "b"}, {ev("e1", "a", "b", pref("a"), {}, JudgementSource::Inferred)}, {},
       "event e1 claims INFERRED provenance; inferred relations are derived, not recorded", {}},
      {"three-cycle", {"a", "b", "c"},
       {ev("e1", "a", "b", pref("a"), X), ev("e2", "b", "c", pref("b"), Y), ev("e3", "c", "a", pref("c"), Z)}, {},
       nullptr,
       {{"groups", "a,b,c"}, {"above", ""}, {"conflicted", "0"}, {"conflicts", "1"},
        {"pairs", "0 inferred 0 unknown 3 conflicted"}}},
      {"chain", {"c", "a", "b"}, {ev("e1", "a", "b", pref("a")), ev("e2", "b", "c", pref("b"))}, {}, nullptr,
       {{"groups", "c|b|a"}, {"above", "1>0,2>0,2>1"}, {"conflicted", ""}, {"at_or_above", "0,1,2|1,2|2"},
        {"pairs", "1 inferred 0 unknown 0 conflicted"}}},
      {"tie and preference", {"a", "b", "c"}, {ev("e1", "a", "b", tie()), ev("e2", "a", "c", pref("a"))}, {},
       nullptr, {{"groups", "c|a,b"}, {"at_or_above", "0,1|1"}, {"pairs", "1 inferred 0 unknown 0 conflicted"}}},
      {"ids differing in case", {"b", "a", "B"}, {ev("e1", "a", "B", pref("B"))}, {}, nullptr,
       {{"candidates", "B,a,b"}, {"strict", "B-a"}, {"judgements", "B>a:e1"}, {"pairs", "0 inferred 2 unknown 0 conflicted"}}},
      {"bytes compare unsigned", {"z", "\xc3\xa9", "a"}, {ev("e1", "z", "\xc3\xa9", pref("\xc3\xa9"))}, {}, nullptr,
       {{"candidates", "a,z,\xc3\xa9"}, {"strict", "z-\xc3\xa9"}, {"judgements", "\xc3\xa9>z:e1"}}},
      {"slices make separate parties", {"a", "b"},
       {ev("e1", "a", "b", pref("a"), by("X", {"s"})), ev("e2", "a", "b", pref("a"), by("X", {"t"}))}, {}, nullptr,
       {{"superseded", "0"}, {"judgements", "a>b:e1 a>b:e2"}, {"dc", "2,2"}}},
      {"criterion version does not", {"a", "b"},
       {ev("e1", "a", "b", pref("a"), Attribution{"X", 1, {"s"}}),
        ev("e2", "a", "b", pref("b"), Attribution{"X", 2, {"s", "s"}})},
       {}, nullptr, {{"superseded", "1"}, {"judgements", "b>a:e2"}, {"superseded_keys", "a-b:X/s"}}},
      {"skip by one party, preference by another", {"a", "b"},
       {ev("e1", "a", "b", skip(), X), ev("e2", "a", "b", pref("a"), Y)}, {}, nullptr,
       {{"skipped", "a-b"}, {"strict", "a-b"}, {"judgements", "a>b:e2"}}},
      {"key order is pair order, then party", {"a", "b", "c"},
       {ev("e1", "b", "c", pref("c"), Y), ev("e2", "a", "c", pref("a"), Y), ev("e3", "a", "c", pref("a")),
        ev("e4", "a", "b", pref("a"), X)},
       {}, nullptr, {{"judgements", "a>b:e4 a>c:e3 a>c:e2 c>b:e1"}}},
      {"tie inside a tie class with a preference", {"a", "b", "c"},
       {ev("e1", "a", "b", tie(), X), ev("e2", "b", "c", tie(), X), ev("e3", "a", "c", pref("a"), Y)}, {}, nullptr,
       {{"groups", "a,b,c"}, {"conflicted", "0"}, {"pairs", "0 inferred 0 unknown 1 conflicted"}}},
  };
  for (const Case& c : cases) {
    auto built = build_graph(c.ids, c.events, c.retirements);
    // A failing row is done once its message matches; there is no graph to summarise, and its
    // expect map is empty.
    if (c.error != nullptr) {
      ASSERT_FALSE(built.ok()) << c.name;
      EXPECT_EQ(built.error().message(), c.error) << c.name;
      continue;
    }
    // Has to be an ASSERT, because the next line reads the value, which a failed build does not
    // hold.
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.error().message();
    const auto s = summary(built.value());
    for (const auto& [field, expected] : c.expect) {
      // The lookup uses at, so a misspelled field name in a row throws and fails the test instead
      // of comparing against an empty string.
      EXPECT_EQ(s.at(field), expected) << c.name << " / " << field;
    }
  }
}

// Class numbers are dense and handed out by smallest member, whatever order the pairs come in. For
// four items with 2-3 and 0-3 tied, items 0, 2 and 3 form class 0 and item 1 gets class 1. A pair
// of an item with itself, as in the last row, joins nothing.
TEST(TieClasses, NumberedBySmallestMember) {
  struct Case {
    std::uint64_t n;
    std::vector<IndexPair> pairs;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {0, {}, {}},
      {3, {}, {0, 1, 2}},
      {4, {{2, 3}, {0, 3}}, {0, 1, 0, 0}},
      {5, {{4, 1}, {3, 4}}, {0, 1, 2, 1, 1}},
      {5, {{4, 3}, {2, 1}, {3, 2}, {0, 0}}, {0, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tie_classes(c.n, c.pairs), c.expected);
  }
}

// A component is numbered when it completes, after the components it can reach. With 0 and 1 in a
// cycle, 2 and 3 in another, and an edge from 0 to 2, the cycle of 2 and 3 completes first and
// gets 0, so the result is 1,1,0,0. An edge between components thus leads to a lower number.
TEST(TarjanComponents, NumberedInCompletionOrder) {
  struct Case {
    std::vector<std::vector<std::uint64_t>> successors;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{}, {0}, {1}}, {0, 1, 2}},
      {{{1}, {}}, {1, 0}},
      {{{1}, {2}, {0}}, {0, 0, 0}},
      {{{1}, {0}, {}, {2}}, {0, 0, 1, 2}},
      {{{1, 2}, {0}, {3}, {2}}, {1, 1, 0, 0}},
      {{{3}, {0}, {1}, {2}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarjan_components(c.successors.size(), c.successors), c.expected);
  }
}

TEST(BitMatrix, LayoutAndRowUnion) {
  // Seventy columns need two 64-bit words per row, so the test covers bits on both sides of a word
  // boundary.
  BitMatrix m(70);
  EXPECT_EQ(m.words_per_row(), 2U);
  m.set(1, 65);
  m.set(1, 0);
  // Row 1 starts at word 2. Column 65 lands in its second word at bit 65 - 64 = 1, and column 0 in
  // its first word at bit 0.
  EXPECT_EQ(m.words()[1 * 2 + 1], std::uint64_t{1} << 1);
  EXPECT_EQ(m.words()[1 * 2 + 0], std::uint64_t{1});
  EXPECT_TRUE(m.test(1, 65));
  EXPECT_FALSE(m.test(65, 1));
  m.set(2, 69);
  // Row 2 holds column 69 and takes in 0 and 65 from row 1, which makes three bits, two of them
  // shared with row 1. The union of a row with itself on the next line must change nothing.
  m.union_rows(2, 1);
  m.union_rows(2, 2);
  EXPECT_EQ(m.row_count(2), 3U);
  EXPECT_EQ(m.and_count(2, m, 1), 2U);
}

TEST(BitMatrix, TransposeMatchesBitByBit) {
  std::mt19937_64 rng(3);
  // The sizes sit around multiples of 64, where a partly filled last word matters. For size 0 the
  // fill loop does not run, so the modulo by size is never evaluated.
  for (const std::uint64_t size : {0ULL, 1ULL, 63ULL, 64ULL, 65ULL, 130ULL}) {
    BitMatrix m(size);
    // Which of the two draws becomes the row is up to the compiler, so the matrix may differ
    // between builds. The test still holds, since it compares the transpose with this same matrix.
    for (std::uint64_t i = 0; i < size * 3; ++i) m.set(rng() % size, rng() % size);
    const BitMatrix t = m.transposed();
    ASSERT_EQ(t.size(), size);
    for (std::uint64_t r = 0; r < size; ++r)
      for (std::uint64_t c = 0; c < size; ++c) ASSERT_EQ(t.test(c, r), m.test(r, c)) << size << " " << r << " " << c;
    EXPECT_EQ(t.transposed(), m);
  }
}

// A matrix held by its form reads, counts, transposes, compares and takes
// writes as the same bits laid out as words.
TEST(BitMatrix, FormsActAsTheirWords) {
  struct Case {
    // make builds the matrix in its special form, while bit states independently which cells must
    // be set; the word-by-word twin is filled from bit alone.
    BitMatrix (*make)(std::uint64_t);
    bool (*bit)(std::uint64_t, std::uint64_t);
  };
  const Case forms[] = {
      {BitMatrix::zero, [](std::uint64_t, std::uint64_t) { return false; }},
      {BitMatrix::identity, [](std::uint64_t r, std::uint64_t c) { return r == c; }},
      {BitMatrix::off_diagonal, [](std::uint64_t r, std::uint64_t c) { return r != c; }},
  };
  std::mt19937_64 rng(7);
  for (const std::uint64_t size : {1ULL, 2ULL, 63ULL, 64ULL, 65ULL, 130ULL}) {
    BitMatrix random(size);
    for (std::uint64_t i = 0; i < size * 3; ++i) random.set(rng() % size, rng() % size);
    // The two vectors run in parallel: held[f] and laid[f] must stand for the same bits, with
    // held[f] made by its form and laid[f] set bit by bit.
    std::vector<BitMatrix> held;
    std::vector<BitMatrix> laid;
    for (const Case& form : forms) {
      BitMatrix words(size);
      for (std::uint64_t r = 0; r < size; ++r)
        for (std::uint64_t c = 0; c < size; ++c)
          if (form.bit(r, c)) words.set(r, c);
      held.push_back(form.make(size));
      laid.push_back(words);
    }
    // An ordinary matrix joins both lists as the fourth entry, so the and_count loop also mixes
    // each form with plain words.
    held.push_back(random);
    laid.push_back(random);
    for (std::size_t f = 0; f < held.size(); ++f) {
      const BitMatrix& m = held[f];
      ASSERT_EQ(m, laid[f]) << size << " " << f;
      EXPECT_EQ(m.transposed(), laid[f].transposed());
      for (std::uint64_t r = 0; r < size; ++r) {
        std::vector<std::uint64_t> seen;
        m.for_each_in_row(r, [&](std::uint64_t c) { seen.push_back(c); });
        std::vector<std::uint64_t> expected;
        laid[f].for_each_in_row(r, [&](std::uint64_t c) { expected.push_back(c); });
        // Comparing the visited columns as vectors checks their order as well as their membership.
        ASSERT_EQ(seen, expected) << size << " " << f << " " << r;
        ASSERT_EQ(m.row_count(r), laid[f].row_count(r));
        ASSERT_EQ(m.nonzero_words(r), laid[f].nonzero_words(r)) << size << " " << f << " " << r;
        for (std::size_t g = 0; g < held.size(); ++g) {
          const std::uint64_t s = rng() % size;
          // The other row is drawn at random to keep the work down, while each pairing of left and
          // right matrix is still tried for each row r.
          ASSERT_EQ(m.and_count(r, held[g], s), laid[f].and_count(r, laid[g], s)) << size << " " << f << " " << g;
        }
      }
    }
    // The bound leaves out the random matrix, so f covers the three forms, and (f + 1) % 3 pairs
    // each with the next.
    for (std::size_t f = 0; f + 1 < held.size(); ++f) {
      // The expected answer comes from the word versions because it depends on the size: at size 1
      // the off-diagonal matrix has no cell to set and equals zero, while at larger sizes the
      // three differ.
      EXPECT_EQ(held[f] == held[(f + 1) % 3], laid[f] == laid[(f + 1) % 3]);
      // Rows read after the words are laid out, and a write to a copy, leave
      // the form and every other copy as they were.
      const BitMatrix copy = held[f];
      // The begin and end come from separate row calls, so both calls must view the same storage
      // for the range to be valid.
      EXPECT_TRUE(std::equal(copy.row(size - 1).begin(), copy.row(size - 1).end(), laid[f].row(size - 1).begin()));
      BitMatrix written = held[f];
      written.set(0, size - 1);
      // The union comes after the set, so the last row also receives the bit just written in row
      // 0. The write and the union must both reach the copy and neither may reach held[f].
      written.union_rows(size - 1, 0);
      BitMatrix expected = laid[f];
      expected.set(0, size - 1);
      expected.union_rows(size - 1, 0);
      EXPECT_EQ(written, expected);
      EXPECT_EQ(copy, laid[f]);
      EXPECT_EQ(held[f], laid[f]);
    }
  }
}

// Random graphs against a naive closure over candidates: groups are the
// mutually reachable candidates, `above` is reachability between groups, and
// every derived fact and count follows from relation_at.
TEST(BuildGraph, MatchesNaiveClosureOnRandomGraphs) {
  std::mt19937_64 rng(20261221);
  for (int round = 0; round < 250; ++round) {
    // Between 1 and 75 candidates, so a matrix over groups can need one word per row or two.
    const std::uint64_t n = 1 + rng() % 75;
    std::vector<std::string> ids;
    for (std::uint64_t i = 0; i < n; ++i) ids.push_back(numbered("c", 1000 + i));
    const std::uint64_t events = rng() % (2 * n + 1);
    std::vector<PreferenceEvent> list;
    for (std::uint64_t e = 0; e < events; ++e) {
      const auto a = rng() % n;
      auto b = rng() % n;
      // Moves a self comparison on to the next candidate. With a single candidate b is still equal
      // to a, and the event is dropped on the next line, since it would fail the build.
      if (a == b) b = (b + 1) % n;
      if (a == b) continue;
      // Of the 20 rolls, 17 prefer the smaller index, and one each gives a reversal, a tie and a
      // skip. That keeps enough order for many groups while still producing cycles.
      const auto roll = rng() % 20;
      // Mostly a consistent order with a few reversals, ties and skips.
      Outcome o = pref(ids[std::min(a, b)]);
      if (roll == 0) o = pref(ids[std::max(a, b)]);
      if (roll == 1) o = tie();
      if (roll == 2) o = skip();
      list.push_back(ev(numbered("e", e), ids[a], ids[b], o, rng() % 3 == 0 ? by("X") : by("Y")));
    }
    const PreferenceGraph g = graph_of(ids, list);
    ASSERT_EQ(g.candidates.size(), n);

    // Naive reachability over candidates.
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    std::vector<std::vector<bool>> tied(n, std::vector<bool>(n, false));
    // Reachability and ties are both reflexive, which lets the loops below treat i == j like any
    // other pair.
    for (std::uint64_t i = 0; i < n; ++i) reach[i][i] = tied[i][i] = true;
    for (const JudgementEdge& e : g.judgements) {
      // Rows and columns use the graph's own candidate index, so the closure can be compared cell
      // by cell with group_of and tie_class. Starting from g.judgements means replaced answers and
      // skips are already gone; this test checks what is derived from them.
      const auto x = g.index_of.at(e.first());
      const auto y = g.index_of.at(e.second());
      // A preference is one edge from the preferred candidate to the other. A tie goes both ways,
      // which puts the two in the same group, and is also kept apart in tied, because a cycle of
      // preferences joins a group but not a tie class.
      reach[x][y] = true;
      if (e.is_tie()) reach[y][x] = tied[x][y] = tied[y][x] = true;
    }
    // The middle candidate k has to be the outermost loop; that is what makes a single pass give
    // the full closure.
    for (std::uint64_t k = 0; k < n; ++k)
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
          if (reach[i][k] && reach[k][j]) reach[i][j] = true;
          if (tied[i][k] && tied[k][j]) tied[i][j] = true;
        }

    std::uint64_t inferred = 0, unknown = 0, conflicted = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t unresolved = 0;
      for (std::uint64_t j = 0; j < n; ++j) {
        const bool same_group = reach[i][j] && reach[j][i];
        ASSERT_EQ(g.group_of[i] == g.group_of[j], same_group);
        ASSERT_EQ(g.tie_class[i] == g.tie_class[j], tied[i][j]);
        // The matrices are indexed by group, so these facts only apply across groups. The diagonal
        // is checked separately below.
        if (!same_group) {
          const auto gi = g.group_of[i];
          const auto gj = g.group_of[j];
          ASSERT_EQ(g.above.test(gi, gj), reach[i][j]);
          if (reach[i][j]) {
            // A group above another has the larger number, so walking the groups by number goes
            // from the bottom of the ranking upwards.
            ASSERT_GT(gi, gj);
          }
          ASSERT_EQ(g.incomparable.test(gi, gj), !reach[i][j] && !reach[j][i]);
          ASSERT_EQ(g.at_or_below.test(gi, gj), reach[i][j]);
        }
        if (i == j) continue;
        const Relation r = relation_at(g, i, j);
        // Counted for both directions, since unresolved belongs to one candidate. The totals below
        // take i < j only, so a pair counts once there.
        if (r.word == RelationWord::Unknown) ++unresolved;
        if (i < j) {
          if (r.word == RelationWord::Unknown) ++unknown;
          if (r.word == RelationWord::Conflicted) ++conflicted;
          if (r.kind == RelationKind::Inferred) ++inferred;
        }
      }
      EXPECT_EQ(candidate_standings(g)[i].unresolved, unresolved);
    }
    EXPECT_EQ(g.inferred_relations, inferred) << round;
    EXPECT_EQ(g.unresolved_pairs, unknown) << round;
    EXPECT_EQ(g.conflicted_pairs, conflicted) << round;

    for (std::uint64_t gr = 0; gr < g.group_count(); ++gr) {
      std::uint64_t above = 0, below = 0;
      // The list opens with the group itself. Groups above have larger numbers, so appending them
      // in scan order keeps it ascending, as in "0,1,2|1,2|2" for a chain of three. The counts
      // next to it add up candidates, not groups.
      std::vector<std::uint64_t> at_or_above{gr};
      for (std::uint64_t t = 0; t < g.group_count(); ++t) {
        if (g.above.test(t, gr)) {
          above += g.group_sizes[t];
          at_or_above.push_back(t);
        }
        if (g.above.test(gr, t)) below += g.group_sizes[t];
      }
      EXPECT_EQ(g.above_count[gr], above);
      EXPECT_EQ(g.below_count[gr], below);
      EXPECT_EQ(g.at_or_above[gr], at_or_above);
      // The diagonals differ by design: a group is not incomparable with itself, but it is at or
      // below itself.
      EXPECT_FALSE(g.incomparable.test(gr, gr));
      EXPECT_TRUE(g.at_or_below.test(gr, gr));
    }
  }
}

// Fed one event at a time, the builder gives after every event the graph
// build_graph gives of all of them: random runs of mostly consistent answers
// with reversals (cycles), ties (classes, contradictions), skips, a judge
// answering a pair again, judges and slices first seen late, unattributed
// answers, and withdrawn answers (retired, undone), some naming a candidate
// the decision no longer holds. An event that fails changes nothing. The
// relation of a pair, answered without building the graph, is the graph's.
TEST(GraphBuilder, EqualsRebuildAfterEveryEvent) {
  std::mt19937_64 rng(20261227);
  // The two Y entries are the same party once the slice is sorted and stripped of repeats, so an
  // answer under one replaces an answer under the other.
  const std::vector<std::optional<Attribution>> judges = {
      by("X", {"TEXT"}), std::nullopt, by("Y", {"TEXT", "IMAGE"}), by("Y", {"IMAGE", "TEXT", "TEXT"}), by("A"),
      by("Z", {"AUDIO"})};
  int failures = 0;
  for (int round = 0; round < 150; ++round) {
    // At least two candidates, which the draw of b and the use of ids[1] further down depend on.
    const std::uint64_t n = 2 + rng() % 40;
    std::vector<std::string> ids;
    for (std::uint64_t i = 0; i < n; ++i) ids.push_back(numbered("c", 1000 + i));
    std::shuffle(ids.begin(), ids.end(), rng);
    const std::uint64_t count = 1 + rng() % (3 * n);
    std::vector<PreferenceEvent> all;
    std::set<std::string> retired, undone;
    for (std::uint64_t e = 0; e < count; ++e) {
      const std::string id = numbered("e", e);
      if (!all.empty() && rng() % 5 == 0) {
        // The same pair again, by the same judge, maybe the other way.
        PreferenceEvent again = all[rng() % all.size()];
        // Only the id and the outcome change, so the pair and the judge stay those of the earlier
        // event and the new answer replaces it. If the copied event named a missing candidate,
        // this one does as well.
        again.id = id;
        again.outcome = rng() % 2 == 0 ? pref(again.left) : rng() % 2 == 0 ? pref(again.right) : tie();
        all.push_back(std::move(again));
      } else {
        const auto a = rng() % n;
        // The offset from a is between 1 and n - 1, so b can never equal a. With n = 5, a = 3 and
        // a draw of 2, b is (3 + 1 + 2) % 5 = 1.
        const auto b = (a + 1 + rng() % (n - 1)) % n;
        const auto roll = rng() % 24;
        std::string left = ids[a], right = ids[b];
        // Names a candidate not in ids, so the event fails unless it is also withdrawn.
        if (roll == 0) left = "gone";
        Outcome o = pref(std::min(left, right));
        if (roll == 1) o = pref(std::max(left, right));
        if (roll == 2) o = tie();
        if (roll == 3) o = skip();
        // The first half of the events uses only the first two judges; the others can first appear
        // later, when the builder already holds a graph.
        const auto& judge = judges[e < count / 2 ? rng() % 2 : rng() % judges.size()];
        all.push_back(ev(id, left, right, o, judge, JudgementSource::User,
                         rng() % 3 == 0 ? std::optional<std::string>(numbered("ctx", rng() % 3)) : std::nullopt));
      }
      // One id in twelve is retired and one in twelve undone, never both. The sets are complete
      // before the builder starts, so it may hold withdrawals for events it has not yet been
      // given.
      const auto withdrawn = rng() % 12;
      if (withdrawn == 0) retired.insert(id);
      if (withdrawn == 1) undone.insert(id);
    }
    const RetirementSets retirements = retire(retired, undone);

    // Started on a prefix, fed the rest.
    const std::size_t prefix = rng() % (count / 2 + 1);
    std::vector<PreferenceEvent> given(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(prefix));
    auto builder = GraphBuilder::start(ids, given, retirements);
    auto expected = build_graph(ids, given, retirements);
    ASSERT_EQ(builder.ok(), expected.ok()) << round;
    // A prefix with a bad event must fail with the same error as the full build. There is then no
    // builder to feed, so the round ends here.
    if (!builder) {
      EXPECT_EQ(builder.error(), expected.error()) << round;
      ++failures;
      continue;
    }
    ASSERT_TRUE(builder.value().graph() == expected.value()) << round;
    for (std::size_t e = prefix; e < count; ++e) {
      // The rebuild gets the accepted events plus the new one. A rejected event never enters
      // given, so later rebuilds are made without it, and the builder has to match them.
      std::vector<PreferenceEvent> more = given;
      more.push_back(all[e]);
      expected = build_graph(ids, more, retirements);
      auto added = builder.value().add(all[e]);
      ASSERT_EQ(added.ok(), expected.ok()) << round << " " << e;
      if (!added) {
        EXPECT_EQ(added.error(), expected.error()) << round << " " << e;
        ++failures;
        ASSERT_TRUE(builder.value().graph() == graph_of(ids, given, retirements)) << round << " " << e;
        continue;
      }
      // Moved only after both sides accepted the event, and before the size check, which counts
      // accepted events including skips and withdrawn ones.
      given = std::move(more);
      ASSERT_TRUE(builder.value().graph() == expected.value()) << round << " " << e;
      ASSERT_EQ(builder.value().event_count(), given.size());
      for (int probe = 0; probe < 12; ++probe) {
        // The first two probes force a missing candidate on the left and then on the right, so the
        // error path is compared too. The rest are drawn freely and may ask about a candidate and
        // itself.
        const std::string a = probe == 0 ? "gone" : ids[rng() % n];
        const std::string b = probe == 1 ? "gone" : ids[rng() % n];
        const auto want = relation(expected.value(), a, b);
        const auto got = builder.value().relation(a, b);
        ASSERT_EQ(got.ok(), want.ok()) << round << " " << e << " " << a << " " << b;
        if (want) {
          ASSERT_EQ(text(got.value()), text(want.value())) << round << " " << e << " " << a << " " << b;
        } else {
          ASSERT_EQ(got.error(), want.error());
        }
      }
    }
    // A copy keeps its graph while the original takes more.
    if (!given.empty()) {
      const GraphBuilder copy = builder.value();
      const PreferenceGraph before = copy.graph();
      // The id is not among the withdrawn ones and the judge is new, so this adds a live answer
      // that replaces none. If the copy shared changeable state with the original, its graph would
      // no longer equal before.
      ASSERT_TRUE(builder.value().add(ev("late", ids[0], ids[1], pref(ids[1]), by("Late"))));
      EXPECT_TRUE(copy.graph() == before);
      EXPECT_EQ(copy.event_count() + 1, builder.value().event_count());
    }
  }
  EXPECT_GT(failures, 0);  // the runs reached the failing events

  // The random rounds use distinct ids, so a duplicate at the start needs its own check.
  auto twice = GraphBuilder::start({"b", "a", "b"}, {}, {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().debug(), "DuplicateCandidate(CandidateId(\"b\"))");
}

}  // namespace
}  // namespace kestrabel::kernel
