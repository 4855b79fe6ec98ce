/*
 * Changes a workspace step by step and compares the tallies and the graph kept for a decision with
 * what plain reads of the same file give at that moment. answer() writes an answer with its
 * provenance, expect_fresh() checks the tallies against load_cross_check_events and
 * count_counterbalancing, then hands the decision to expect_fresh_graph(). Failures are compared
 * as well, by the text of their errors. The steps of a test share one workspace and are not reset
 * in between, so a later step runs on what the earlier ones left.
 */
#include "kestrabel/store/answer_tallies.hpp"

#include "kestrabel/store/graph_memo.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT

// The candidate goes into the JSON as it is, without escaping, so it must hold no double quote or
// backslash.
std::string prefer(const std::string& candidate) {
  return R"({"kind":"preferred","candidate":")" + candidate + R"("})";
}
constexpr const char* kTie = R"({"kind":"tie"})";
// Makes an SQL text literal without doubling inner apostrophes, so the text must hold none; the
// JSON used here does not.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Two decisions, "d" and "e", whose candidate ids are the decision's id and a letter: "da", "db",
// "dc", "ea" and so on. answer() relies on this when it names its two sides.
class AnswerTalliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    for (const char* decision : {"d", "e"}) {
      add_decision(connection_, decision);
      for (const char* c : {"a", "b", "c"}) add_candidate(connection_, decision, std::string(decision) + c);
    }
  }

  // An answer of `decision` on (a, b) with an expectation (or none: "") and a
  // provenance naming side A (or none: ""), written as the writers write
  // them: the answer and its provenance in one transaction.
  void answer(Connection& connection, const std::string& decision, const std::string& id, const std::string& outcome,
              const std::string& expectation, const std::string& position_a, std::int64_t created_at) {
    auto tx = Transaction::begin(connection);
    ASSERT_TRUE(tx.ok());
    // The expectation is passed as SQL text: the bare word NULL for none, otherwise a quoted
    // literal.
    add_event_row(connection, decision, id, decision + "a", decision + "b", outcome, "USER", "NULL",
                  expectation.empty() ? "NULL" : quoted(expectation), created_at);
    if (!position_a.empty()) provenance(connection, id, position_a);
    ASSERT_TRUE(tx->commit().ok());
  }
  void answer(const std::string& id, const std::string& outcome, const std::string& expectation,
              const std::string& position_a, std::int64_t created_at) {
    answer(connection_, "d", id, outcome, expectation, position_a, created_at);
  }

  static void provenance(Connection& connection, const std::string& event, const std::string& position_a) {
    JudgementProvenance kept;
    kept.position_a = position_a;
    ASSERT_TRUE(insert_judgement_provenance(connection, event, kept).ok());
  }

  // The kept tallies are what the two plain reads give now, failure for failure.
  void expect_fresh(const std::string& step, const std::string& decision = "d") {
    SCOPED_TRACE(step);
    auto kept = answer_tallies(connection_, decision);
    auto crosschecks = load_cross_check_events(connection_, decision);
    auto counts = count_counterbalancing(connection_, decision);
    // If both plain reads fail, the error of the cross-checks is the one the kept tallies must
    // report; the error of the counts is expected only when the cross-checks could be read.
    if (!crosschecks.ok() || !counts.ok()) {
      ASSERT_FALSE(kept.ok());
      EXPECT_EQ(kept.error().display(), (crosschecks.ok() ? counts.error() : crosschecks.error()).display());
      return;
    }
    ASSERT_TRUE(kept.ok()) << kept.error().display();
    EXPECT_EQ(kept->crosschecks, *crosschecks);
    EXPECT_EQ(kept->counterbalancing, *counts);
    // Given again, unchanged, while the file is.
    auto again = answer_tallies(connection_, decision);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *kept);
    // Reached only when the tallies could be read; a step with failing tallies has returned above.
    expect_fresh_graph(decision);
  }

  // The kept graph (taken forward answer by answer where it can be) is the
  // graph built afresh now, failure for failure.
  void expect_fresh_graph(const std::string& decision) {
    auto kept = shared_current_graph(connection_, decision);
    auto fresh = current_graph(connection_, decision);
    // The message is built only when the two disagree, so exactly one of them holds an error, and
    // the expression picks that one.
    ASSERT_EQ(kept.ok(), fresh.ok()) << (kept.ok() ? fresh.error() : kept.error()).display();
    if (!kept.ok()) {
      EXPECT_EQ(kept.error().display(), fresh.error().display());
      return;
    }
    // Compares the graphs by value. The kept one is reached through the result and then through
    // the pointer it holds, the fresh one through its result alone.
    EXPECT_TRUE(**kept == *fresh);
  }

  TempFolder folder_;
  Connection connection_;
};

TEST_F(AnswerTalliesTest, KeptTalliesEqualAFreshReadAfterEveryKindOfChange) {
  answer("e1", prefer("da"), prefer("da"), "da", 10);   // matched; A wins
  answer("e2", prefer("da"), kTie, "db", 20);            // reversed; B wins
  answer("e3", kTie, prefer("db"), "da", 30);            // equal; undecided
  answer("e4", R"({"kind":"skip"})", prefer("da"), "", 40);  // skipped
  answer("e5", prefer("db"), "", "db", 50);              // no expectation; A wins
  answer("e6", prefer("da"), "", "", 55);
  exec(connection_, "INSERT INTO judgement_provenance VALUES ('e6', 'not json', 1)");  // counts for nothing
  auto first = answer_tallies(connection_, "d");
  ASSERT_TRUE(first.ok());
  // e1 to e4 carry an expectation and fall one into each class; e5 and e6 have none and are left
  // out, which gives 4.
  EXPECT_EQ(first->crosschecks.matched + first->crosschecks.reversed + first->crosschecks.equal +
                first->crosschecks.skipped,
            4u);
  // Four answers have a provenance that reads (e1, e2, e3, e5), three of those prefer a candidate
  // (e3 is a tie), and in two the preferred one is side A (e1 and e5).
  EXPECT_EQ(first->counterbalancing, (Counterbalancing{4, 3, 2}));
  expect_fresh("first read");

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // A second connection to the same file. Its commits change what connection_ must report without
  // passing through connection_.
  Connection other = open_new(folder_);
  const Step steps[] = {
      {"an answer", [&] { answer("e7", prefer("db"), prefer("da"), "da", 60); }},
      {"an undo", [&] { retire(connection_, "d", "e2", "UNDONE"); }},
      {"a withdrawal replacing it",
       [&] { exec(connection_, "INSERT OR REPLACE INTO retired_events VALUES ('e2', 'd', 'USER_WITHDRAWN', 2)"); }},
      {"a retirement of a side-A answer", [&] { retire(connection_, "d", "e5", "USER_WITHDRAWN"); }},
      {"a reinstatement", [&] { exec(connection_, "DELETE FROM retired_events WHERE event_id = 'e2'"); }},
      {"an answer from a clock set back", [&] { answer("e8", kTie, prefer("da"), "db", 15); }},
      {"an answer in another decision", [&] { answer(connection_, "e", "f1", prefer("ea"), kTie, "ea", 70); }},
      {"another program's answer", [&] { answer(other, "d", "e9", prefer("da"), kTie, "db", 80); }},
      {"another program's undo", [&] { retire(other, "d", "e9", "UNDONE"); }},
      {"a provenance written after its answer",
       [&] {
         add_event_row(connection_, "d", "e10", "da", "db", prefer("db"), "USER", "NULL", "NULL", 90);
         // Reads the tallies while e10 has no provenance, so that the provenance written next has
         // to change a result already given.
         expect_fresh("before its provenance");
         provenance(connection_, "e10", "db");
       }},
      {"a write elsewhere", [&] { exec(connection_, "UPDATE decisions SET name = 'Renamed' WHERE id = 'd'"); }},
      {"an archived candidate", [&] { exec(connection_, "UPDATE candidates SET archived = 1 WHERE id = 'db'"); }},
      {"a rolled-back answer",
       [&] {
         auto tx = Transaction::begin(connection_);
         ASSERT_TRUE(tx.ok());
         add_event_row(connection_, "d", "e11", "da", "db", prefer("db"), "USER", "NULL", quoted(kTie), 95);
         provenance(connection_, "e11", "da");
         // The read inside the transaction must count e11, and the one after the step, once it is
         // rolled back, must not.
         expect_fresh("inside the transaction");
         tx->rollback();
       }},
      {"the other decision deleted", [&] { exec(connection_, "DELETE FROM decisions WHERE id = 'e'"); }},
      {"the decision deleted and made again under its id",
       [&] {
         // The id stays the same while all its answers go, so tallies kept under "d" from before
         // must not be carried over to g1.
         exec(connection_, "DELETE FROM decisions WHERE id = 'd'");
         add_decision(connection_, "d");
         for (const char* c : {"da", "db"}) add_candidate(connection_, "d", c);
         answer("g1", prefer("db"), prefer("db"), "db", 110);
       }},
      {"an answer after that", [&] { answer("g2", prefer("da"), prefer("db"), "da", 120); }},
      {"an answer whose expectation does not read",
       [&] { add_event_row(connection_, "d", "bad", "da", "db", kTie, "USER", "NULL", "'{}'", 130); }},
      {"that answer retired", [&] { retire(connection_, "d", "bad", "UNDONE"); }},
  };
  // The order of the steps matters: the reinstatement needs the retirement of e2 before it, and
  // the last step retires the answer "bad" that the step before it wrote.
  for (const Step& step : steps) {
    step.change();
    expect_fresh(step.name);
  }
}

TEST_F(AnswerTalliesTest, DecisionsAreKeptApart) {
  answer("e1", prefer("da"), kTie, "da", 10);
  answer(connection_, "e", "f1", prefer("ea"), prefer("ea"), "eb", 20);
  for (int round = 0; round < 2; ++round) {
    expect_fresh("d", "d");
    expect_fresh("e", "e");
    // Adds e2 and then e3 to "d" alone, so in the second round "d" has changed since its last read
    // while "e" has not.
    answer("e" + std::to_string(round + 2), kTie, kTie, "db", 30 + round);
  }
  // More decisions than are kept: each still equals its fresh read.
  for (int n = 0; n < 10; ++n) {
    const std::string decision = "x" + std::to_string(n);
    add_decision(connection_, decision);
    expect_fresh(decision, decision);
  }
  // Ten other decisions have been read since, so this must hold whether the tallies of "d" were
  // still kept or had to be read again.
  expect_fresh("d again", "d");
}

}  // namespace
}  // namespace kestrabel::store
