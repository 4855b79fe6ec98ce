/*
 * Covers what is stored beside an answer about how it was given, and the records of media opened
 * before an answer exists. The first test fixes the JSON form, both the exact text written and the
 * error messages on reading. The others store rows in a temporary workspace holding one decision
 * "d" and check loading and counting. Many payloads go in by plain SQL, because the counts have to
 * cope with stored text that does not read.
 */
#include "kestrabel/store/provenance.hpp"

#include <gtest/gtest.h>

#include "kestrabel/store/pending_opens.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT

TEST(JudgementProvenanceForm, WritesEveryMemberAndReadsTolerantly) {
  // Empty members are still written, as null or [], so the stored form has the same members
  // whatever the value holds.
  EXPECT_EQ(json::to_json(JudgementProvenance{}),
            R"({"position_a":null,"sides":[],"in_place":[],"consumed_evidence":null,"evidence_snapshot":null})");
  // The keys are given as right, left and expected back as left, right: canonical() puts object
  // keys in order, so equal evidence gives equal text.
  auto snapshot = json::parse(R"({"right":1,"left":[2.5,"x"]})");
  ASSERT_TRUE(snapshot.ok());
  JudgementProvenance full{std::string("a"),
                           {SideViewing{"A", "a", 1, {ItemViewing{"m", records::MediaKind::Audio, 0.25, true}}}},
                           {OpenedInPlace{"a", "m", 5, std::nullopt}},
                           std::nullopt,
                           snapshot->canonical()};
  EXPECT_EQ(json::to_json(full),
            R"({"position_a":"a","sides":[{"position":"A","candidate":"a","coverage":1.0,"items":[{"media":"m",)"
            R"("kind":"AUDIO","coverage":0.25,"seen":true}]}],"in_place":[{"candidate":"a","media":"m",)"
            R"("opened_at":5,"duration_ms":null}],"consumed_evidence":null,)"
            R"("evidence_snapshot":{"left":[2.5,"x"],"right":1}})");

  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // An object may also be given as an array of its fields in order, unknown members are skipped,
  // and absent lists read as empty, though an explicit null for a list is an error. The last two
  // cases sit on either side of the nesting limit: the outer object plus 126 arrays is 127 levels
  // and reads, while one more array fails at its own bracket, column 21 + 127 = 148.
  const Case cases[] = {
      {"{}", ""},
      {R"( {"other":[1,{"x":2}],"position_a":null} )", ""},
      {R"(["a",[["A","a",1,[]]]])", ""},
      {R"({"sides":[{"position":"A","candidate":"a","coverage":1,"items":[{"media":"m","kind":"TEXT","coverage":0}]}]})",
       ""},
      {R"({"in_place":[{"candidate":"a","media":"m","opened_at":1,"duration_ms":null}]})", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct JudgementProvenance at line 1 column 1"},
      {R"({"sides":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"sides":[["A","a",1]]})", "invalid length 3, expected struct SideViewing with 4 elements at line 1 column 21"},
      {R"({"sides":[{"position":"A","candidate":"a","coverage":1,"items":[{"media":"m","kind":"TEXT"}]}]})",
       "missing field `coverage` at line 1 column 91"},
      {R"({"sides":[{"position":"A","candidate":"a","coverage":null,"items":[]}]})",
       "invalid type: null, expected f64 at line 1 column 57"},
      {R"({"in_place":[{"candidate":"a","media":"m","opened_at":1.5}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 57"},
      {R"({"position_a":"a","position_a":"b"})", "duplicate field `position_a` at line 1 column 30"},
      {R"(["a",[],[],null,null,1])", "invalid length 6, expected 5 elements in sequence at line 1 column 23"},
      {R"({"evidence_snapshot":)" + std::string(126, '[') + std::string(126, ']') + "}", ""},
      {R"({"evidence_snapshot":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 148"},
  };
  for (const Case& c : cases) {
    auto read = json::read_body<JudgementProvenance>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.text << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      // The message is compared whole, position included, so a change in how far the reader gets
      // before it stops shows up here as well.
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
  }
  // The kind may also be written as an object with the variant name as its key and null as its
  // value. An absent "seen" becomes false, unlike an absent "coverage", which is an error in the
  // table above.
  auto defaulted = json::read_body<JudgementProvenance>(R"({"sides":[{"position":"A","candidate":"a","coverage":1,)"
                                                        R"("items":[{"media":"m","kind":{"IMAGE":null},"coverage":0}]}]})");
  ASSERT_TRUE(defaulted.ok());
  EXPECT_FALSE(defaulted->sides[0].items[0].seen);
  EXPECT_EQ(defaulted->sides[0].items[0].kind, records::MediaKind::Image);
}

class ProvenanceTest : public ::testing::Test {
 protected:
  // Events belong to a decision, so "d" has to exist before a test adds any. A test that deletes
  // the decisions must add it again.
  void SetUp() override {
    connection_ = open_new(folder_);
    add_decision(connection_, "d");
  }
  // The event row goes in first because the provenance row refers to it by foreign key. The
  // payload is pasted between single quotes in the SQL and so must not contain one itself. Nothing
  // checks the JSON on this way in, which lets tests store payloads that do not read.
  void answer(const std::string& id, const std::string& outcome, const std::string& payload) {
    add_event_row(connection_, "d", id, "a", "b", outcome);
    exec(connection_, "INSERT INTO judgement_provenance VALUES ('" + id + "', '" + payload + "', 1)");
  }
  // Declared before connection_, so it is destroyed after it and the folder outlives the open
  // database.
  TempFolder folder_;
  Connection connection_;
};

TEST_F(ProvenanceTest, InsertKeepsTheFirstAndLoadReadsIt) {
  add_event_row(connection_, "d", "e1", "a", "b", R"({"kind":"tie"})");
  const JudgementProvenance first{std::string("a"), {}, {}, json::Value(true), std::nullopt};
  ASSERT_TRUE(insert_judgement_provenance(connection_, "e1", first).ok());
  // A second insert for the same event succeeds but changes nothing. The load below would return
  // the empty value if the later one won.
  ASSERT_TRUE(insert_judgement_provenance(connection_, "e1", JudgementProvenance{}).ok());
  EXPECT_EQ(*load_judgement_provenance(connection_, "e1"), first);
  // An event without provenance is an empty optional inside a successful result, not an error.
  EXPECT_EQ(*load_judgement_provenance(connection_, "none"), std::nullopt);
  // Passing over a duplicate must not hide other constraints: an event that does not exist is
  // still an error.
  auto orphan = insert_judgement_provenance(connection_, "no-event", first);
  EXPECT_EQ(orphan.error().display(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(ProvenanceTest, CounterbalancingPassesOverWhatDoesNotRead) {
  EXPECT_EQ(*count_counterbalancing(connection_, "d"), (Counterbalancing{0, 0, 0}));
  answer("e1", R"({"kind":"preferred","candidate":"a"})", R"({"position_a":"a"})");  // A wins
  answer("e2", R"({"kind":"preferred","candidate":"b"})", R"({"position_a":"a"})");  // B wins
  answer("e3", R"({"kind":"tie"})", R"({"position_a":"b"})");                        // counted only
  answer("e4", R"({"kind":"preferred","candidate":"a"})", R"({})");                  // no side A
  answer("e5", R"({"kind":"preferred","candidate":"a"})", R"({"position_a":1})");    // unreadable
  answer("e6", R"({"kind":"bogus"})", R"({"position_a":"a"})");                      // outcome unreadable
  answer("e7", R"({"kind":"preferred","candidate":"a"})", R"({"position_a":"a"})");  // retired
  retire(connection_, "d", "e7", "USER_WITHDRAWN");
  // Four answers name a side A: e1, e2, e3 and e6, whose payload reads although its outcome does
  // not. Two of them prefer a candidate, e1 and e2, and in one, e1, that candidate is side A. If
  // the retired e7 were counted, the result would be 5, 3, 1 + 1 = 2.
  EXPECT_EQ(*count_counterbalancing(connection_, "d"), (Counterbalancing{4, 2, 1}));
  // Counting passes over e5, but loading it directly reports the corrupt payload.
  auto unreadable = load_judgement_provenance(connection_, "e5");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind(), StoreError::Kind::Corrupt);
}

TEST_F(ProvenanceTest, PayloadsOfOneDecisionUnread) {
  answer("e1", R"({"kind":"tie"})", R"({"position_a":"a"})");
  answer("e2", R"({"kind":"tie"})", R"({"position_a":1})");  // unreadable, handed over as stored
  add_event_row(connection_, "d", "e3", "a", "b", R"({"kind":"tie"})");  // no provenance
  add_decision(connection_, "d2");
  add_event_row(connection_, "d2", "x1", "a", "b", R"({"kind":"tie"})");
  exec(connection_, R"(INSERT INTO judgement_provenance VALUES ('x1', '{}', 1))");
  auto payloads = load_provenance_payloads(connection_, "d");
  ASSERT_TRUE(payloads.ok());
  // e3 has no provenance and gets no entry, x1 belongs to another decision, and e2 appears
  // although it cannot be read. Reading is left to the caller, one payload at a time, so one bad
  // payload does not spoil the rest.
  EXPECT_EQ(*payloads, (std::map<std::string, std::string, std::less<>>{{"e1", R"({"position_a":"a"})"},
                                                                        {"e2", R"({"position_a":1})"}}));
  EXPECT_EQ(read_judgement_provenance(payloads->at("e1"))->position_a, "a");
  EXPECT_EQ(read_judgement_provenance(payloads->at("e2")).error().kind(), StoreError::Kind::Corrupt);
}

TEST_F(ProvenanceTest, CounterbalancingCountsAPayloadExactlyWhenItReadsWhole) {
  // The counts read side A without building the evidence; a payload counts
  // exactly when the whole provenance reads and names side A.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Each payload starts with a readable side A, so a count that stopped there would accept them
  // all. What follows decides: broken syntax, nesting that is too deep, a number out of range, a
  // wrong type, a repeated member, trailing text or an array that is too long.
  const std::vector<std::string> payloads = {
      R"({"position_a":"a","evidence_snapshot":{"schema":1,"candidates":[{"evidence":[]}]}})",
      R"({"position_a":"a","evidence_snapshot":[1,})",
      R"({"position_a":"a","consumed_evidence":null,"evidence_snapshot":null})",
      R"({"position_a":"a","consumed_evidence":"\u00e9\ud800"})",
      R"({"position_a":"a","evidence_snapshot":)" + deep + "}",
      R"({"position_a":"a","evidence_snapshot":1e999})",
      R"({"position_a":"a","sides":3})",
      R"({"position_a":"a","position_a":"b"})",
      R"({"position_a":"a","other":[1,{"x":2}]})",
      R"({"position_a":"a"} x)",
      R"(["a",[],[],null,{"k":[true]}])",
      R"(["a",[],[],null,{"k":[true]},6])",
  };
  std::size_t counted = 0;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // The order matters. Deleting the decisions removes their events and provenance by cascade, so
    // the second statement meets an empty table. Run first, it would be refused by the trigger
    // that keeps provenance append-only.
    exec(connection_, "DELETE FROM decisions; DELETE FROM judgement_provenance");
    add_decision(connection_, "d");
    const std::string event = "p" + std::to_string(i);
    answer(event, R"({"kind":"preferred","candidate":"a"})", payloads[i]);
    auto whole = load_judgement_provenance(connection_, event);
    // Three layers have to hold, tested from the outside in: the load succeeded, a row was found,
    // and it names a side A. Each test guards the dereference in the next.
    const bool counts = whole.ok() && *whole && (*whole)->position_a;
    counted += counts ? 1 : 0;
    // The outcome prefers "a", which is also side A, so one counted answer raises all three
    // numbers together.
    const Counterbalancing expected = counts ? Counterbalancing{1, 1, 1} : Counterbalancing{0, 0, 0};
    EXPECT_EQ(*count_counterbalancing(connection_, "d"), expected) << payloads[i];
  }
  // Both sides of the rule are met.
  EXPECT_GT(counted, 0U);
  EXPECT_LT(counted, payloads.size());
}

TEST_F(ProvenanceTest, PendingOpens) {
  ASSERT_TRUE(insert_pending_open(connection_, "d", "a", "m1").ok());
  ASSERT_TRUE(insert_pending_open(connection_, "d", "b", "m2").ok());
  ASSERT_TRUE(insert_pending_open(connection_, "d", "c", "m3").ok());
  // Joins the length of the id to its first five characters: "41" and "open-". That leaves 36
  // characters after the prefix.
  EXPECT_EQ(scalar(connection_, "SELECT length(id) || substr(id, 1, 5) FROM pending_opens LIMIT 1"), "41open-");
  auto statement = connection_.prepare("SELECT candidate_id, media_id, opened_at FROM pending_opens ORDER BY media_id");
  ASSERT_TRUE(statement.ok());
  // The row reader returns an empty optional both after the last row and on failure. Only this
  // variable tells the two apart, so it has to be checked after the loop.
  std::optional<StoreError> error;
  std::vector<std::string> read;
  while (auto open = read_pending_open_row(*statement, error)) read.push_back(open->candidate_id + open->media_id);
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(read, (std::vector<std::string>{"am1", "bm2", "cm3"}));
  // The last two columns are swapped, so the reader meets an integer where it expects the media
  // id. It reads by position, and a query that feeds it must keep the order candidate, media,
  // time.
  auto wrong = connection_.prepare("SELECT candidate_id, opened_at, media_id FROM pending_opens");
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(read_pending_open_row(*wrong, error), std::nullopt);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), StoreError::Kind::Sqlite);
  // One call clears the opens of both candidates of a pair, here b and a, and leaves those of c.
  ASSERT_TRUE(delete_pending_opens(connection_, "d", "b", "a").ok());
  EXPECT_EQ(scalar(connection_, "SELECT group_concat(candidate_id) FROM pending_opens"), "c");
}

}  // namespace
}  // namespace kestrabel::store
