/*
 * Stored rows are put in place with raw SQL or small helpers, then read back through the store's
 * functions and compared with expected values or exact error texts. The fixture opens a new
 * database holding the one decision "d" before each test, so no rows pass between tests. Malformed
 * data is the main subject: some columns must fail with a precise message, others must quietly
 * read as empty. One test reads the same row in two ways and requires the same values or the same
 * first error from both.
 */
#include "kestrabel/store/decisions.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "kestrabel/store/command_log.hpp"
#include "kestrabel/store/workspaces.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT

class DecisionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    add_decision(connection_, "d");
  }
  // Both arguments are spliced into the statement as they stand, so a text value must bring its
  // own SQL quotes ('null') while a number comes bare (1). Only the row of "d" is changed.
  void set(const std::string& column, const std::string& sql_value) {
    exec(connection_, "UPDATE decisions SET " + column + " = " + sql_value + " WHERE id = 'd'");
  }
  // Members are destroyed in reverse order, so the connection goes before the folder that holds
  // its database. Keep the folder declared first.
  TempFolder folder_;
  Connection connection_;
};

TEST_F(DecisionsTest, CommandLogKeepsAStackOfUndoAndRedo) {
  add_decision(connection_, "other");
  EXPECT_TRUE(load_command_history(connection_, "d")->empty());
  EXPECT_EQ(*next_undo_command(connection_, "d"), std::nullopt);
  EXPECT_EQ(*next_redo_command(connection_, "d"), std::nullopt);

  // This call also appends the new command and returns its seq, besides discarding what was
  // undone. Nothing is undone yet, so here it only appends.
  const std::int64_t s1 = *discard_undone_commands(connection_, "d", "c1", std::string("i1"));
  const std::int64_t s2 = *discard_undone_commands(connection_, "d", "c2", std::string("i2"));
  const std::int64_t s3 = *discard_undone_commands(connection_, "d", "c3", std::string("i3"));
  const std::int64_t none = *insert_command(connection_, "d", "c-no-inverse", std::nullopt);
  EXPECT_LT(s1, s2);
  EXPECT_LT(s3, none);
  // An undone row in another decision, set up so that the discard for "d" further down has
  // something it must leave alone.
  const std::int64_t b1 = *insert_command(connection_, "other", "b1", std::string("bi1"));
  ASSERT_TRUE(set_command_state(connection_, b1, "undone").ok());

  // Undo passes over the change that cannot be undone.
  EXPECT_EQ(*next_undo_command(connection_, "d"), (CommandStep{s3, "i3"}));
  // next_undo_command only looks. The row stays next until its state is changed, so each undo is a
  // read followed by this call. An undo step carries the inverse text, a redo step the command
  // text.
  ASSERT_TRUE(set_command_state(connection_, s3, "undone").ok());
  EXPECT_EQ(*next_undo_command(connection_, "d"), (CommandStep{s2, "i2"}));
  ASSERT_TRUE(set_command_state(connection_, s2, "undone").ok());
  // Redo takes the lowest undone seq, which is the latest one undone: with s3 and then s2 undone,
  // s2 comes back first.
  EXPECT_EQ(*next_redo_command(connection_, "d"), (CommandStep{s2, "c2"}));

  // A new change drops the redo list of its own decision only.
  const std::int64_t s4 = *discard_undone_commands(connection_, "d", "c4", std::nullopt);
  EXPECT_EQ(*next_redo_command(connection_, "d"), std::nullopt);
  EXPECT_EQ(*next_redo_command(connection_, "other"), (CommandStep{b1, "b1"}));
  auto history = load_command_history(connection_, "d");
  ASSERT_TRUE(history.ok());
  std::vector<std::string> states;
  for (const HistoryRow& row : *history) states.push_back(row.command_json + ":" + row.state);
  // Discarded rows stay in the history, in seq order. Only c2 and c3 were undone when c4 arrived;
  // c-no-inverse was passed over by undo and is still applied.
  EXPECT_EQ(states, (std::vector<std::string>{"c1:applied", "c2:discarded", "c3:discarded", "c-no-inverse:applied",
                                              "c4:applied"}));
  EXPECT_EQ(history->back().seq, s4);
  EXPECT_GT(history->back().executed_at, 0);
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM command_log WHERE inverse_json IS NULL"), "2");

  // The log row refers to its decision by a foreign key, so an unknown id is refused by the
  // database itself and not by a lookup beforehand.
  auto orphan = insert_command(connection_, "no-such-decision", "c", std::nullopt);
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().display(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(DecisionsTest, GoalAndNames) {
  EXPECT_EQ(*load_goal(connection_, "d"), RankingGoal::rank_all());
  EXPECT_EQ(*load_decision_names(connection_, "d"), std::make_pair(std::string("Decision d"), std::string("Kestrabel")));
  struct Case {
    std::string goal;
    std::string error;  // empty: reads
  };
  // Whitespace after the value is accepted, anything else is not. Columns count from 1: the object
  // ending in pick_one fills 19 characters, so the x is at 20.
  const Case cases[] = {
      {"'{\"goal\":\"shortlist\",\"k\":3} \n'", ""},
      {"'{\"goal\":\"pick_one\"}x'", "stored data could not be read: trailing characters at line 1 column 20"},
      {"'{\"goal\":\"shortlist\"}'", "stored data could not be read: missing field `k`"},
      {"'{\"goal\":\"best\"}'",
       "stored data could not be read: unknown variant `best`, expected one of `pick_one`, `shortlist`, `rank_all`, "
       "`explore` at line 1 column 14"},
  };
  for (const Case& c : cases) {
    set("goal", c.goal);
    auto goal = load_goal(connection_, "d");
    if (c.error.empty()) {
      EXPECT_TRUE(goal.ok()) << c.goal;
    } else {
      ASSERT_FALSE(goal.ok()) << c.goal;
      EXPECT_EQ(goal.error().display(), c.error);
    }
  }
  // An unknown id is an error for these readers, requirements included, although a decision that
  // exists without a requirements row reads as an empty list.
  for (auto error : {load_goal(connection_, "zz").error(), load_decision_names(connection_, "zz").error(),
                     load_pairing(connection_, "zz").error(), load_criterion(connection_, "zz").error(),
                     load_requirements(connection_, "zz").error()}) {
    EXPECT_EQ(error.display(), "decision zz not found");
  }
}

TEST_F(DecisionsTest, StoredListsReadOrSilentlyReadEmpty) {
  struct Case {
    std::string stored;
    std::vector<Pairing> pairing;
  };
  // One bad entry or broken JSON empties the result without an error. A kind may also be written
  // as an object with a null value, as by_index is here.
  const Case pairings[] = {
      {"'[\"by_kind\",\"by_name\"]'", {Pairing::ByKind, Pairing::ByName}},
      {"'[{\"by_index\":null}]'", {Pairing::ByIndex}},
      {"'[\"by_colour\"]'", {}},
      {"'[\"by_kind\"'", {}},
      {"'[]'", {}},
  };
  for (const Case& c : pairings) {
    set("pairing", c.stored);
    EXPECT_EQ(*load_pairing(connection_, "d"), c.pairing) << c.stored;
  }
  struct Keys {
    std::string stored;
    std::vector<std::string> keys;
  };
  // A list is taken whole or not at all: the number 3 beside "price" loses "price" too.
  const Keys keys[] = {
      {"'[\"price\",\"size\"]'", {"price", "size"}},
      {"'[\"price\",3]'", {}},
      {"'null'", {}},
      {"'[\"a\"] x'", {}},
  };
  for (const Keys& c : keys) {
    set("card_keys", c.stored);
    set("dimensions", c.stored);
    EXPECT_EQ(*load_card_keys(connection_, "d"), c.keys) << c.stored;
    EXPECT_EQ(*load_dimensions(connection_, "d"), c.keys) << c.stored;
  }
  EXPECT_EQ(write_string_list_json({}), "[]");
  EXPECT_EQ(write_string_list_json({"a\"b", "c"}), R"(["a\"b","c"])");

  EXPECT_EQ(*load_criterion(connection_, "d"), (Criterion{std::nullopt, 1}));
  set("criterion_version", "3");
  EXPECT_EQ(*load_criterion(connection_, "d"), (Criterion{std::nullopt, 3}));
  // Unlike the lists, the composition is handed back as stored, without being parsed. NULL gives
  // no value.
  EXPECT_EQ(*load_composition(connection_, "d"), std::nullopt);
  set("composition", "'not json'");
  EXPECT_EQ(*load_composition(connection_, "d"), "not json");
}

TEST_F(DecisionsTest, OnlyAnArchivedDecisionIsDeletedForGood) {
  add_candidate(connection_, "d", "a");
  add_event_row(connection_, "d", "e1", "a", "b", R"({"kind":"tie"})");
  exec(connection_, "INSERT INTO judgement_provenance VALUES ('e1', '{}', 1);"
                    "INSERT INTO content_hashes VALUES ('f', 'h', 1);"
                    "INSERT INTO decision_requirements (decision_id) VALUES ('d')");
  // "d" exists but is not archived, and "zz" does not exist; both get the same refusal, so the
  // caller cannot tell them apart by the error.
  for (const char* id : {"d", "zz"}) {
    auto refused = delete_archived_decision_row(connection_, id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "Only an archived comparison can be permanently deleted");
    EXPECT_EQ(refused.error().debug(), R"(Refused("Only an archived comparison can be permanently deleted"))");
  }
  // Here a missing decision reads as not archived instead of failing.
  EXPECT_FALSE(*load_decision_archived(connection_, "zz"));
  set("archived", "1");
  EXPECT_TRUE(*load_decision_archived(connection_, "d"));
  ASSERT_TRUE(delete_archived_decision_row(connection_, "d").ok());
  for (const char* table : {"decisions", "candidates", "preference_events", "judgement_provenance",
                            "decision_requirements"}) {
    EXPECT_EQ(scalar(connection_, std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  // The content hash row names no decision, so it outlives the deletion that takes the candidates,
  // events, provenance and requirements along.
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM content_hashes"), "1");
}

TEST_F(DecisionsTest, Requirements) {
  EXPECT_TRUE(load_requirements(connection_, "d")->empty());
  struct Case {
    std::string stored;
    // Compared only when error is empty, so the 0 in the failing cases is never read.
    std::size_t count;
    std::string error;
  };
  // A requirement may be an object, whose unknown fields are ignored, or an array with its fields
  // by position; one list may mix the two. The blob is refused for its column type before any JSON
  // is parsed, hence the different error prefix.
  const Case cases[] = {
      {"'[]'", 0, ""},
      {"' [ {\"id\":\"r1\",\"key\":\"price\",\"rule\":\"cheap\",\"extra\":1} ,\n"
       " [\"r2\",\"k\",\"rule\",[[\"a\",\"PASSES\"]],null] ] '",
       2, ""},
      {"'[]x'", 0, "stored data could not be read: trailing characters at line 1 column 3"},
      {"'[{\"key\":\"k\",\"rule\":\"r\"}]'", 0, "stored data could not be read: missing field `id` at line 1 column 23"},
      // The one table that is not STRICT: a number would be kept as text, a blob is not.
      {"'5'", 0, "stored data could not be read: invalid type: integer `5`, expected a sequence at line 1 column 1"},
      {"X'5B5D'", 0, "database error: invalid column type Blob at index: 0, name: requirements"},
  };
  for (const Case& c : cases) {
    // The table holds one row per decision, so the first case inserts it and the later ones
    // overwrite its text.
    exec(connection_, "INSERT INTO decision_requirements VALUES ('d', " + c.stored +
                          ") ON CONFLICT(decision_id) DO UPDATE SET requirements = excluded.requirements");
    auto requirements = load_requirements(connection_, "d");
    if (c.error.empty()) {
      ASSERT_TRUE(requirements.ok()) << requirements.error().display();
      EXPECT_EQ(requirements->size(), c.count);
    } else {
      ASSERT_FALSE(requirements.ok()) << c.stored;
      EXPECT_EQ(requirements.error().display(), c.error);
    }
  }
}

// The view's one read of the row gives what each part's reader gives, and
// fails as the first of them, in their order, fails.
TEST_F(DecisionsTest, TheRowReadOnceAsEachPartReadsIt) {
  // Each entry is SQL that alters the row, the empty one leaving it as it was. The entry with both
  // a version of -1 and invalid UTF-8 in dimensions has two faults, and so checks which is
  // reported: the criterion is read earlier.
  const char* cases[] = {
      "",
      "UPDATE decisions SET pairing = '[\"BY_KIND\"]', card_keys = '[\"price\"]', dimensions = '[\"x\",\"y\"]',"
      " criterion = 'Quiet', criterion_version = 4 WHERE id = 'd';"
      " INSERT INTO decision_requirements VALUES ('d', '[{\"id\":\"r\",\"key\":\"k\",\"rule\":\"r\"}]')",
      "UPDATE decisions SET card_keys = 'not a list' WHERE id = 'd'",
      "UPDATE decisions SET goal = '{\"goal\":\"best\"}' WHERE id = 'd'",
      "UPDATE decisions SET criterion_version = -1 WHERE id = 'd'",
      "UPDATE decisions SET dimensions = CAST(x'ff' AS TEXT) WHERE id = 'd'",
      "UPDATE decisions SET criterion_version = -1, dimensions = CAST(x'ff' AS TEXT) WHERE id = 'd'",
      "INSERT INTO decision_requirements VALUES ('d', X'5B5D')",
      "UPDATE decisions SET id = 'moved' WHERE id = 'd'",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    // The savepoint confines each case's changes, so every case starts from the same row of "d".
    exec(connection_, std::string("SAVEPOINT c;") + sql);
    auto row = load_decision_row(connection_, "d");
    // Calling the readers inside a lambda that returns StoreResult lets the first failure end the
    // sequence and become its result. The order of these calls is therefore the order of errors
    // that load_decision_row must match.
    auto parts = [&]() -> StoreResult<DecisionRecord> {
      DecisionRecord record;
      KESTRABEL_TRY(record.goal, load_goal(connection_, "d"));
      KESTRABEL_TRY(auto names, load_decision_names(connection_, "d"));
      record.name = names.first;
      record.workspace = names.second;
      KESTRABEL_TRY(record.criterion, load_criterion(connection_, "d"));
      KESTRABEL_TRY(record.pairing, load_pairing(connection_, "d"));
      KESTRABEL_TRY(record.card_keys, load_card_keys(connection_, "d"));
      KESTRABEL_TRY(record.dimensions, load_dimensions(connection_, "d"));
      KESTRABEL_TRY(record.requirements, load_requirements(connection_, "d"));
      return record;
    }();
    ASSERT_EQ(row.ok(), parts.ok()) << (row.ok() ? parts.error().display() : row.error().display());
    if (row.ok()) {
      EXPECT_EQ(row->goal, parts->goal);
      EXPECT_EQ(std::tie(row->name, row->workspace, row->criterion, row->pairing, row->card_keys, row->dimensions),
                std::tie(parts->name, parts->workspace, parts->criterion, parts->pairing, parts->card_keys,
                         parts->dimensions));
      EXPECT_EQ(row->requirements, parts->requirements);
    } else {
      EXPECT_EQ(row.error().display(), parts.error().display());
    }
    // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes it, so the
    // next case does not nest inside this one.
    exec(connection_, "ROLLBACK TO c; RELEASE c");
  }
}

TEST_F(DecisionsTest, DecisionListAndWorkspaces) {
  EXPECT_EQ(*first_workspace_id(connection_), "ws-default");
  add_candidate(connection_, "d", "a", 1);
  add_candidate(connection_, "d", "b");
  add_decision(connection_, "y", 5);
  add_decision(connection_, "x", 5);
  add_decision(connection_, "old-archived", 9);
  exec(connection_, "UPDATE decisions SET archived = 1 WHERE id = 'old-archived';"
                    "INSERT INTO workspaces VALUES ('ws-0', 'Older', 0), ('ws-a', 'Tied', 0)");
  auto rows = load_decision_rows(connection_);
  ASSERT_TRUE(rows.ok());
  // The archived decision comes last although it was added with the highest number, 9. The two
  // added with 5 come out as x, y, against the order they were added.
  EXPECT_EQ(*rows, (std::vector<DecisionRow>{{"x", "Decision x", 0, false},
                                            {"y", "Decision y", 0, false},
                                            {"d", "Decision d", 2, false},
                                            {"old-archived", "Decision old-archived", 0, true}}));
  // Both new workspaces carry 0 and displace ws-default as first; between the two, ws-0 wins over
  // ws-a.
  EXPECT_EQ(*first_workspace_id(connection_), "ws-0");
  EXPECT_FALSE(*count_workspaces(connection_));
}

}  // namespace
}  // namespace kestrabel::store
