#include <gtest/gtest.h>

#include <string>

#include "kestrabel/oplog/record.hpp"
#include "kestrabel/oplog/undo.hpp"
#include "kestrabel/records/command.hpp"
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

// An import of 1,200 candidates reading one document, and the existing
// candidates it refreshes: the size at which its text is written apart. Each
// block and value has a provenance naming its row; the later blocks have long
// contexts before them, so that the text runs to megabytes. The last
// candidate has no content of its own, so it takes its block's; the first
// reads a second document too, and its content, still what its first block
// composed, follows.
std::string large_import(const std::string& last_id, const std::string& refreshed = "") {
  auto provenance = [](const std::string& document, const std::string& quote, const std::string& before = "") {
    return R"({"document":")" + document + R"(","sheet":null,"page":null,"rect":null,"picture":null,)" +
           R"("confidence":null,"before":")" + before + R"(","quote":")" + quote + R"(","after":""})";
  };
  std::string created;
  for (int i = 0; i < 1200; ++i) {
    const std::string id = i == 1199 ? last_id : "n-" + std::to_string(i);
    const std::string block = "k-" + std::to_string(i);
    const std::string n = std::to_string(i);
    const std::string content = i == 1199 ? "null" : R"("Row\n)" + n + R"(")";
    std::string readings = R"({"document":"big.csv","blocks":[{"id":")" + block +
                           R"(","document":"big.csv","position":)" + n + R"(,"line_start":)" +
                           std::to_string(i + 2) + R"(,"line_end":)" + std::to_string(i + 2) + R"(,"text":"Row\n)" +
                           n + R"(","provenance":)" +
                           provenance("big.csv", "row " + n,
                                      i < 600 ? "" : std::string(static_cast<std::size_t>(3000 + i % 7), 'b') + R"(\n\"end)") +
                           R"(}],"placements":[{"block":")" + block + R"(","held_by":[{"candidate":")" + id +
                           R"(","placed_by":"READER"}]}]})";
    if (i == 0) {
      readings += R"(,{"document":"other.txt","blocks":[{"id":"o-0","document":"other.txt","position":0,)"
                  R"("line_start":1,"line_end":1,"text":"Other","provenance":null}],)"
                  R"("placements":[{"block":"o-0","held_by":[{"candidate":")" + id + R"(","placed_by":"READER"}]}]})";
    }
    if (i > 0) created += ",";
    created += R"({"candidate":")" + id + R"(","title":"New \")" + n + R"(","subtitle":null,"content":)" + content +
               R"(,"readings":[)" + readings + R"(],"media":[],)" +
               R"("attributes":[["price",{"value":{"type":"text","value":")" + n +
               R"( EUR"},"source":"EXTRACTED","source_ref":"big.csv","provenance":)" +
               provenance("big.csv", n + " EUR") + R"(,"confidence":null,)" +
               R"("review_state":"CONFIRMED","user_override":null}]]})";
  }
  return R"({"op":"import","created":[)" + created + R"(],"refreshed":[)" + refreshed + "]}";
}

TEST_F(RecordTest, ALargeImportIsLoggedAsItsTextAndFailsWhole) {
  const std::string json = large_import("n-1199", R"({"candidate":"a","content":{"value":"Refreshed"}})");
  must(json);
  auto expected = records::write_command_json(testing::command(json));
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(scalar("SELECT command_json FROM command_log ORDER BY seq DESC LIMIT 1"), expected.value());
  EXPECT_EQ(scalar("SELECT content FROM candidates WHERE id = 'a'"), "Refreshed");
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(position), MAX(position), COUNT(DISTINCT id) FROM document_blocks"
                 " WHERE document = 'big.csv'"),
            "1200|0|1199|1200");
  EXPECT_EQ(rows("SELECT o.candidate_id, b.document, b.position, c.content, a.value_json FROM block_owners o"
                 " JOIN document_blocks b ON b.id = o.block_id JOIN candidates c ON c.id = o.candidate_id"
                 " JOIN attribute_values a ON a.candidate_id = c.id WHERE c.id IN ('n-0', 'n-1199')"
                 " ORDER BY c.id, b.document"),
            "n-0|big.csv|0|Row\n0\n\nOther|{\"type\":\"text\",\"value\":\"0 EUR\"}\n"
            "n-0|other.txt|0|Row\n0\n\nOther|{\"type\":\"text\",\"value\":\"0 EUR\"}\n"
            "n-1199|big.csv|1199|Row\n1199|{\"type\":\"text\",\"value\":\"1199 EUR\"}");
  // Each row has its own provenance, however far ahead its text was written.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attribute_values a JOIN document_blocks b"
                   " ON b.id = 'k-' || substr(a.candidate_id, 3)"
                   " WHERE json_extract(a.provenance_json, '$.quote') = substr(a.candidate_id, 3) || ' EUR'"
                   " AND json_extract(b.provenance_json, '$.quote') = 'row ' || substr(a.candidate_id, 3)"),
            "1200");
  EXPECT_EQ(scalar("SELECT provenance_json FROM attribute_values WHERE candidate_id = 'n-7'"),
            R"({"document":"big.csv","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,)"
            R"("before":"","quote":"7 EUR","after":""})");
  // Each table's rows lie in the command's order, as when a candidate's rows
  // all went in before the next one's: n-0 .. n-1199, then other.txt's.
  const std::pair<std::string, std::string> tables[] = {
      {"candidates", "id"}, {"status_history", "candidate_id"}, {"attribute_values", "candidate_id"},
      {"block_owners", "candidate_id"}};
  for (const auto& [table, column] : tables) {
    EXPECT_EQ(scalar("SELECT group_concat(id, ' ') FROM (SELECT " + column + " AS id FROM " + table + " WHERE " +
                     column + " IN ('n-0', 'n-1', 'n-600', 'n-1199') ORDER BY rowid)"),
              table == "block_owners" ? "n-0 n-1 n-600 n-1199 n-0" : "n-0 n-1 n-600 n-1199")
        << table;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT " + column + " AS id, LAG(" + column +
                     ") OVER (ORDER BY rowid) AS before FROM " + table + ") WHERE id LIKE 'n-%'"
                     " AND before LIKE 'n-%' AND id <> 'n-0'"
                     " AND CAST(substr(id, 3) AS INTEGER) <> CAST(substr(before, 3) AS INTEGER) + 1"),
              "0")
        << table;
  }
  EXPECT_EQ(scalar("SELECT group_concat(id, ' ') FROM (SELECT id FROM document_blocks"
                   " WHERE id IN ('k-0', 'k-1', 'k-1199', 'o-0') ORDER BY rowid)"),
            "k-0 k-1 k-1199 o-0");
  ASSERT_TRUE(undo_last_command(db, "dec-1").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM candidates"), "2");

  // The last candidate takes an id already used: nothing of the import stays.
  const std::string logged = scalar("SELECT COUNT(*) FROM command_log");
  auto refused = record(large_import("a"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM candidates"), "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_blocks"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM command_log"), logged);
}

}  // namespace
}  // namespace kestrabel::oplog
