/*
 * Checks the workspace file format: what a new file contains, how files of older formats are
 * brought up to 21, and what opening refuses. Several tests prepare a file on a plain connection
 * inside a block, let that connection close, and then open the file as a workspace, which is when
 * migrations run. New and migrated files are held to the same table of columns, so both ways must
 * end in the same layout. Further tests cover the yen correction that migration 21 applies to
 * stored JSON, the triggers that protect the history, and the lowercase function offered to SQL.
 */
#include "kestrabel/store/schema.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "kestrabel/store/open.hpp"
#include "kestrabel/store/workspaces.hpp"
#include "kestrabel/testing/needs.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using testing::exec;
using testing::open_new;
using testing::scalar;
using testing::TempFolder;

std::vector<std::string> columns_of(Connection& connection, const std::string& table) {
  auto statement = connection.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(statement.ok());
  EXPECT_TRUE(statement->bind(1, table).ok());
  std::vector<std::string> names;
  while (*statement->step()) names.push_back(*statement->text(0));
  return names;
}

// The column orders of a file at format 21, however it got there.
const std::map<std::string, std::vector<std::string>>& expected_tables() {
  // Order counts as well as names: an INSERT without a column list, like those into
  // judgement_provenance in these tests, fills columns by position. A migration that adds a column
  // has to leave it in the same place as in a new file.
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"workspaces", {"id", "name", "created_at"}},
      {"decisions",
       {"id", "workspace_id", "name", "goal", "created_at", "pairing", "archived", "card_keys", "composition",
        "criterion", "criterion_version", "dimensions"}},
      {"candidates",
       {"id", "decision_id", "title", "subtitle", "notes", "status", "eligibility", "variant_group", "created_at",
        "updated_at", "content", "archived"}},
      {"candidate_tags", {"candidate_id", "tag"}},
      {"attribute_values",
       {"candidate_id", "key", "value_json", "source", "source_ref", "confidence", "review_state", "override_json",
        "updated_at", "provenance_json"}},
      {"media_items",
       {"id", "candidate_id", "path", "checksum", "kind", "role", "focal_json", "missing", "position",
        "created_at"}},
      {"context_snapshots", {"id", "decision_id", "payload_json", "created_at"}},
      {"preference_events",
       {"seq", "id", "decision_id", "left_candidate_id", "right_candidate_id", "outcome_json", "source",
        "context_snapshot_id", "blind", "created_at", "inferred_expectation", "judged_by"}},
      {"retired_events", {"event_id", "decision_id", "reason", "retired_at"}},
      {"status_history", {"candidate_id", "status", "changed_at"}},
      {"command_log", {"seq", "decision_id", "command_json", "inverse_json", "state", "executed_at"}},
      {"media_analysis", {"fingerprint", "payload_json", "analysed_at"}},
      {"content_hashes", {"fingerprint", "hash", "hashed_at"}},
      {"document_blocks",
       {"id", "decision_id", "document", "position", "line_start", "line_end", "text", "provenance_json",
        "read_at"}},
      {"block_owners", {"block_id", "candidate_id", "placed_by", "placed_at"}},
      {"judgement_provenance", {"event_id", "payload_json", "recorded_at"}},
      {"pending_opens", {"id", "decision_id", "candidate_id", "media_id", "opened_at"}},
      {"annotations",
       {"id", "decision_id", "subject_kind", "candidate_id", "media_id", "pair_left", "pair_right",
        "criterion_version", "subject_json", "locus_json", "note", "author", "supersedes", "created_at"}},
      {"decision_requirements", {"decision_id", "requirements"}},
  };
  return tables;
}

TEST(Schema, NewFileIsAtFormat21WithItsSettings) {
  TempFolder folder;
  const std::string path = folder.file("workspace.kesta");
  {
    Connection connection = open_new(folder);
    EXPECT_EQ(scalar(connection, "PRAGMA user_version"), "21");
    // The journal mode is stored in the file, but foreign_keys and synchronous belong to the
    // connection. The next two checks therefore show that opening applies them, not that the file
    // remembers them.
    EXPECT_EQ(scalar(connection, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(connection, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(connection, "PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(scalar(connection, "SELECT id || '|' || name FROM workspaces"), "ws-default|Kestrabel");
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM workspaces"), "1");

    // Every table, its columns in order, and STRICT on all but one.
    std::map<std::string, std::string> strict;
    // The name filter leaves out the tables SQLite keeps for itself, such as sqlite_sequence,
    // which comes with AUTOINCREMENT.
    auto list = connection.prepare(
        "SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND name NOT LIKE 'sqlite_%'");
    ASSERT_TRUE(list.ok());
    while (*list->step()) strict[*list->text(0)] = std::to_string(*list->integer(1));
    // Equal sizes catch a table that is in the file but not in the expected list. The loop below
    // catches the reverse, since an absent table has no columns.
    ASSERT_EQ(strict.size(), expected_tables().size());
    for (const auto& [table, columns] : expected_tables()) {
      EXPECT_EQ(columns_of(connection, table), columns) << table;
      EXPECT_EQ(strict[table], table == "decision_requirements" ? "0" : "1") << table;
    }
    // Indexes that SQLite makes for PRIMARY KEY and UNIQUE constraints are named sqlite_autoindex_
    // and are not part of the 13.
    EXPECT_EQ(scalar(connection,
                     "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
              "13");
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger'"), "4");
  }
  // A second opening runs no migration and adds no second workspace.
  {
    Connection again = open_new(folder);
    EXPECT_EQ(scalar(again, "SELECT COUNT(*) FROM workspaces"), "1");
  }
  // Both connections are closed by now, and a separate program judges the file without help from
  // the library.
  auto checked = testing::sqlite3_program(path, "PRAGMA integrity_check;");
  KESTRABEL_NEEDS(checked, "the sqlite3 program is not installed");
  EXPECT_EQ(*checked, "ok\n");
}

TEST(Schema, NewerFormatIsRefusedAndTheFileLeftUnchanged) {
  TempFolder folder;
  const std::string path = folder.file("newer.kesta");
  {
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection.ok());
    // 22 is one above the highest format read here. The file holds an ordinary table too, so that
    // there is content to lose.
    exec(*connection, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); PRAGMA user_version = 22;");
  }
  // Taken after the block has closed its connection, so the bytes are settled before opening is
  // tried.
  const std::string before = testing::read_file(path);
  auto opened = open_workspace(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind(), StoreError::Kind::Refused);
  EXPECT_EQ(opened.error().display(),
            "this file was saved by a newer version of Kestrabel (format 22; this version reads up to 21). "
            "Update Kestrabel to open it.");
  // Compared byte for byte, so the refusal has to come before anything is written. Switching a
  // file with a rollback journal to WAL would already count, as that changes its header.
  EXPECT_EQ(testing::read_file(path), before);
}

// Fixture data that a file at format `format` can hold, written with the
// columns of that format.
void insert_fixture(Connection& connection, std::int64_t format) {
  // Format 0 has no tables yet, so there is nothing to insert into.
  if (format < 1) return;
  // Parents go in before children, because the caller has foreign keys turned on. The event names
  // cand-b, which has no row: the sides of an event need not exist as candidates. The two amounts
  // differ in spacing, key order and sign, so the later checks can show that a migration changes
  // the digits and keeps the rest of the text.
  exec(connection,
       "INSERT INTO workspaces VALUES ('ws-old', 'Old', 5);"
       "INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
       " VALUES ('dec-1', 'ws-old', 'Cars', '{\"goal\":\"pick_one\"}', 7);"
       "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at)"
       " VALUES ('cand-a', 'dec-1', 'A', 'INBOX', 'ELIGIBLE', 1, 1);"
       "INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at, override_json)"
       " VALUES ('cand-a', 'price',"
       " '{\"type\": \"currency\", \"value\": {\"code\": \"JPY\", \"minor_units\": 1500}}', 'USER', 'UNREVIEWED', 1,"
       " '{\"type\":\"currency\",\"value\":{\"minor_units\":-3,\"code\":\"JPY\"}}');"
       "INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
       " source, created_at) VALUES ('ev-1', 'dec-1', 'cand-a', 'cand-b', '{\"kind\":\"tie\"}', 'USER', 3);");
  if (format < 8) {
    // The old status stands in two places, on the candidate and in its history, and the migration
    // has to rewrite both.
    exec(connection,
         "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at)"
         " VALUES ('cand-r', 'dec-1', 'R', 'REJECTED', 'UNKNOWN', 1, 1);"
         "INSERT INTO status_history VALUES ('cand-r', 'REJECTED', 9);");
  }
  if (format >= 2) {
    // The amount lies one level down inside a stored command, so the yen correction has to look
    // within the JSON and not just at its top level.
    exec(connection,
         "INSERT INTO command_log (decision_id, command_json, inverse_json, state, executed_at) VALUES"
         " ('dec-1', '{\"op\":\"set_attribute\",\"value\":{\"type\":\"currency\","
         "\"value\":{\"minor_units\":7,\"code\":\"JPY\"}}}', NULL, 'applied', 2);");
  }
}

TEST(Schema, EveryOlderFormatMigratesWithItsDataIntact) {
  // Runs from the empty format 0 up to and including 21, where opening has nothing left to migrate
  // and must leave the data alone.
  for (std::int64_t format = 0; format <= 21; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    TempFolder folder;
    const std::string path = folder.file("old.kesta");
    {
      auto connection = Connection::open(path);
      ASSERT_TRUE(connection.ok());
      // SQLite leaves foreign keys off unless a connection asks for them. With them on, the
      // fixture has to satisfy the constraints of its format.
      exec(*connection, "PRAGMA foreign_keys = 1");
      // Stops at the requested format, which gives a file as it stood at that format without
      // keeping sample files.
      ASSERT_TRUE(migrate_to(*connection, format).ok());
      ASSERT_EQ(scalar(*connection, "PRAGMA user_version"), std::to_string(format));
      insert_fixture(*connection, format);
    }
    Connection connection = open_new(folder, "old.kesta");
    EXPECT_EQ(scalar(connection, "PRAGMA user_version"), "21");
    for (const auto& [table, columns] : expected_tables()) {
      EXPECT_EQ(columns_of(connection, table), columns) << table;
    }
    // A file at format 0 got no fixture rows, so it should end up like a new one, with the default
    // workspace.
    if (format == 0) {
      EXPECT_EQ(scalar(connection, "SELECT id FROM workspaces"), "ws-default");
      continue;
    }
    // The file's own workspace stays the only one.
    EXPECT_EQ(scalar(connection, "SELECT group_concat(id) FROM workspaces"), "ws-old");
    // Six columns joined in one string: three empty lists, archived 0, criterion_version 1 and no
    // criterion. They show the defaults given to a decision inserted without these columns. The
    // coalesce is needed because joining a NULL would make the whole result NULL.
    EXPECT_EQ(scalar(connection, "SELECT pairing || card_keys || dimensions || archived || criterion_version"
                                 " || coalesce(criterion, 'none') FROM decisions"),
              "[][][]01none");
    // Amounts written before migration 21 counted whole yen; a file already
    // at 21 is not corrected twice.
    const bool corrected = format < 21;
    // 1500 whole yen become 150000 minor units, with the spaces after colons and commas kept as
    // they were.
    EXPECT_EQ(scalar(connection, "SELECT value_json FROM attribute_values"),
              corrected ? R"({"type": "currency", "value": {"code": "JPY", "minor_units": 150000}})"
                        : R"({"type": "currency", "value": {"code": "JPY", "minor_units": 1500}})");
    EXPECT_EQ(scalar(connection, "SELECT override_json FROM attribute_values"),
              corrected ? R"({"type":"currency","value":{"minor_units":-300,"code":"JPY"}})"
                        : R"({"type":"currency","value":{"minor_units":-3,"code":"JPY"}})");
    if (format >= 2) {
      // The same correction reaches the command log: 7 becomes 700. If only the attribute values
      // were changed, a stored command would still carry the amount on the old scale.
      EXPECT_EQ(scalar(connection, "SELECT command_json FROM command_log"),
                std::string(R"({"op":"set_attribute","value":{"type":"currency","value":{"minor_units":)") +
                    (corrected ? "700" : "7") + R"(,"code":"JPY"}}})");
    }
    EXPECT_EQ(scalar(connection, "SELECT id || outcome_json FROM preference_events"), R"(ev-1{"kind":"tie"})");
    // A rejected candidate becomes one under consideration that is archived, joined here as
    // "CONSIDERING" and 1. The history row takes the new status too.
    if (format < 8) {
      EXPECT_EQ(scalar(connection, "SELECT status || archived FROM candidates WHERE id = 'cand-r'"),
                "CONSIDERING1");
      EXPECT_EQ(scalar(connection, "SELECT status FROM status_history"), "CONSIDERING");
    }
    // The candidate that was never rejected keeps its status and stays unarchived, so the rewrite
    // did not touch other rows.
    EXPECT_EQ(scalar(connection, "SELECT status || archived FROM candidates WHERE id = 'cand-a'"), "INBOX0");
  }
}

TEST(Schema, AFailedMigrationKeepsTheOnesBeforeItAndResumesLater) {
  TempFolder folder;
  const std::string path = folder.file("stuck.kesta");
  {
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(migrate_to(*connection, 2).ok());
    // Migration 3 creates this table without IF NOT EXISTS.
    exec(*connection, "CREATE TABLE media_analysis (x TEXT)");
  }
  // Opening starts at migration 3 and runs into the table made above. The message from SQLite is
  // passed on behind the prefix "database error: ".
  auto failed = open_workspace(path);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "database error: table media_analysis already exists");
  {
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection.ok());
    // The version still names the last migration that finished. Were it raised before the work was
    // done, the next opening would skip migration 3 and leave its tables out.
    EXPECT_EQ(scalar(*connection, "PRAGMA user_version"), "2");
    EXPECT_FALSE(connection->in_transaction());
    exec(*connection, "DROP TABLE media_analysis");
  }
  // With the obstacle gone, the same call picks up at migration 3 and runs through to 21.
  auto resumed = open_workspace(path);
  ASSERT_TRUE(resumed.ok()) << resumed.error().display();
  EXPECT_EQ(scalar(*resumed, "PRAGMA user_version"), "21");
}

TEST(Schema, JpyCorrectionSplicesDigitsAndLeavesEverythingElse) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: left unchanged
  };
  // Well-formed and holding a yen amount, but 200 arrays deep, which is past what the correction
  // reads, so it stays unchanged.
  const std::string deep = std::string(200, '[') + R"({"type":"currency","value":{"code":"JPY","minor_units":1}})" +
                           std::string(200, ']');
  // At 100,000 levels the text must also come back unchanged, rather than use up the stack.
  const std::string very_deep = std::string(100000, '[') + "JPY" + std::string(100000, ']');
  // Corrected amounts gain two zeros, so 1500 becomes 150000, while zero is left alone. The limits
  // come from 64-bit integers: 92233720368547758 x 100 = 9223372036854775800 just fits below
  // 9223372036854775807, but one more would give 9223372036854775900, so that amount is left
  // unchanged. Fractions, exponents, strings and null are not touched either, nor is text that is
  // not valid JSON as a whole.
  const Case cases[] = {
      {R"({"type": "currency", "value": {"code": "JPY", "minor_units": 1500}})",
       R"({"type": "currency", "value": {"code": "JPY", "minor_units": 150000}})"},
      {R"({"type":"currency","value":{"minor_units":-3,"code":"JPY"}})",
       R"({"type":"currency","value":{"minor_units":-300,"code":"JPY"}})"},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":0}})", std::nullopt},
      {R"({"type":"currency","value":{"minor_units":-0,"code":"JPY"}})", std::nullopt},
      {R"( {"type":"currency","value":{"code":"JPY","minor_units":92233720368547758}} )",
       R"( {"type":"currency","value":{"code":"JPY","minor_units":9223372036854775800}} )"},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":92233720368547759}})", std::nullopt},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":-92233720368547759}})", std::nullopt},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":1500.0}})", std::nullopt},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":1.5e3}})", std::nullopt},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":"1500"}})", std::nullopt},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":null}})", std::nullopt},
      {R"({"type":"currency","value":{"code":"USD","minor_units":15}})", std::nullopt},
      {R"({"type":"currency","value":{"code":"jpy","minor_units":15}})", std::nullopt},
      // Escapes are decoded before keys and strings are compared.
      {R"({"t\u0079pe":"currency","value":{"code":"\u004aPY","minor_units":2}})",
       R"({"t\u0079pe":"currency","value":{"code":"\u004aPY","minor_units":200}})"},
      // The first "type" decides.
      {R"({"type":"text","type":"currency","value":{"code":"JPY","minor_units":2}})", std::nullopt},
      // Wherever it lies in a command, inverses and lists included.
      {R"({"op":"import","attributes":[["p",{"type":"currency","value":{"code":"JPY","minor_units":5}}],)"
       R"(["q",{"type":"currency","value":{"code":"JPY","minor_units":6}}]]})",
       R"({"op":"import","attributes":[["p",{"type":"currency","value":{"code":"JPY","minor_units":500}}],)"
       R"(["q",{"type":"currency","value":{"code":"JPY","minor_units":600}}]]})"},
      // "value" not an object: walked into like any other object.
      {R"({"type":"currency","value":[{"type":"currency","value":{"code":"JPY","minor_units":4}}]})",
       R"({"type":"currency","value":[{"type":"currency","value":{"code":"JPY","minor_units":400}}]})"},
      // Not below a JPY amount.
      {R"({"type":"currency","value":{"code":"JPY","minor_units":1,"x":{"type":"currency","value":)"
       R"({"code":"JPY","minor_units":3}}}})",
       R"({"type":"currency","value":{"code":"JPY","minor_units":100,"x":{"type":"currency","value":)"
       R"({"code":"JPY","minor_units":3}}}})"},
      {R"({"op":"add_candidate","title":"JPY bonds"})", std::nullopt},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":15}} x)", std::nullopt},
      {R"({"type":"currency","value":{"code":"JPY","minor_units":15})", std::nullopt},
      {deep, std::nullopt},
      {very_deep, std::nullopt},
  };
  for (const Case& c : cases) {
    // The input is cut to 120 characters in the message, since the deepest case is over 200,000
    // characters long.
    EXPECT_EQ(corrected_jpy_text(c.in), c.out) << c.in.substr(0, 120);
  }
}

TEST(Schema, HistoryRowsAreAppendOnly) {
  TempFolder folder;
  const std::string path = folder.file("workspace.kesta");
  {
    Connection connection = open_new(folder);
    // The history tables need a row each, because a row trigger does not fire for a statement that
    // matches nothing.
    exec(connection,
         "INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
         " VALUES ('dec-1', 'ws-default', 'D', '{\"goal\":\"rank_all\"}', 1);"
         "INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
         " source, created_at) VALUES ('ev-1', 'dec-1', 'a', 'b', '{\"kind\":\"tie\"}', 'USER', 1);"
         "INSERT INTO judgement_provenance VALUES ('ev-1', '{}', 1);");
    struct Case {
      const char* sql;
      const char* message;
    };
    // The updates set a column to its own value. They are refused all the same, so the rule covers
    // any update of a row and not only one that changes something.
    const Case refused[] = {
        {"UPDATE preference_events SET blind = blind",
         "preference history is append-only: use a new event to supersede"},
        {"DELETE FROM preference_events", "preference history is append-only: retire the event instead"},
        {"UPDATE judgement_provenance SET payload_json = payload_json",
         "judgement provenance is append-only: record a new answer instead"},
        {"DELETE FROM judgement_provenance", "judgement provenance is append-only: retire the answer instead"},
    };
    for (const Case& c : refused) {
      auto done = connection.execute_batch(c.sql);
      ASSERT_FALSE(done.ok()) << c.sql;
      EXPECT_EQ(StoreError(done.error()).display(), std::string("database error: ") + c.message);
      // The same statement from a separate program shows that the rule lives in the file, not in
      // the library. Without that program this part is passed over and the check above still
      // counts.
      auto outside = testing::sqlite3_program(path, std::string(c.sql) + ";");
      if (outside) {
        EXPECT_NE(outside->find(c.message), std::string::npos) << *outside;
      }
    }
  }
  // Deleting the decision cascades through the triggers.
  {
    Connection connection = open_new(folder);
    // The same rows that refuse a direct DELETE must go when their decision goes, or a decision
    // with answers could not be deleted. The cascade needs foreign keys on, which opening the
    // workspace takes care of.
    exec(connection, "DELETE FROM decisions WHERE id = 'dec-1'");
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM preference_events"), "0");
    EXPECT_EQ(scalar(connection, "SELECT COUNT(*) FROM judgement_provenance"), "0");
    // AUTOINCREMENT never hands out a freed seq again.
    exec(connection,
         "INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
         " VALUES ('dec-2', 'ws-default', 'D', '{\"goal\":\"rank_all\"}', 1);"
         "INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
         " source, created_at) VALUES ('ev-2', 'dec-2', 'a', 'b', '{\"kind\":\"tie\"}', 'USER', 1);");
    // The table was empty before this insert, so an ordinary integer key would start again at 1.
    // The 2 shows that the number of the deleted event is not reused.
    EXPECT_EQ(scalar(connection, "SELECT seq FROM preference_events"), "2");
  }
}

TEST(Schema, UnicodeLower) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},  // ΣΑΣ -> σασ, final sigma too
      {"\u00C9", "\u00E9"},
      {"E\u0301", "\u00E9"},       // composed first
      {"Stra\u00DFe", "stra\u00DFe"},  // no case folding
      {"\u0130", "i\u0307"},        // full mapping
      {"\uFB01", "\uFB01"},         // compatibility characters kept
      {"\u03C2", "\u03C3"},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
  // C3 opens a two-byte UTF-8 sequence that never ends, so the text is invalid and there is no
  // result.
  EXPECT_EQ(unicode_lower("\xC3"), std::nullopt);

  TempFolder folder;
  Connection connection = open_new(folder);
  EXPECT_EQ(scalar(connection, "SELECT unicode_lower('\u00C9COLE')"), "\u00E9cole");
  // NULL passes through as NULL, as in SQLite's own lower().
  EXPECT_EQ(scalar(connection, "SELECT unicode_lower(NULL)"), "<null>");
  // Invalid UTF-8 makes the statement fail rather than give NULL, so the IS NULL around it is
  // never answered. The test helper reports a failure as text, and its first seven characters,
  // "<error:", are enough to tell.
  EXPECT_EQ(scalar(connection, "SELECT unicode_lower(CAST(X'C3' AS TEXT)) IS NULL").substr(0, 7), "<error:");
  // A number is refused and not converted to text first, unlike in SQLite's own lower(). The
  // message has to name the type that was passed.
  auto failed = connection.execute_batch("SELECT unicode_lower(42)");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("Integer"), std::string::npos);
}

}  // namespace
}  // namespace kestrabel::store
