#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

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

// Whether SQLite checked references as an import's candidates went in, seen
// at each of their inserts: off for a first import alone, which then lands
// what a checked one does. One that rereads a document needs the cascade
// from its deleted blocks to their owners; one into a decision that does
// not exist fails either way; a trigger may write anything.
TEST_F(RecordTest, OnlyAFirstLargeImportGoesInUnchecked) {
  struct Seen {
    bool off = false;
    bool on = false;
  };
  auto watch = [](unsigned, void* context, void* statement, void* text) {
    if (std::string_view(static_cast<const char*>(text)).starts_with("INSERT INTO candidates")) {
      int on = 0;
      sqlite3_db_config(sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement)), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &on);
      (on != 0 ? static_cast<Seen*>(context)->on : static_cast<Seen*>(context)->off) = true;
    }
    return 0;
  };
  auto reading = [](const std::string& document, const std::string& block, const std::string& holder) {
    return R"({"op":"record_reading","document":")" + document + R"(","blocks":[{"id":")" + block +
           R"(","document":")" + document + R"(","position":0,"line_start":1,"line_end":1,"text":"Old",)" +
           R"("provenance":null}],"placements":[{"block":")" + block + R"(","held_by":[{"candidate":")" + holder +
           R"(","placed_by":"READER"}]}]})";
  };
  // What the tables hold, times left out.
  auto contents = [this] {
    return rows("SELECT id, decision_id, title, subtitle, content, status FROM candidates ORDER BY rowid") + "\n" +
           rows("SELECT candidate_id, status FROM status_history ORDER BY rowid") + "\n" +
           rows("SELECT candidate_id, key, value_json, source, source_ref, provenance_json, review_state"
                " FROM attribute_values ORDER BY rowid") +
           "\n" +
           rows("SELECT id, decision_id, document, position, line_start, line_end, text, provenance_json"
                " FROM document_blocks ORDER BY rowid") +
           "\n" + rows("SELECT block_id, candidate_id, placed_by FROM block_owners ORDER BY rowid") + "\n" +
           rows("SELECT id, candidate_id, path FROM media_items ORDER BY rowid");
  };
  struct Case {
    const char* name;
    std::string before;  // SQL run first, or a command recorded first on `before_in`
    std::string before_in;
    std::string decision;  // the import's
    bool unchecked;
    bool lands;
    const char* old_owners;  // of the block read before
  };
  const Case cases[] = {
      {"a first import", "", "", "dec-1", true, true, "0"},
      {"a document the decision has read", reading("big.csv", "old-0", "a"), "dec-1", "dec-1", false, true, "0"},
      {"another decision reads the document", reading("big.csv", "old-0", "c"), "dec-2", "dec-1", true, true, "1"},
      {"a decision that does not exist", "", "", "dec-9", false, false, "0"},
      {"a trigger beside it",
       "CREATE TRIGGER stray AFTER INSERT ON candidates WHEN NEW.id = 'n-7' BEGIN"
       " INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at)"
       " VALUES ('nobody', 'k', '{}', 'USER', 'CONFIRMED', 1); END",
       "", "dec-1", false, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same import, and the same with a refreshed candidate that changes
    // nothing, which keeps the checks on.
    std::string landed[2];
    for (int checked = 0; checked < 2; ++checked) {
      open_fresh();
      add("a", "A");
      add("c", "C", "dec-2");
      if (!c.before_in.empty()) {
        must(c.before, c.before_in);
      } else if (!c.before.empty()) {
        exec(c.before);
      }
      const std::string before = contents();
      const std::string logged = scalar("SELECT COUNT(*) FROM command_log");
      Seen seen;
      sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, watch, &seen);
      auto done = record(large_import("n-1199", checked == 1 ? R"({"candidate":"a"})" : ""), c.decision);
      sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
      EXPECT_EQ(done.ok(), c.lands) << (done.ok() ? "" : done.error().display());
      if (checked == 0 && c.lands) {
        EXPECT_EQ(seen.off, c.unchecked);
        EXPECT_EQ(seen.on, !c.unchecked);
      } else {
        EXPECT_FALSE(seen.off);
      }
      EXPECT_EQ(scalar("PRAGMA foreign_keys"), "1");
      EXPECT_EQ(rows("PRAGMA foreign_key_check"), "");
      landed[checked] = contents();
      if (!c.lands) {
        EXPECT_EQ(landed[checked], before);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM command_log"), logged);
        continue;
      }
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM candidates WHERE id LIKE 'n-%'"), "1200");
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM block_owners WHERE block_id = 'old-0'"), c.old_owners);
      // Undone, the import leaves nothing behind.
      ASSERT_TRUE(undo_last_command(db, c.decision).ok());
      EXPECT_EQ(contents(), before);
      EXPECT_EQ(rows("PRAGMA foreign_key_check"), "");
    }
    EXPECT_EQ(landed[0], landed[1]);
  }
}

}  // namespace
}  // namespace kestrabel::oplog
