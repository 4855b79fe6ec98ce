/*
 * Steps one decision's command log backwards and forwards, and checks the candidates, the retired
 * answers and the log rows after each move. Commands go in through the fixture, which starts each
 * log empty, so the tests can address rows by seq from 1. Undo takes the newest applied row that
 * still has an inverse and runs it; redo brings undone rows back from the lowest seq up. Removing
 * a candidate also rewrites the inverses stored in older rows, which several tests read back as
 * JSON. The last test needs no workspace: it checks which candidate ids a command touches, and in
 * which order.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrabel/oplog/rewrite.hpp"
#include "kestrabel/oplog/undo.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;

class UndoTest : public WorkspaceTest {
 public:
  // Undo, requiring no error; answers whether a step was taken.
  bool undo() {
    // The text after << is built only when the check fails, so error() is not asked for on
    // success. An error answers false too, but has failed the test by then; tests that expect one
    // call undo_last_command themselves.
    auto done = undo_last_command(db, "dec-1");
    EXPECT_TRUE(done.ok()) << done.error().display();
    return done.ok() && *done;
  }
  bool redo() {
    auto done = redo_last_command(db, "dec-1");
    EXPECT_TRUE(done.ok()) << done.error().display();
    return done.ok() && *done;
  }
  std::string candidates() { return rows("SELECT id FROM candidates WHERE decision_id = 'dec-1' ORDER BY id"); }
  // One line per row, such as 2|applied|0. The last column is 0 once the inverse is gone, which
  // marks an applied row that undo will pass over.
  std::string log() { return rows("SELECT seq, state, inverse_json IS NOT NULL FROM command_log ORDER BY seq"); }
  HistoryState labels() { return history_state(db, "dec-1").value(); }

  // Each id doubles as the title, so labels can be checked against the ids. Ids go into the JSON
  // as they are and must need no escaping.
  std::string interpret(const std::vector<std::string>& ids) {
    std::string list;
    for (const auto& id : ids) {
      if (!list.empty()) list += ",";
      list += R"({"candidate":")" + id + R"(","title":")" + id + R"(","content":"","attributes":[],"media":[]})";
    }
    return R"({"op":"add_interpreted","candidates":[)" + list + "]}";
  }
};

TEST_F(UndoTest, NothingToDoAnswersFalseAndChangesNothing) {
  // The dump takes in the log as well, so a move that finds nothing to do may not leave a row
  // behind either.
  const std::string before = dump();
  EXPECT_FALSE(undo());
  EXPECT_FALSE(redo());
  EXPECT_EQ(labels(), HistoryState{});
  EXPECT_EQ(dump(), before);
}

TEST_F(UndoTest, UndoWalksDownAndRedoWalksBackUp) {
  add("a", "A");
  add("b", "B");
  EXPECT_TRUE(undo());
  EXPECT_EQ(candidates(), "a");
  EXPECT_TRUE(undo());
  EXPECT_EQ(candidates(), "");
  EXPECT_EQ(labels(), (HistoryState{std::nullopt, "Add"}));  // the removed candidate no longer loads
  EXPECT_TRUE(redo());
  EXPECT_EQ(candidates(), "a");
  EXPECT_EQ(labels(), (HistoryState{"Remove \u201cA\u201d", "Add"}));
  EXPECT_TRUE(redo());
  EXPECT_EQ(candidates(), "a\nb");
  EXPECT_FALSE(redo());
  // Undo and redo changed the state of these two rows and added none. A redone row has its
  // inverse, so it can be undone again.
  EXPECT_EQ(log(), "1|applied|1\n2|applied|1");
}

TEST_F(UndoTest, NewStepDropsRedoButNoteBlindKeepsIt) {
  add("a", "A");
  add("b", "B");
  EXPECT_TRUE(undo());
  // note_blind is logged as seq 3 without an inverse, so it is no step of its own. The undone seq
  // 2 stays redoable across it, whereas the add of c further down discards that row.
  must(R"({"op":"note_blind","on":true})");
  EXPECT_EQ(rows("SELECT state, COALESCE(inverse_json, '<null>') FROM command_log WHERE seq = 3"), "applied|<null>");
  EXPECT_TRUE(redo());
  EXPECT_EQ(candidates(), "a\nb");
  EXPECT_TRUE(undo());  // passes over note_blind
  EXPECT_EQ(candidates(), "a");
  add("c", "C");
  EXPECT_EQ(rows("SELECT state FROM command_log WHERE seq = 2"), "discarded");
  EXPECT_FALSE(redo());
}

TEST_F(UndoTest, UndoPassesOverRemovals) {
  add("a", "A");
  add("b", "B");
  must(R"({"op":"remove_candidate","candidate":"b"})");
  EXPECT_EQ(rows("SELECT seq, COALESCE(inverse_json, '<null>') FROM command_log WHERE seq > 1"),
            "2|<null>\n3|<null>");  // the add of b lost its inverse with b
  // One undo skips seq 3 and seq 2, which have no inverse, and reaches the add of a. The list ends
  // up empty because b does not come back.
  EXPECT_TRUE(undo());
  EXPECT_EQ(candidates(), "");
}

TEST_F(UndoTest, ComparedCandidatesCannotBeUndoneOutOfTheRecord) {
  add("a", "A");
  add("b", "B");
  prefer("ev-1", "a", "b", "a");
  EXPECT_TRUE(undo());
  EXPECT_EQ(rows("SELECT event_id, reason FROM retired_events"), "ev-1|UNDONE");

  // ev-1 is retired but still on record, so it counts against removing b. The refused undo clears
  // the inverse of seq 2 and leaves the row applied; otherwise every later undo would stop at the
  // same row.
  auto second = undo_last_command(db, "dec-1");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().display(),
            "this cannot be undone: \u201c" "B\u201d now appears in 1 recorded comparison, and a comparison stays on the"
            " record; archive it instead");
  EXPECT_EQ(log(), "1|applied|1\n2|applied|0\n3|undone|1");

  auto third = undo_last_command(db, "dec-1");
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().display(),
            "this cannot be undone: \u201c" "A\u201d now appears in 1 recorded comparison, and a comparison stays on the"
            " record; archive it instead");
  // No applied row has an inverse any more, so undo now answers false instead of giving an error.
  EXPECT_FALSE(undo());
  EXPECT_EQ(candidates(), "a\nb");
  EXPECT_EQ(log(), "1|applied|0\n2|applied|0\n3|undone|1");
}

TEST_F(UndoTest, UnreadableInverseIsMarkedAndTheNextUndoReachesBelow) {
  add("a", "A");
  add("b", "B");
  exec("UPDATE command_log SET inverse_json = '{' WHERE seq = 2");
  EXPECT_EQ(labels().undo, std::nullopt);  // "{" does not read: no label
  auto failed = undo_last_command(db, "dec-1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("stored data could not be read: ", 0), 0u) << failed.error().display();
  EXPECT_EQ(log(), "1|applied|1\n2|applied|0");
  // With its inverse cleared, seq 2 is passed over and seq 1 is undone: a goes, and b stays
  // although it was added later.
  EXPECT_TRUE(undo());
  EXPECT_EQ(candidates(), "b");
}

TEST_F(UndoTest, MissingDataMarksTheRowButDatabaseErrorsDoNot) {
  add("a", "A");
  must(R"({"op":"set_status","candidate":"a","status":"CONSIDERING"})");
  // The inverse names a candidate that is gone: NotFound marks the row.
  exec("UPDATE command_log SET inverse_json = '{\"op\":\"set_status\",\"candidate\":\"gone\",\"status\":\"INBOX\"}'"
       " WHERE seq = 2");
  // The row stays applied and loses only its inverse, so it cannot block the add in seq 1 from
  // being undone next.
  auto failed = undo_last_command(db, "dec-1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "candidate gone not found");
  EXPECT_EQ(log(), "1|applied|1\n2|applied|0");
}

TEST_F(UndoTest, WithdrawnAnswerOfTheRowIsUndoneAsUndone) {
  add("a", "A");
  add("b", "B");
  prefer("ev-1", "a", "b", "a");
  must(R"({"op":"reinstate_event","event":"ev-1"})");  // no inverse: it was not retired
  // The answer's own row stores a USER_WITHDRAWN inverse; a reinstate row does too.
  exec("UPDATE command_log SET inverse_json = '{\"op\":\"retire_event\",\"event\":\"ev-1\",\"reason\":\"USER_WITHDRAWN\"}'"
       " WHERE seq IN (3, 4)");
  // Both rows hold the same inverse; the command beside it makes the difference. For
  // record_preference the stored USER_WITHDRAWN gives way to UNDONE, even though the step before
  // has already retired ev-1.
  EXPECT_TRUE(undo());  // the reinstate row: applied as written
  EXPECT_EQ(rows("SELECT reason FROM retired_events"), "USER_WITHDRAWN");
  EXPECT_TRUE(undo());  // the answer's row: taken back as undone
  EXPECT_EQ(rows("SELECT reason FROM retired_events"), "UNDONE");
}

TEST_F(UndoTest, RemovalNarrowsBulkInversesAndRedoFollowsThem) {
  must(interpret({"A", "B", "C"}));
  must(R"({"op":"remove_candidate","candidate":"B"})");
  // The inverse was written for A, B and C. B is cut from it, since a removal that names a missing
  // candidate is refused as a whole.
  EXPECT_EQ(scalar("SELECT inverse_json FROM command_log WHERE seq = 1"),
            R"({"op":"remove_candidates","candidates":["A","C"]})");
  EXPECT_EQ(labels().undo, "Remove 2 candidates \u201c" "A\u201d and \u201c" "C\u201d");
  EXPECT_TRUE(undo());
  EXPECT_EQ(candidates(), "");
  // Redo brings back only the two that the narrowed inverse took away, although the command was
  // recorded with three.
  EXPECT_TRUE(redo());
  EXPECT_EQ(candidates(), "A\nC");
}

TEST_F(UndoTest, RewriteClearsInversesLeftWithoutCandidates) {
  must(interpret({"A", "B"}));
  add("x", "X");
  must(R"({"op":"set_archived_each","states":[["A",true],["x",true]]})");
  must(R"({"op":"rename_decision","name":"Other"})");
  must(R"({"op":"remove_candidates","candidates":["A","B"]})");
  // Removing A and B empties the list in seq 1, so its inverse becomes null. In seq 3 only the
  // entry for A goes and x stays; seq 2 and seq 4 name neither and are left alone.
  EXPECT_EQ(rows("SELECT seq, COALESCE(inverse_json, '<null>') FROM command_log ORDER BY seq"),
            "1|<null>\n2|{\"op\":\"remove_candidate\",\"candidate\":\"x\"}\n"
            "3|{\"op\":\"set_archived_each\",\"states\":[[\"x\",false]]}\n"
            "4|{\"op\":\"rename_decision\",\"name\":\"Desks\"}\n5|<null>");
}

TEST_F(UndoTest, RewriteOfAnImportDropsRemovedCandidates) {
  add("b", "B");
  const std::string refreshed =
      R"({"candidate":"b","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]})";
  must(R"({"op":"import","created":[{"candidate":"a","title":"A","subtitle":null,"content":null,"readings":[],"media":[],"attributes":[]}],"refreshed":[)" +
       refreshed + "]}");
  must(R"({"op":"remove_candidate","candidate":"b"})");
  // Undoing the import would remove a, which it created, and restore b, which it refreshed. With b
  // gone restored is empty, but removed still names a, so the inverse is kept. Once a is gone too,
  // nothing is left to take back and it becomes null.
  EXPECT_EQ(scalar("SELECT inverse_json FROM command_log WHERE seq = 2"),
            R"({"op":"unimport","removed":["a"],"restored":[],"readings":[]})");
  must(R"({"op":"remove_candidate","candidate":"a"})");
  EXPECT_EQ(scalar("SELECT inverse_json FROM command_log WHERE seq = 2"), "<null>");
}

TEST(TouchedCandidatesTest, OrderPerOperation) {
  struct Touch {
    std::string command;
    std::vector<std::string> ids;
  };
  // The preferred candidate comes ahead of left and right: with b preferred the order is b, a,
  // while a tie keeps a, b. Placements list a candidate once, at its first mention, so b in the
  // second block adds nothing. Interpreted candidates are not merged, so a given twice appears
  // twice. retire_event names an answer and no candidate, hence the empty list.
  const Touch cases[] = {
      {R"({"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"preferred","candidate":"b"},"source":"USER","blind":false})",
       {"b", "a"}},
      {R"({"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"tie"},"source":"USER","blind":false})",
       {"a", "b"}},
      {R"({"op":"place_blocks","placements":[{"block":"k","held_by":[{"candidate":"b","placed_by":"USER"},{"candidate":"a","placed_by":"USER"}]},{"block":"l","held_by":[{"candidate":"b","placed_by":"USER"}]}]})",
       {"b", "a"}},
      {R"({"op":"add_interpreted","candidates":[{"candidate":"a","title":"A","content":"","attributes":[],"media":[]},{"candidate":"a","title":"A","content":"","attributes":[],"media":[]}]})",
       {"a", "a"}},
      {R"({"op":"annotate","annotation":{"id":"n","subject":{"kind":"comparison","left":"b","right":"a","criterion_version":1},"locus":{"kind":"whole_comparison"},"note":"x","author":"","supersedes":null,"created":1}})",
       {"b", "a"}},
      {R"({"op":"set_goal","goal":{"goal":"explore"}})", {}},
      {R"({"op":"retire_event","event":"e","reason":"UNDONE"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(touched_candidates(testing::command(c.command)), c.ids) << c.command;
}

}  // namespace
}  // namespace kestrabel::oplog
