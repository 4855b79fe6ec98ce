/*
 * Checks that conflicts over a decision's whole history include answers that no longer count
 * today. The fixture records three answers that form a circle, and the tests retire one of them
 * before asking. Rows that the command path might refuse are written straight into the tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrabel/oplog/historical_conflicts.hpp"
#include "kestrabel/store/events.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;

class HistoricalConflictsTest : public WorkspaceTest {
 public:
  void SetUp() override {
    WorkspaceTest::SetUp();
    add("a", "A");
    add("b", "B");
    add("c", "C");
    // The last argument is the winner: a beats b, b beats c and c beats a. Removing one answer
    // breaks the circle.
    prefer("ev-1", "a", "b", "a");
    prefer("ev-2", "b", "c", "b");
    prefer("ev-3", "c", "a", "c");
  }
};

TEST_F(HistoricalConflictsTest, WithdrawnAnswersStillCount) {
  must(R"({"op":"retire_event","event":"ev-3","reason":"USER_WITHDRAWN"})");
  // Without ev-3 the current graph has no conflict, which shows that the cycle found next comes
  // from the withdrawn answer.
  EXPECT_TRUE(store::current_graph(db, "dec-1").value().conflicts.empty());
  auto conflicts = historical_conflicts(db, "dec-1");
  ASSERT_TRUE(conflicts.ok()) << conflicts.error().display();
  ASSERT_EQ(conflicts->size(), 1u);
  EXPECT_EQ((*conflicts)[0].kind, kernel::ConflictKind::Cycle);
  EXPECT_EQ((*conflicts)[0].members, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ((*conflicts)[0].edges.size(), 3u);
}

TEST_F(HistoricalConflictsTest, UndoneAnswersCountAndUnresolvableWithdrawnOnesAreLeftOut) {
  must(R"({"op":"retire_event","event":"ev-3","reason":"UNDONE"})");
  // The candidate gone does not exist, so this answer cannot be resolved. It is skipped only while
  // a retired_events row covers it.
  exec("INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json, source,"
       " created_at) VALUES ('ev-old', 'dec-1', 'a', 'gone', '{\"kind\":\"tie\"}', 'USER', 1)");
  exec("INSERT INTO retired_events VALUES ('ev-old', 'dec-1', 'CONTEXT_CHANGED', 1)");
  auto conflicts = historical_conflicts(db, "dec-1");
  ASSERT_TRUE(conflicts.ok()) << conflicts.error().display();
  EXPECT_EQ(conflicts->size(), 1u);

  // The same answer, not withdrawn, makes the history invalid.
  exec("DELETE FROM retired_events WHERE event_id = 'ev-old'");
  auto invalid = historical_conflicts(db, "dec-1");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().kind(), store::StoreError::Kind::Kernel);
  // rfind with position 0 tests for a prefix, leaving the detail after it open.
  EXPECT_EQ(invalid.error().display().rfind("stored history is not valid: ", 0), 0u);
}

// Uses the base fixture, so none of the three answers exist.
TEST_F(WorkspaceTest, NoAnswersNoConflicts) {
  auto conflicts = historical_conflicts(db, "dec-1");
  ASSERT_TRUE(conflicts.ok());
  EXPECT_TRUE(conflicts->empty());
}

}  // namespace
}  // namespace kestrabel::oplog
