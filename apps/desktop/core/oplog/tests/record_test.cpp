#include <gtest/gtest.h>

#include <string>

#include "kestrabel/oplog/record.hpp"
#include "kestrabel/oplog/undo.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;

class RecordTest : public WorkspaceTest {
 public:
  void SetUp() override {
    WorkspaceTest::SetUp();
    add("a", "A");
    add("b", "B");
    prefer("ev-1", "a", "b", "a");
  }
};

TEST_F(RecordTest, WithdrawingIsRefusedOnlyForAnUndoneAnswer) {
  struct Case {
    std::string retired;  // current reason, or "" when not retired
    std::string reason;   // of the retire_event
    bool refused;
  };
  const Case cases[] = {
      {"UNDONE", "USER_WITHDRAWN", true},          {"UNDONE", "CONTEXT_CHANGED", true},
      {"UNDONE", "UNDONE", false},                 {"USER_WITHDRAWN", "USER_WITHDRAWN", false},
      {"INVALIDATED_BY_MERGE", "USER_WITHDRAWN", false}, {"", "USER_WITHDRAWN", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retired + " then " + c.reason);
    exec("DELETE FROM retired_events");
    if (!c.retired.empty()) exec("INSERT INTO retired_events VALUES ('ev-1', 'dec-1', '" + c.retired + "', 1)");
    const std::string retire = R"({"op":"retire_event","event":"ev-1","reason":")" + c.reason + R"("})";
    EXPECT_EQ(refuse_withdrawing_undone_answer(db, testing::command(retire)).ok(), !c.refused);
    auto done = record(retire);
    EXPECT_EQ(done.ok(), !c.refused);
    if (c.refused) {
      EXPECT_EQ(done.error().display(), "that answer has already been undone, so there is nothing left to withdraw");
    }
  }
}

TEST_F(RecordTest, UnreadableCommandKeepsItsRowFirstInLineForRedo) {
  add("c", "C");
  ASSERT_TRUE(undo_last_command(db, "dec-1").ok());
  exec("UPDATE command_log SET command_json = '[' WHERE state = 'undone'");
  auto redone = redo_last_command(db, "dec-1");
  ASSERT_FALSE(redone.ok());
  EXPECT_EQ(redone.error().kind(), store::StoreError::Kind::Corrupt);
  EXPECT_EQ(rows("SELECT state, inverse_json IS NOT NULL FROM command_log WHERE command_json = '['"), "undone|1");
  EXPECT_EQ(history_state(db, "dec-1").value().redo, std::nullopt);
}

TEST_F(RecordTest, ApplyAndLogRunsInsideTheCallersTransaction) {
  {
    auto transaction = store::Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(apply_and_log(db, "dec-1", testing::command(R"({"op":"add_candidate","candidate":"c","title":"C"})")).ok());
    // Dropped without commit: rolled back with the caller's own rows.
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM candidates WHERE id = 'c'"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM command_log"), "3");
}

}  // namespace
}  // namespace kestrabel::oplog
