/*
 * Checks that a connection hands out one shared graph of a decision for as long as nothing the
 * graph is read from has changed. Reuse is seen by comparing pointers, and correctness by
 * comparing the contents with a graph that current_graph builds afresh. Changes come from the
 * connection's own writes, from transactions committed or rolled back, and from a second
 * connection to the same file. Failed builds and closed connections are covered too.
 */
#include "kestrabel/store/graph_memo.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT

// Usable only for pairs in which a is one of the two sides.
constexpr const char* kPreferA = R"({"kind":"preferred","candidate":"a"})";

// Sets up two decisions, so that a write to one can be told from a write to the other. Decision d
// has the candidates da, db, a and c and one answer, a over c; decision e has ea and eb and no
// answers.
class GraphMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    for (const char* decision : {"d", "e"}) {
      add_decision(connection_, decision);
      // The decision's name leads the id because candidates are looked up by id alone, across
      // decisions.
      add_candidate(connection_, decision, std::string(decision) + "a");
      add_candidate(connection_, decision, std::string(decision) + "b");
    }
    add_candidate(connection_, "d", "a");
    add_candidate(connection_, "d", "c");
    add_event_row(connection_, "d", "e1", "a", "c", kPreferA);
  }

  // On failure this records the error and returns null. A caller that goes on to use the graph
  // relies on the build having succeeded.
  std::shared_ptr<const PreferenceGraph> graph(const char* decision = "d") {
    auto shared = shared_current_graph(connection_, decision);
    EXPECT_TRUE(shared.ok()) << shared.error().display();
    return shared.ok() ? *shared : nullptr;
  }

  // The graph as current_graph builds it now.
  void expect_current(const std::shared_ptr<const PreferenceGraph>& shared, const char* decision = "d") {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    auto fresh = current_graph(connection_, decision);
    ASSERT_TRUE(fresh.ok()) << fresh.error().display();
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(*shared == *fresh);
  }

  TempFolder folder_;
  Connection connection_;
};

TEST_F(GraphMemoTest, TheSameGraphIsGivenUntilTheFileChanges) {
  // Holding the pointer matters beyond the comparison: while it lives, no new graph can be given
  // the same address, so unequal pointers do prove a rebuild.
  const auto first = graph();
  expect_current(first);
  EXPECT_EQ(graph(), first);
  // This connection's own write.
  add_event_row(connection_, "d", "e2", "a", "da", kPreferA);
  const auto second = graph();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->judgements.size(), 2U);
  // A write that changes no value still counts as a change.
  exec(connection_, "UPDATE candidates SET title = title WHERE id = 'c'");
  EXPECT_NE(graph(), second);
  // Another decision is built for itself, and the first is built again after it.
  expect_current(graph("e"), "e");
  // Decision e has no answers, so a graph of d returned by mistake would show up as 2 instead of
  // 0.
  EXPECT_EQ(graph("e")->judgements.size(), 0U);
  EXPECT_EQ(graph()->judgements.size(), 2U);
}

TEST_F(GraphMemoTest, OnlyAWriteToWhatTheGraphIsReadFromBuildsItAgain) {
  struct Case {
    const char* sql;
    bool rebuilt;
  };
  // The cases run in order on one database and build on each other: e2 is added, then retired,
  // then reinstated. rebuilt tells whether a new object is given, not whether its content differs.
  // Deleting decision e gives d a new graph although nothing in d has changed.
  const Case cases[] = {
      {"UPDATE decisions SET name = 'Renamed' WHERE id = 'd'", false},
      {"INSERT INTO media_analysis (fingerprint, payload_json, analysed_at) VALUES ('f', '{}', 1)", false},
      {"INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
       " source, created_at) VALUES ('e2', 'd', 'a', 'da', '{\"kind\":\"tie\"}', 'USER', 2)",
       true},
      {"INSERT INTO retired_events VALUES ('e2', 'd', 'UNDONE', 3)", true},
      {"DELETE FROM retired_events WHERE event_id = 'e2'", true},
      // Provenance is not read by the graph, and an appended one keeps it.
      {"INSERT INTO judgement_provenance VALUES ('e1', '{}', 1)", false},
      {"UPDATE candidates SET archived = 1 WHERE id = 'c'", true},
      // Its candidates and answers go with it.
      {"DELETE FROM decisions WHERE id = 'e'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Read afresh for each case, so that a rebuild caused by the previous statement is not counted
    // against this one.
    const auto before = graph();
    exec(connection_, c.sql);
    const auto after = graph();
    EXPECT_EQ(after != before, c.rebuilt);
    expect_current(after);
  }
}

TEST_F(GraphMemoTest, TheKeptGraphTakesEachChangeAsAFreshBuildWould) {
  add_candidate(connection_, "d", "b");
  // The 1 makes z archived from the start; a later step answers about it.
  add_candidate(connection_, "d", "z", 1);
  // Numbers the answers n1, n2 and so on across both decisions, and the steps below name them by
  // these ids. n4 is the reversing answer and n2 the first of the pair in the second step. Adding
  // or moving an answer shifts the ids after it.
  int answers = 0;
  // The connection is a parameter so that the second one can write through the same counter.
  const auto answer = [&](Connection& connection, const std::string& left, const std::string& right,
                          const std::string& outcome, const std::string& decision = "d") {
    add_event_row(connection, decision, "n" + std::to_string(++answers), left, right, outcome);
  };
  const std::string prefer_b = R"({"kind":"preferred","candidate":"b"})";
  const std::string tie = R"({"kind":"tie"})";
  Connection other = open_new(folder_);
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // Every step starts from what the earlier ones left, so the order matters. Each change runs only
  // when its turn comes, so the step that retires the unreadable answer reads the counter at that
  // moment and gets n14. The rolled-back answer uses up n12 even though its row is gone.
  const Step steps[] = {
      {"an answer", [&] { answer(connection_, "a", "b", kPreferA); }},
      {"two answers, the second superseding the first",
       [&] {
         answer(connection_, "b", "c", prefer_b);
         answer(connection_, "b", "c", tie);
       }},
      {"an answer reversing an earlier one", [&] { answer(connection_, "a", "b", prefer_b); }},
      {"an answer in a transaction", [&] {
         auto tx = Transaction::begin(connection_);
         ASSERT_TRUE(tx.ok());
         answer(connection_, "a", "c", tie);
         ASSERT_TRUE(tx->commit().ok());
       }},
      {"an answer naming an archived candidate", [&] { answer(connection_, "a", "z", kPreferA); }},
      {"an answer in another decision", [&] { answer(connection_, "ea", "eb", R"({"kind":"tie"})", "e"); }},
      {"an undo", [&] { retire(connection_, "d", "n1", "UNDONE"); }},
      {"an answer after the undo", [&] { answer(connection_, "a", "da", kPreferA); }},
      {"a withdrawal", [&] { retire(connection_, "d", "n4", "USER_WITHDRAWN"); }},
      {"a retirement", [&] { retire(connection_, "d", "e1", "CONTEXT_CHANGED"); }},
      {"a reinstatement", [&] { exec(connection_, "DELETE FROM retired_events WHERE event_id = 'e1'"); }},
      {"an archive", [&] { exec(connection_, "UPDATE candidates SET archived = 1 WHERE id = 'c'"); }},
      {"an answer after the archive", [&] { answer(connection_, "b", "da", prefer_b); }},
      {"a restore", [&] { exec(connection_, "UPDATE candidates SET archived = 0 WHERE id = 'c'"); }},
      {"a candidate edit", [&] { exec(connection_, "UPDATE candidates SET title = 'New' WHERE id = 'b'"); }},
      {"a candidate added", [&] { add_candidate(connection_, "d", "y"); }},
      {"an answer naming it", [&] { answer(connection_, "y", "b", tie); }},
      {"another connection's answer", [&] { answer(other, "a", "y", kPreferA); }},
      {"another connection's retirement", [&] { retire(other, "d", "n2", "UNDONE"); }},
      {"a rolled-back answer",
       [&] {
         auto tx = Transaction::begin(connection_);
         ASSERT_TRUE(tx.ok());
         answer(connection_, "c", "y", tie);
         tx->rollback();
       }},
      {"an answer after it, under the seq it gave up", [&] { answer(connection_, "c", "y", kPreferA); }},
      {"an answer whose outcome does not read", [&] { answer(connection_, "a", "b", "not json"); }},
      {"that answer retired", [&] { retire(connection_, "d", "n" + std::to_string(answers), "UNDONE"); }},
      {"an answer after that", [&] { answer(connection_, "b", "y", prefer_b); }},
  };
  // Makes sure a graph is already kept before the first step, which would otherwise test a first
  // build instead of a change to a kept graph.
  ASSERT_NE(graph(), nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto kept = shared_current_graph(connection_, "d");
    auto fresh = current_graph(connection_, "d");
    // A step may leave a history that cannot be read. Both ways must then fail with the same text,
    // and the steps after it still run.
    ASSERT_EQ(kept.ok(), fresh.ok());
    if (!kept.ok()) {
      EXPECT_EQ(kept.error().display(), fresh.error().display());
      continue;
    }
    EXPECT_TRUE(**kept == *fresh);
    // Asking again without a change must give the same object, so a graph brought up to date is
    // also the one that stays kept.
    EXPECT_EQ(graph(), *kept);
  }
}

TEST_F(GraphMemoTest, AnotherConnectionsCommitIsSeen) {
  const auto first = graph();
  Connection other = open_new(folder_);
  // Nothing is written through connection_ here, so the change can be noticed only by way of the
  // file.
  add_event_row(other, "d", "e2", "a", "da", kPreferA);
  const auto after = graph();
  EXPECT_NE(after, first);
  EXPECT_EQ(after->judgements.size(), 2U);
}

TEST_F(GraphMemoTest, AGraphReadInsideATransactionIsNotKept) {
  const auto before = graph();
  {
    auto tx = Transaction::begin(connection_);
    ASSERT_TRUE(tx.ok());
    // Nothing changed yet: the graph from before the transaction holds.
    EXPECT_EQ(graph(), before);
    add_event_row(connection_, "d", "e2", "a", "da", kPreferA);
    // The transaction's own uncommitted answer is visible inside it, beside e1.
    EXPECT_EQ(graph()->judgements.size(), 2U);
    tx->rollback();
  }
  const auto after = graph();
  // Back to e1 alone. Had the graph of 2 judgements been kept, it would be returned here for an
  // answer that was never committed.
  EXPECT_EQ(after->judgements.size(), 1U);
  expect_current(after);
}

TEST_F(GraphMemoTest, AFailureIsNotKeptAndAClosedConnectionKeepsNothing) {
  // An outcome that does not read fails the build.
  add_event_row(connection_, "d", "bad", "a", "c", "not json");
  EXPECT_FALSE(shared_current_graph(connection_, "d").ok());
  // The second call must fail like the first; it may not return a graph left over from the failed
  // build.
  EXPECT_FALSE(shared_current_graph(connection_, "d").ok());
  connection_.close();
  EXPECT_EQ(connection_.graph_memo(), nullptr);
  // On a closed connection the call returns an error, even though an earlier use had gone through
  // the same object.
  EXPECT_FALSE(shared_current_graph(connection_, "d").ok());
}

}  // namespace
}  // namespace kestrabel::store
