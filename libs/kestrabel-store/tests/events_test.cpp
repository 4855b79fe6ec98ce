/*
 * Checks how recorded comparisons, their retirements and candidate edits are written to and read
 * from a real database file. Rows go in either through the store's typed calls or as raw SQL from
 * the fixture helpers, which can write texts the typed calls would not produce. They are then read
 * back as events, retirement sets, a graph or a tally, and compared with exact values or exact
 * error texts. The fixture tests start from the same decision and three candidates, and each works
 * on a folder of its own. The last test needs no database and walks a list in memory.
 */
#include "kestrabel/store/events.hpp"

#include <gtest/gtest.h>

#include "kestrabel/store/candidates.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT

// Exactly 14 characters long, a length the column number of the trailing-characters error below
// depends on.
constexpr const char* kTie = R"({"kind":"tie"})";

// Joins the text without escaping, so an id must hold no quote or backslash. The result is also
// compared byte for byte with what the store writes: prefer("b") gives
// {"kind":"preferred","candidate":"b"}.
std::string prefer(const std::string& id) {
  std::string out = R"({"kind":"preferred","candidate":")";
  out.append(id).append("\"}");
  return out;
}

// A text as an SQL literal (the tests' own texts hold no quote).
std::string literal(std::string_view text) {
  // The quotes are added here so that the result can be spliced into a statement where a bare NULL
  // could also stand.
  std::string out = "'";
  out.append(text).append("'");
  return out;
}

// Members are destroyed in reverse order, so the connection goes before the folder that holds its
// file. Keep folder_ declared first.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    add_decision(connection_, "d");
    add_candidate(connection_, "d", "a");
    add_candidate(connection_, "d", "b");
    add_candidate(connection_, "d", "c");
  }
  TempFolder folder_;
  Connection connection_;
};

TEST_F(EventsTest, EventsReadBackInSeqOrderWithEveryField) {
  // The ids run against the insertion order, e1 before e0, so a read sorted by id would fail the
  // comparison below. The slice is unsorted as well, to show that its order survives.
  PreferenceEvent first{"e1", "a", "b", Outcome::preferred("a"), kernel::JudgementSource::JudgedInPlace,
                        std::nullopt, true, kernel::Attribution{"mcp:x", 3, {"s2", "s1"}}};
  PreferenceEvent second{"e0", "b", "c", Outcome::tie(), kernel::JudgementSource::User, std::nullopt, false,
                         std::nullopt};
  // The last argument is the inferred expectation, kept in its own column apart from the answer.
  // Here the answer prefers a while the expectation prefers b, so a mix-up of the two would show.
  ASSERT_TRUE(insert_preference_event(connection_, "d", first, Outcome::preferred("b")).ok());
  ASSERT_TRUE(insert_preference_event(connection_, "d", second, std::nullopt).ok());
  // Joining two columns lets one scalar check both: the attribution as compact JSON, directly
  // followed by the source name.
  EXPECT_EQ(scalar(connection_, "SELECT judged_by || source FROM preference_events WHERE id = 'e1'"),
            R"({"judge":"mcp:x","criterion_version":3,"slice":["s2","s1"]}JUDGED_IN_PLACE)");
  EXPECT_EQ(scalar(connection_, "SELECT inferred_expectation FROM preference_events WHERE id = 'e1'"),
            prefer("b"));
  auto events = load_preference_events(connection_, "d");
  ASSERT_TRUE(events.ok()) << events.error().display();
  EXPECT_EQ(*events, (std::vector<PreferenceEvent>{first, second}));
  // The same id twice is refused by the database.
  auto again = insert_preference_event(connection_, "d", first, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), StoreError::Kind::Sqlite);
  // Any non-zero blind flag is true.
  exec(connection_, "INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id,"
                    " outcome_json, source, created_at, blind) VALUES ('e2', 'd', 'a', 'c', '{\"kind\":\"tie\"}',"
                    " 'USER', 1, 2)");
  events = load_preference_events(connection_, "d");
  ASSERT_TRUE(events.ok());
  EXPECT_TRUE(events->back().blind);
}

// One unreadable row among good ones fails the whole read with its exact text.
TEST_F(EventsTest, AnUnreadableRowFailsTheWholeRead) {
  // outcome and source are plain texts, while judged_by is a piece of SQL: NULL for no
  // attribution, or a quoted text.
  struct Case {
    std::string outcome;
    std::string source;
    std::string judged_by;
    std::string error;
  };
  // The columns count characters of the JSON text. After the 14 of the tie and a space, the x is
  // at 16. A source is read as a quoted JSON string, so "user" ends at 6 and " USER", with its
  // leading space, at 7. An SQL NULL means no attribution, but the stored text null is a JSON
  // value of the wrong type, and ends at 4.
  const Case cases[] = {
      {R"({"kind":"preferred"})", "USER", "NULL", "stored data could not be read: missing field `candidate`"},
      {R"({"kind":"tie"} x)", "USER", "NULL", "stored data could not be read: trailing characters at line 1 column 16"},
      {kTie, "user", "NULL",
       "stored data could not be read: unknown variant `user`, expected one of `USER`, `JUDGED_IN_PLACE`, "
       "`AI_SUGGESTED`, `AI_ACCEPTED`, `IMPORTED`, `INFERRED` at line 1 column 6"},
      {kTie, " USER", "NULL",
       "stored data could not be read: unknown variant ` USER`, expected one of `USER`, `JUDGED_IN_PLACE`, "
       "`AI_SUGGESTED`, `AI_ACCEPTED`, `IMPORTED`, `INFERRED` at line 1 column 7"},
      {kTie, "USER", "'null'", "stored data could not be read: invalid type: null, expected struct Attribution at line 1 column 4"},
  };
  // Each case gets a new file, as a bad row left by an earlier case would be the one reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempFolder folder;
    Connection connection = open_new(folder);
    add_decision(connection, "d");
    add_event_row(connection, "d", "e1", "a", "b", kTie);
    // The bad row sits between two good ones, so neither the first nor the last row alone decides
    // the result.
    add_event_row(connection, "d", "e2", "a", "b", c.outcome, c.source, c.judged_by);
    add_event_row(connection, "d", "e3", "a", "b", kTie);
    auto events = load_preference_events(connection, "d");
    ASSERT_FALSE(events.ok());
    EXPECT_EQ(events.error().display(), c.error);
  }
  // NULL where text is required, in a file whose table lost its constraints.
  Connection loose = loosen_table(folder_, std::move(connection_), "preference_events",
                                  "left_candidate_id TEXT NOT NULL", "left_candidate_id TEXT");
  // Each call takes over the connection passed to it and returns the one to use from then on.
  // connection_ has been moved from and must not be used again in this test.
  loose = loosen_table(folder_, std::move(loose), "preference_events", ") STRICT", ")");
  add_event_row(loose, "d", "e1", "a", "b", kTie);
  // The outcome {} names no kind and would not decode either, yet the error expected below is the
  // column's. Columns are counted from 0, which puts left_candidate_id at index 1.
  exec(loose, "INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
              " source, created_at) VALUES ('e2', 'd', NULL, 'b', '{}', 'USER', 1)");
  auto events = load_preference_events(loose, "d");
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(events.error().display(), "database error: invalid column type Null at index: 1, name: left_candidate_id");
}

// Texts repeated over many rows read back alike, and a text that differs
// from an earlier one only slightly is read on its own.
TEST_F(EventsTest, RepeatedTextsReadBackAsEachRowHoldsThem) {
  // Both texts carry their own SQL quotes, since they are passed on as the judged_by expression.
  const std::string ada = R"('{"judge":"ada","criterion_version":1}')";
  const std::string bo = R"('{"judge":"bo","criterion_version":1,"slice":["s"]}')";
  // e1 and e3 share both texts. e4 means the same as e1 but has a space after the first colon, so
  // it matches no earlier text byte for byte. e5 pairs the attribution of e2 with another outcome,
  // which shows that the two columns are matched separately.
  add_event_row(connection_, "d", "e1", "a", "b", prefer("a"), "USER", ada);
  add_event_row(connection_, "d", "e2", "b", "c", prefer("b"), "IMPORTED", bo);
  add_event_row(connection_, "d", "e3", "a", "c", prefer("a"), "USER", ada);
  add_event_row(connection_, "d", "e4", "a", "c", R"({"kind": "preferred","candidate":"a"})", "IMPORTED");
  add_event_row(connection_, "d", "e5", "a", "b", kTie, "USER", bo);
  auto events = load_preference_events(connection_, "d");
  ASSERT_TRUE(events.ok()) << events.error().display();
  // The stored text has no slice, and that reads as an empty one.
  const kernel::Attribution by_ada{"ada", 1, {}};
  const kernel::Attribution by_bo{"bo", 1, {"s"}};
  using kernel::JudgementSource;
  const std::vector<PreferenceEvent> expected{
      {"e1", "a", "b", Outcome::preferred("a"), JudgementSource::User, std::nullopt, false, by_ada},
      {"e2", "b", "c", Outcome::preferred("b"), JudgementSource::Imported, std::nullopt, false, by_bo},
      {"e3", "a", "c", Outcome::preferred("a"), JudgementSource::User, std::nullopt, false, by_ada},
      {"e4", "a", "c", Outcome::preferred("a"), JudgementSource::Imported, std::nullopt, false, std::nullopt},
      {"e5", "a", "b", Outcome::tie(), JudgementSource::User, std::nullopt, false, by_bo},
  };
  EXPECT_EQ(*events, expected);
  // The check gives only success or failure and must agree with the load above it.
  EXPECT_TRUE(check_preference_events(connection_, "d").ok());
}

// A row that cannot be read is reported before an earlier text that does
// not decode, and the first text that does not decode before a later one;
// checking the events fails as reading them does.
TEST_F(EventsTest, AnUnreadableRowIsReportedBeforeAnEarlierUndecodableText) {
  // The looser table is needed for the NULL inserted further down; until then its rows are all
  // complete.
  Connection loose = loosen_table(folder_, std::move(connection_), "preference_events",
                                  "left_candidate_id TEXT NOT NULL", "left_candidate_id TEXT");
  loose = loosen_table(folder_, std::move(loose), "preference_events", ") STRICT", ")");
  add_event_row(loose, "d", "e1", "a", "b", kTie);
  // Two texts fail to decode: the outcome of e2 lacks its candidate, and the source of e3 is in
  // lower case. The error of e2 is expected because its row comes first.
  add_event_row(loose, "d", "e2", "a", "b", R"({"kind":"preferred"})");
  add_event_row(loose, "d", "e3", "a", "b", kTie, "user");
  auto events = load_preference_events(loose, "d");
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().display(), "stored data could not be read: missing field `candidate`");
  auto checked = check_preference_events(loose, "d");
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().display(), events.error().display());
  // This row is last, yet its error replaces that of e2. Columns of all rows are therefore read
  // before a decoding failure is reported, an order that any faster way of reading has to keep.
  exec(loose, "INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
              " source, created_at) VALUES ('e4', 'd', NULL, 'b', '{}', 'USER', 1)");
  events = load_preference_events(loose, "d");
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().display(), "database error: invalid column type Null at index: 1, name: left_candidate_id");
  checked = check_preference_events(loose, "d");
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().display(), events.error().display());
}

TEST_F(EventsTest, RetirementSetsAndTheCurrentGraph) {
  // The three answers form a cycle, a over b, b over c and c over a, but retirements leave at most
  // one of them in force.
  add_event_row(connection_, "d", "e1", "a", "b", prefer("a"));
  add_event_row(connection_, "d", "e2", "b", "c", prefer("b"));
  add_event_row(connection_, "d", "e3", "a", "c", prefer("c"));
  retire(connection_, "d", "e1", "UNDONE");
  retire(connection_, "d", "e2", "USER_WITHDRAWN");
  // An unknown reason still retires the event: the sets below load without error and list e3 as
  // retired but not as undone. Asking for the reason itself is what fails, as Corrupt.
  retire(connection_, "d", "e3", "NO_SUCH_REASON");
  auto sets = load_retirement_sets(connection_, "d");
  ASSERT_TRUE(sets.ok());
  EXPECT_EQ(sets->retired, (std::set<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(sets->undone, (std::set<std::string>{"e1"}));
  auto reason = load_retire_reason(connection_, "e3");
  ASSERT_FALSE(reason.ok());
  EXPECT_EQ(reason.error().kind(), StoreError::Kind::Corrupt);
  EXPECT_EQ(*load_retire_reason(connection_, "e2"), RetireReason::UserWithdrawn);
  // An event that was never retired has no reason, which is an empty result and not an error.
  EXPECT_EQ(*load_retire_reason(connection_, "nope"), std::nullopt);
  ASSERT_TRUE(delete_retirement(connection_, "e2").ok());
  // Deleting a retirement that is already gone succeeds, so a reinstatement can be repeated.
  ASSERT_TRUE(delete_retirement(connection_, "e2").ok());

  // e2 (b over c) counts again; an event naming an archived candidate does not.
  auto graph = current_graph(connection_, "d");
  ASSERT_TRUE(graph.ok()) << graph.error().display();
  EXPECT_EQ(graph->candidates, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(graph->judgements.size(), 1u);
  // Archiving c leaves e2 stored and not retired, but one of its two sides is no longer active.
  // The graph drops from 1 judgement to 0, and restoring c brings the judgement back without a
  // write to the event.
  ASSERT_TRUE(update_candidate_archived(connection_, "c", true).ok());
  EXPECT_EQ(*load_active_candidate_ids(connection_, "d"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*load_candidate_ids(connection_, "d"), (std::vector<std::string>{"a", "b", "c"}));
  graph = current_graph(connection_, "d");
  ASSERT_TRUE(graph.ok());
  EXPECT_EQ(graph->judgements.size(), 0u);
  ASSERT_TRUE(update_candidate_archived(connection_, "c", false).ok());
  EXPECT_EQ(current_graph(connection_, "d")->judgements.size(), 1u);

  // A history the kernel refuses.
  add_event_row(connection_, "d", "e4", "a", "b", kTie, "INFERRED");
  graph = current_graph(connection_, "d");
  ASSERT_FALSE(graph.ok());
  EXPECT_EQ(graph.error().display(),
            "stored history is not valid: event e4 claims INFERRED provenance; inferred relations are derived, not "
            "recorded");
  EXPECT_EQ(graph.error().debug(), R"(Kernel(InferredSourceOnDirectEvent(EventId("e4"))))");
}

// Compares answers with the expectations stored beside them. Agreement is matched, a tie where a
// preference was expected is equal, and a preference that differs from the expectation is
// reversed, even when a tie was expected.
TEST_F(EventsTest, CrossCheckTally) {
  struct Row {
    const char* id;
    std::string answer;
    std::string expectation;  // SQL: NULL or a quoted text
    std::int64_t created_at;
  };
  const Row rows[] = {
      {"e1", prefer("a"), literal(prefer("a")), 1},  // matched
      {"e2", prefer("a"), literal(kTie), 2},  // reversed
      {"e3", kTie, literal(prefer("b")), 3},  // equal
      {"e4", kTie, literal(kTie), 4},  // matched
      {"e5", R"({"kind":"skip"})", literal(prefer("a")), 5},  // skipped
      {"e6", prefer("a"), "NULL", 6},  // no expectation: not counted
      {"e7", prefer("b"), literal(prefer("a")), 7},  // retired: not counted
      {"e0", prefer("b"), literal(prefer("a")), 2},  // reversed; same time as e2, before it by id
  };
  for (const Row& r : rows) add_event_row(connection_, "d", r.id, "a", "b", r.answer, "USER", "NULL", r.expectation, r.created_at);
  retire(connection_, "d", "e7", "UNDONE");
  auto tally = load_cross_check_events(connection_, "d");
  ASSERT_TRUE(tally.ok()) << tally.error().display();
  // Matched are e1 and e4, reversed e2 and e0, equal e3 and skipped e5. That makes six of the
  // eight rows; e6 and e7 are left out.
  EXPECT_EQ(tally->matched, 2u);
  EXPECT_EQ(tally->reversed, 2u);
  EXPECT_EQ(tally->equal, 1u);
  EXPECT_EQ(tally->skipped, 1u);
  // The flag is true for a reversed answer and false for an equal one. The two reversed rows of
  // time 2 come before the equal row of time 3, though e0 was inserted last. A skip is no
  // disagreement.
  EXPECT_EQ(tally->disagreements,
            (std::vector<Disagreement>{{"a", "b", true}, {"a", "b", true}, {"a", "b", false}}));
  // One expectation that does not decode fails the whole tally; the row is not passed over.
  add_event_row(connection_, "d", "e9", "a", "b", kTie, "USER", "NULL", "'{}'", 9);
  tally = load_cross_check_events(connection_, "d");
  ASSERT_FALSE(tally.ok());
  EXPECT_EQ(tally.error().kind(), StoreError::Kind::Corrupt);
}

TEST_F(EventsTest, ACandidateNamedByAnyAnswerCannotBeRemoved) {
  add_decision(connection_, "other");
  add_candidate(connection_, "other", "x");
  add_event_row(connection_, "d", "e1", "a", "b", prefer("a"));
  // This answer belongs to another decision but names a, and e1 is about to be retired. Both still
  // count, hence the 2 in the refusal below.
  add_event_row(connection_, "other", "e2", "x", "a", prefer("x"));
  retire(connection_, "d", "e1", "UNDONE");
  // The note is on the pair a and c and the open is for c, so both tables hold a row when c is
  // deleted. The later counts of 0 then mean something.
  exec(connection_,
       "INSERT INTO annotations (id, decision_id, subject_kind, pair_left, pair_right, criterion_version,"
       " subject_json, locus_json, note, author, created_at) VALUES ('n1', 'd', 'COMPARISON', 'a', 'c', 1, '{}',"
       " '{}', 'x', '', 1);"
       "INSERT INTO pending_opens VALUES ('o1', 'd', 'c', 'm', 1);");
  auto refused = delete_candidate(connection_, "a");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "a appears in 2 recorded comparison(s); archive it instead");
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM candidates WHERE id = 'a'"), "1");
  // Archiving works instead.
  ASSERT_TRUE(update_candidate_archived(connection_, "a", true).ok());
  EXPECT_TRUE(load_candidate(connection_, "a")->archived);
  // A candidate no answer names goes, with its notes and opens.
  ASSERT_TRUE(delete_candidate(connection_, "c").ok());
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM candidates WHERE id = 'c'"), "0");
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM annotations"), "0");
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM pending_opens"), "0");
  // Deleting an id that does not exist is a success, not a NotFound.
  EXPECT_TRUE(delete_candidate(connection_, "never-was").ok());
  EXPECT_EQ(*count_candidate_events(connection_, "x"), 1);
}

TEST_F(EventsTest, CandidateTextAndIds) {
  ASSERT_TRUE(update_candidate_text(connection_, "a", "New", std::string("Sub"), "notes", std::nullopt).ok());
  // The second call passes no subtitle, which clears the stored one instead of keeping it.
  // coalesce then gives the dash: New, -, notes.
  ASSERT_TRUE(update_candidate_text(connection_, "a", "New", std::nullopt, "notes", std::nullopt).ok());
  EXPECT_EQ(scalar(connection_, "SELECT title || coalesce(subtitle, '-') || notes FROM candidates WHERE id = 'a'"),
            "New-notes");
  auto missing = update_candidate_text(connection_, "zz", "t", std::nullopt, "", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "candidate zz not found");
  EXPECT_EQ(missing.error().debug(), R"(NotFound("candidate zz"))");

  const std::string candidate = new_candidate_id();
  const std::string decision = new_decision_id();
  const std::string event = new_event_id();
  // Each id is a prefix followed by a 36-character UUID: 5 + 36 = 41, 4 + 36 = 40 and 3 + 36 = 39.
  EXPECT_EQ(candidate.size(), 41u);
  EXPECT_EQ(decision.size(), 40u);
  EXPECT_EQ(event.size(), 39u);
  EXPECT_EQ(candidate.substr(0, 5), "cand-");
  // Past the prefix, offset 14 holds the UUID's version digit, 4 for a random one, and offset 19
  // its variant, one of 8, 9, a or b.
  EXPECT_EQ(candidate[5 + 14], '4');
  EXPECT_NE(std::string("89ab").find(candidate[5 + 19]), std::string::npos);
  EXPECT_NE(new_event_id(), event);
}

// An event is passed over only when it is both retired and names a candidate missing from the
// index. Retired e2 is returned because its candidates resolve, and e3 is returned although one is
// gone, so the caller gets to see that problem.
TEST(NextUsableEvent, PassesOverRetiredEventsThatNoLongerResolve) {
  const std::vector<PreferenceEvent> events = {
      {"e1", "a", "gone", Outcome::preferred("a"), kernel::JudgementSource::User, {}, false, {}},  // retired, unplaceable
      {"e2", "a", "b", Outcome::tie(), kernel::JudgementSource::User, {}, false, {}},             // retired, fine
      {"e3", "a", "gone", Outcome::tie(), kernel::JudgementSource::User, {}, false, {}},          // not retired
  };
  const std::set<std::string> retired = {"e1", "e2"};
  kernel::IndexMap index;
  index.emplace("a", 0);
  index.emplace("b", 1);
  // Each call moves this view past the event it returns, which is how the loop advances and ends.
  // The view does not own the events, so the vector must outlive it.
  std::span<const PreferenceEvent> remaining(events);
  std::vector<std::string> used;
  while (auto event = next_usable_event(remaining, retired, index)) used.push_back(event->id);
  EXPECT_EQ(used, (std::vector<std::string>{"e2", "e3"}));
}

}  // namespace
}  // namespace kestrabel::store
