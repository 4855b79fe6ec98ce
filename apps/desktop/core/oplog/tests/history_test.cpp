/*
 * Checks the wording and order in which logged commands are shown to people. A command's text is
 * parsed into a Command and summarised without a database; the history and its undo and redo
 * labels then add the titles of the candidates involved, which are looked up in the workspace. The
 * tests on stored history record steps through the fixture and read them back newest first, so the
 * indexes they use run against the order of recording. Undo calls move the boundary between
 * applied and undone steps, and later expectations depend on how many have run.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kestrabel/oplog/history.hpp"
#include "kestrabel/oplog/undo.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;

// A complete value, since set_attribute carries the whole record; the summary uses only the key,
// as in "Set price".
const std::string kValue =
    R"({"value":{"type":"text","value":"1"},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null})";
// The lists inside are empty because the summary counts entries, not their contents. The same
// entry given twice therefore reads "Refresh 2 candidates from the folder".
const std::string kRefreshed =
    R"({"candidate":"a","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]})";
const std::string kCreated =
    R"({"candidate":"n","title":"N","subtitle":null,"content":null,"readings":[],"media":[],"attributes":[]})";
const std::string kInterpreted = R"({"candidate":"n","title":"N","content":"","attributes":[],"media":[]})";
// %S% marks the place for the superseded note and is not valid JSON until note() fills it.
const std::string kNote =
    R"({"id":"n1","subject":{"kind":"candidate","candidate":"a"},"locus":{"kind":"whole_comparison"},"note":"x","author":"","supersedes":%S%,"created":1})";
const std::string kBlock =
    R"({"id":"k","document":"d","position":0,"line_start":1,"line_end":1,"text":"t","provenance":null})";

// Replaces the three characters of the marker with raw JSON, so an id must bring its own quotes.
// null gives "Add a note", while "n0" in quotes gives "Edit a note".
std::string note(const std::string& supersedes) {
  std::string text = kNote;
  text.replace(text.find("%S%"), 3, supersedes);
  return text;
}
// marks is a comma-separated run of pairs without the outer brackets; an empty string gives a rule
// that marks nobody.
std::string requirement(const std::string& id, const std::string& marks) {
  return R"({"id":")" + id + R"(","key":"p","rule":"r","marks":[)" + marks + R"(],"test":null})";
}
// outcome is raw JSON, but source is plain text that gets its quotes here.
std::string answer(const std::string& outcome, const std::string& source) {
  return R"({"op":"record_preference","event":"e","left":"a","right":"b","outcome":)" + outcome +
         R"(,"source":")" + source + R"(","blind":false})";
}

// One row of the table below: the JSON text of a command and the exact summary expected for it.
struct Summary {
  std::string command;
  std::string summary;
};

// Runs without a database, so the expected texts hold no candidate titles. A wording that depends
// on a count, a flag or an optional member has a case on each side of the boundary, for example
// card keys at 3, 1 and 0, where 0 means every fact.
TEST(CommandSummaryTest, EveryOperationAndItsBoundaries) {
  // Some rows fix a choice between wordings. An import that both creates and refreshes reads
  // "Import", and "Refresh" needs an empty created list. Marks are added up per rule, so 2 on r1
  // and 3 on r2 give 5 although only a, b and c occur. Mixed archive flags read "Change (2)", and
  // an empty list reads "Archive (0)". Policy names are case-sensitive: "Majority" falls back to
  // "a stated rule", as do a number and an array, whereas null has its own sentence.
  const Summary cases[] = {
      {R"({"op":"add_candidate","candidate":"a","title":"A"})", "Add"},
      {R"({"op":"remove_candidate","candidate":"a"})", "Remove"},
      {R"({"op":"update_candidate","candidate":"a","title":"A","subtitle":null,"notes":"","content":null})", "Edit"},
      {R"({"op":"set_status","candidate":"a","status":"INBOX"})", "Set stage to Inbox"},
      {R"({"op":"set_status","candidate":"a","status":"CONSIDERING"})", "Set stage to Considering"},
      {R"({"op":"set_card_keys","keys":["a","b","c"]})", "Show 3 facts on cards"},
      {R"({"op":"set_card_keys","keys":["a"]})", "Show 1 fact on cards"},
      {R"({"op":"set_card_keys","keys":[]})", "Show every fact on cards"},
      {R"({"op":"set_dimensions","names":["a","b"]})", "Compare on 2 rows"},
      {R"({"op":"set_dimensions","names":[]})", "Clear what to compare on"},
      {R"({"op":"record_reading","document":"d","blocks":[)" + kBlock + R"(],"placements":[]})",
       "Record 1 passage from a document"},
      {R"({"op":"forget_reading","document":"d"})", "Forget what a document said"},
      {R"({"op":"place_blocks","placements":[]})", "Move 0 passages"},
      {R"({"op":"set_review_state_each","candidate":"a","states":[["k","CONFIRMED"],["l","CONFIRMED"]]})",
       "Confirm 2 values"},
      {R"({"op":"add_interpreted","candidates":[)" + kInterpreted + "]}", "Read 1 candidate from a document"},
      {R"({"op":"import","created":[)" + kCreated + R"(],"refreshed":[)" + kRefreshed + "]}",
       "Import 1 candidate"},
      {R"({"op":"import","created":[],"refreshed":[)" + kRefreshed + "," + kRefreshed + "]}",
       "Refresh 2 candidates from the folder"},
      {R"({"op":"import","created":[],"refreshed":[]})", "Refresh 0 candidates from the folder"},
      {R"({"op":"unimport","removed":["a","b"],"restored":[],"readings":[]})", "Remove 2 candidates"},
      {R"({"op":"unimport","removed":[],"restored":[)" + kRefreshed + R"(],"readings":[]})",
       "Put 1 candidate back as they were"},
      {R"({"op":"remove_candidates","candidates":["a","b","c","d","e"]})", "Remove 5 candidates"},
      {R"({"op":"set_archived_each","states":[["a",true],["b",true],["c",true],["d",true]]})", "Archive (4)"},
      {R"({"op":"set_archived_each","states":[["a",false]]})", "Restore (1)"},
      {R"({"op":"set_archived_each","states":[["a",false],["b",true]]})", "Change (2)"},
      {R"({"op":"set_archived_each","states":[]})", "Archive (0)"},
      {R"({"op":"set_archived","candidate":"a","archived":true})", "Archive"},
      {R"({"op":"set_archived","candidate":"a","archived":false})", "Restore"},
      {R"({"op":"set_attribute","candidate":"a","key":"price","value":)" + kValue + "}", "Set price"},
      {R"({"op":"override_attribute","candidate":"a","key":"price","value":{"type":"text","value":"1"}})",
       "Correct price"},
      {R"({"op":"remove_attribute","candidate":"a","key":"price"})", "Clear price"},
      {R"({"op":"set_review_state","candidate":"a","key":"price","state":"CONFIRMED"})", "Confirm price"},
      {R"({"op":"set_review_state","candidate":"a","key":"price","state":"UNREVIEWED"})", "Mark price Unreviewed"},
      {R"({"op":"set_review_state","candidate":"a","key":"price","state":"CORRECTED"})", "Mark price Corrected"},
      {answer(R"({"kind":"preferred","candidate":"a"})", "USER"), "Chose"},
      {answer(R"({"kind":"preferred","candidate":"a"})", "JUDGED_IN_PLACE"), "Chose, in place"},
      {answer(R"({"kind":"tie"})", "JUDGED_IN_PLACE"), "Called equal, in place"},
      {answer(R"({"kind":"skip"})", "AI_ACCEPTED"), "Skipped"},
      {R"({"op":"set_goal","goal":{"goal":"pick_one"}})", "Aim to pick one"},
      {R"({"op":"set_goal","goal":{"goal":"shortlist","k":3}})", "Aim to shortlist 3"},
      {R"({"op":"set_goal","goal":{"goal":"rank_all"}})", "Aim to rank everything"},
      {R"({"op":"set_goal","goal":{"goal":"explore"}})", "Aim to explore"},
      {R"({"op":"set_requirements","requirements":[)" + requirement("r1", R"(["a","PASSES"],["b","FAILS"])") + "," +
           requirement("r2", R"(["a","PASSES"],["b","FAILS"],["c","FAILS"])") + "]}",
       "Requirements: 2 rules, 5 candidates marked"},
      {R"({"op":"set_requirements","requirements":[)" + requirement("r1", R"(["a","PASSES"])") + "]}",
       "Requirements: 1 rule, 1 candidate marked"},
      {R"({"op":"set_requirements","requirements":[)" + requirement("r1", "") + "]}",
       "Requirements: 1 rule, 0 candidates marked"},
      {R"({"op":"set_requirements","requirements":[]})", "Clear requirements"},
      {R"({"op":"set_pairing","pairing":["by_name","by_kind","by_index"]})", "Match items by name, then kind, then position"},
      {R"({"op":"set_pairing","pairing":[]})", "Compare items independently"},
      {R"({"op":"set_composition","composition":{"policy":"majority"}})", "Compose by majority"},
      {R"({"op":"set_composition","composition":{"policy":"weighted"}})", "Compose by weight"},
      {R"({"op":"set_composition","composition":{"policy":"in_order"}})", "Compose by order of evidence"},
      {R"({"op":"set_composition","composition":{"policy":"unanimous"}})", "Compose by agreement"},
      {R"({"op":"set_composition","composition":{"policy":"veto","sense":"noise"}})", "Compose by a veto on noise"},
      {R"({"op":"set_composition","composition":{"policy":"veto","sense":3}})", "Compose by a veto"},
      {R"({"op":"set_composition","composition":{"policy":"Majority"}})", "Compose by a stated rule"},
      {R"({"op":"set_composition","composition":{"policy":1}})", "Compose by a stated rule"},
      {R"({"op":"set_composition","composition":["majority"]})", "Compose by a stated rule"},
      {R"({"op":"set_composition","composition":null})", "Compose only where the evidence agrees"},
      {R"({"op":"archive_decision","archived":true})", "Archive this comparison"},
      {R"({"op":"archive_decision","archived":false})", "Restore this comparison"},
      {R"({"op":"rename_decision","name":"Desks"})", "Rename to \u201c" "Desks\u201d"},
      {R"({"op":"set_criterion","criterion":"comfort"})", "Judge on \u201c" "comfort\u201d"},
      {R"({"op":"set_criterion","criterion":null})", "Stop stating what to judge on"},
      {R"({"op":"retire_event","event":"e","reason":"USER_WITHDRAWN"})", "Withdraw a comparison"},
      {R"({"op":"reinstate_event","event":"e"})", "Restore a comparison"},
      {R"({"op":"annotate","annotation":)" + note("null") + "}", "Add a note"},
      {R"({"op":"annotate","annotation":)" + note("\"n0\"") + "}", "Edit a note"},
      {R"({"op":"unannotate","annotation":"n1"})", "Remove a note"},
      {R"({"op":"clear_annotation","head":"n1"})", "Clear a note"},
      {R"({"op":"restore_annotation","annotations":[]})", "Restore a note"},
      {R"({"op":"note_blind","on":true})", "Turned blind on"},
      {R"({"op":"note_blind","on":false})", "Turned blind off"},
  };
  // Collects the index of each operation seen. Several rows share an operation, so the set counts
  // kinds of command, not rows.
  std::set<std::size_t> operations;
  for (const auto& c : cases) {
    const Command command = testing::command(c.command);
    operations.insert(command.op.index());
    // The JSON is printed on failure because many summaries look alike and would not identify the
    // row.
    EXPECT_EQ(command_summary(command), c.summary) << c.command;
  }
  // Fails when an operation included in kCommandOperations has no row here, so a new operation
  // needs at least one case in the table.
  EXPECT_EQ(operations.size(), records::kCommandOperations);
}

// Zero takes the plural, and large counts are written without digit grouping.
TEST(CountedNounTest, OneIsSingular) {
  EXPECT_EQ(counted_noun(0, "rule"), "0 rules");
  EXPECT_EQ(counted_noun(1, "rule"), "1 rule");
  EXPECT_EQ(counted_noun(12345, "passage"), "12345 passages");
}

class HistoryTest : public WorkspaceTest {};

TEST_F(HistoryTest, LabelsNameTheirSubjects) {
  add("oak", "Oak desk");
  // The undo label describes the inverse of the last step: an addition is undone by a removal.
  // Nothing has been undone yet, so there is no redo label.
  EXPECT_EQ(history_state(db, "dec-1").value(), (HistoryState{"Remove \u201cOak desk\u201d", std::nullopt}));
  add("pine", "Pine desk");
  // The winner, pine, is on the right side here, which lets the checks below tell winner-first
  // order from left-to-right order.
  prefer("ev-1", "oak", "pine", "pine");
  must(R"({"op":"record_preference","event":"ev-2","left":"oak","right":"pine","outcome":{"kind":"tie"},"source":"JUDGED_IN_PLACE","blind":false})");
  // Builds a list of five candidates whose title equals their id; the comma goes in front of each
  // one except the first.
  std::string interpreted;
  for (const char* id : {"A", "B", "C", "D", "E"}) {
    if (!interpreted.empty()) interpreted += ",";
    interpreted += std::string(R"({"candidate":")") + id + R"(","title":")" + id +
                   R"(","content":"","attributes":[],"media":[]})";
  }
  must(R"({"op":"add_interpreted","candidates":[)" + interpreted + "]}");
  // With five subjects the label names the first and counts the others, 5 - 1 = 4.
  EXPECT_EQ(history_state(db, "dec-1").value().undo, "Remove 5 candidates \u201c" "A\u201d and 4 more");

  // Written straight into the table, because text that is not JSON cannot come from a parsed
  // command.
  exec("INSERT INTO command_log (decision_id, command_json, inverse_json, state, executed_at)"
       " VALUES ('dec-1', 'not json', NULL, 'discarded', 9)");
  auto history = decision_history(db, "dec-1");
  ASSERT_TRUE(history.ok());
  // The five are two additions, two answers and the interpreted batch. One bad row does not make
  // the whole list fail.
  ASSERT_EQ(history->size(), 5u);  // the unreadable row is left out
  // Newest first, so index 0 is the batch, 1 the tie and 2 the choice.
  const auto& read = (*history)[0];
  EXPECT_EQ(read.summary, "Read 5 candidates from a document");
  EXPECT_EQ(read.subjects, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  const auto& tie = (*history)[1];
  EXPECT_EQ(tie.summary, "Called equal, in place");
  // A tie has no winner, so the order of its two subjects carries no meaning.
  EXPECT_FALSE(tie.ordered);
  const auto& choice = (*history)[2];
  EXPECT_EQ(choice.summary, "Chose");
  // The winner comes first, though it was the right candidate; ordered tells the reader that this
  // sequence matters.
  EXPECT_EQ(choice.subjects, (std::vector<std::string>{"Pine desk", "Oak desk"}));
  EXPECT_TRUE(choice.ordered);
  // A label is the summary plus the subjects. An ordered pair is joined with "over", and the tie
  // below with "and", in left-to-right order.
  EXPECT_EQ(describe_log_entry(db, testing::command_text(testing::command(
                                       R"({"op":"record_preference","event":"ev-1","left":"oak","right":"pine","outcome":{"kind":"preferred","candidate":"pine"},"source":"USER","blind":false})"))),
            "Chose \u201cPine desk\u201d over \u201cOak desk\u201d");
  EXPECT_EQ(describe_log_entry(db, testing::command_text(testing::command(
                                       R"({"op":"record_preference","event":"ev-2","left":"oak","right":"pine","outcome":{"kind":"tie"},"source":"JUDGED_IN_PLACE","blind":false})"))),
            "Called equal, in place \u201cOak desk\u201d and \u201cPine desk\u201d");
  // Unreadable text gives no label instead of an error, in line with the list leaving such a row
  // out.
  EXPECT_EQ(describe_log_entry(db, "{"), std::nullopt);
}

// A joined judge's answer and note are recorded on the host for that judge:
// the list and both labels say whose step it is, so an undo never takes back
// somebody's answer under the owner's wording.
TEST_F(HistoryTest, StepsRecordedForAnotherJudgeNameThatJudge) {
  add("oak", "Oak desk");
  add("pine", "Pine desk");
  // The judge's name comes from the note's author member, while for the answer below it comes from
  // judged_by. The two are separate sources for the same prefix.
  must(R"({"op":"annotate","annotation":{"id":"n-bob","subject":{"kind":"comparison","left":"oak","right":"pine","criterion_version":1},"locus":{"kind":"whole_comparison"},"note":"the bigger picture","author":"Bob","supersedes":null,"created":1}})");
  must(R"({"op":"record_preference","event":"ev-bob","left":"oak","right":"pine","outcome":{"kind":"preferred","candidate":"pine"},"source":"USER","blind":false,"judged_by":{"judge":"Bob","criterion_version":1,"slice":["text"]}})");
  // A blank judge is nobody's: the owner's wording.
  must(R"({"op":"record_preference","event":"ev-blank","left":"oak","right":"pine","outcome":{"kind":"tie"},"source":"USER","blind":false,"judged_by":{"judge":" ","criterion_version":1,"slice":[]}})");

  auto history = decision_history(db, "dec-1");
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 5u);
  // The judge here is a single space, not an empty string, so blank text as a whole must count as
  // no judge.
  EXPECT_EQ((*history)[0].summary, "Called equal");
  // The name is put in front of the usual summary and leaves the subjects and their winner-first
  // order unchanged.
  EXPECT_EQ((*history)[1].summary, "Bob's answer: Chose");
  EXPECT_EQ((*history)[1].subjects, (std::vector<std::string>{"Pine desk", "Oak desk"}));
  EXPECT_EQ((*history)[2].summary, "Add Bob's note");

  // Takes back the blank judge's tie, the newest step, so that Bob's answer becomes the next one
  // to undo.
  ASSERT_TRUE(undo_last_command(db, "dec-1").ok());
  // The same text serves twice: behind "Withdraw " as the undo label, and alone as the redo label
  // once the answer has been undone.
  const std::string choice = "Bob's answer: Chose \u201cPine desk\u201d over \u201cOak desk\u201d";
  const std::string pair = "\u201cOak desk\u201d and \u201cPine desk\u201d";
  EXPECT_EQ(history_state(db, "dec-1").value().undo, "Withdraw " + choice);
  ASSERT_TRUE(undo_last_command(db, "dec-1").ok());
  // After the second undo the boundary lies between Bob's note and his answer, so one call shows
  // both labels. A note on a comparison names its pair with "and", since it picks no winner.
  EXPECT_EQ(history_state(db, "dec-1").value(), (HistoryState{"Remove Bob's note " + pair, choice}));
  ASSERT_TRUE(undo_last_command(db, "dec-1").ok());
  // The third undo takes back the note, which moves its label from the undo side to the redo side
  // and changes "Remove" to "Add".
  EXPECT_EQ(history_state(db, "dec-1").value().redo, "Add Bob's note " + pair);
  // The owner's own steps keep their wording.
  EXPECT_EQ(history_state(db, "dec-1").value().undo, "Remove \u201cPine desk\u201d");
}

TEST_F(HistoryTest, HistoryListsEveryStateNewestFirstAsJson) {
  add("a", "A");
  add("b", "B");
  must(R"({"op":"remove_candidate","candidate":"b"})");
  ASSERT_TRUE(undo_last_command(db, "dec-1").ok());
  // Replaces the real clock times with ten times the sequence number, so the expected text can be
  // fixed: the entry with seq 3 gets 30.
  exec("UPDATE command_log SET executed_at = seq * 10");
  auto history = decision_history(db, "dec-1");
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(write_history_json(*history),
            R"([{"seq":3,"summary":"Remove","subjects":[],"at":30,"ordered":false,"state":"applied"},)"
            R"({"seq":2,"summary":"Add","subjects":[],"at":20,"ordered":false,"state":"applied"},)"
            R"({"seq":1,"summary":"Add","subjects":[],"at":10,"ordered":false,"state":"undone"}])");
  // A decision id without log entries gives an empty list, not an error.
  EXPECT_EQ(write_history_json(decision_history(db, "dec-2").value()), "[]");
  EXPECT_EQ(write_history_state_json(history_state(db, "dec-1").value()), R"({"undo":null,"redo":"Add"})");
}

}  // namespace
}  // namespace kestrabel::oplog
