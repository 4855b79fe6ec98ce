/*
 * Checks the inverse that is logged beside a command, by comparing the JSON text in the
 * command_log table with text written out by hand. A seeded workspace gives each command earlier
 * state to read back, so an expected inverse can be traced to the rows that the seeding put there.
 * One test runs a table of commands, each on a new file; another covers an answer retired twice
 * and a refresh that must fail. The last needs no database and checks which candidates a command
 * says it removes.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrabel/oplog/inverse.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;

// Serves both as input and as expected output. Inverses are compared as plain strings, so the
// field order and the explicit nulls here must match what the command writer produces.
const std::string kValue =
    R"({"value":{"type":"text","value":"1"},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null})";
// Its text "t1" is also the content expected for candidate a in the update_candidate case: a was
// added without content, and holds this block.
const std::string kBlock =
    R"({"id":"blk-1","document":"r.txt","position":0,"line_start":1,"line_end":1,"text":"t1","provenance":null})";
// Removing or clearing this note must give back every field, including created 5, so the whole
// object appears in the expected inverses.
const std::string kNote =
    R"({"id":"note-1","subject":{"kind":"candidate","candidate":"a"},"locus":{"kind":"whole_comparison"},"note":"quiet","author":"","supersedes":null,"created":5})";

// The inherited SetUp only opens a file with its two decisions. The seeding is a separate step, so
// that a test can repeat it on a new file.
class InverseTest : public WorkspaceTest {
 protected:
  // Not a gtest hook despite the name: each test calls it, once per file, since a second call
  // would reuse the same ids. A failed must() returns only from must(), so the remaining seeding
  // still runs after a failure.
  void setup() {
    add("a", "A");
    add("b", "B");
    add("c", "C");
    // Only price is set. The cases use size as the key with no value, where there is nothing
    // earlier to restore.
    must(R"({"op":"set_attribute","candidate":"a","key":"price","value":)" + kValue + "}");
    prefer("ev-1", "a", "b", "a");
    // Gives r.txt an earlier reading, so that reading it again has a block and a holder to bring
    // back. A document not read before, such as d.txt, is simply forgotten instead.
    must(R"({"op":"record_reading","document":"r.txt","blocks":[)" + kBlock +
         R"(],"placements":[{"block":"blk-1","held_by":[{"candidate":"a","placed_by":"READER"}]}]})");
    must(R"({"op":"annotate","annotation":)" + kNote + "}");
  }
};

// Both strings are JSON; the inverse must match the stored column character for character.
struct Case {
  std::string command;
  std::string inverse;  // "<null>" when the step cannot be undone
};

// The inverse depends on the state before the command, not on the command alone: setting price
// restores the old value, while setting size, which had none, gives remove_attribute.
TEST_F(InverseTest, EachOperationLogsOneAppliedRowWithItsInverse) {
  const std::string interpreted = R"({"candidate":"n1","title":"N","content":"","attributes":[],"media":[]})";
  // Missing rows are treated differently by command. Changing the review state of the absent size
  // alone logs no inverse, but the version for several keys gives it back as UNREVIEWED. Placing
  // the unknown blk-9 gives an empty held_by. An import that reads i.txt and r.txt lists both
  // under readings in its inverse, but only r.txt, which had been read before, also has its old
  // block under restored.
  const Case cases[] = {
      {R"({"op":"add_candidate","candidate":"n","title":"N"})", R"({"op":"remove_candidate","candidate":"n"})"},
      {R"({"op":"remove_candidate","candidate":"c"})", "<null>"},
      {R"({"op":"update_candidate","candidate":"a","title":"A2","subtitle":"s","notes":"n","content":"k"})",
       R"({"op":"update_candidate","candidate":"a","title":"A","subtitle":null,"notes":"","content":"t1"})"},
      {R"({"op":"set_status","candidate":"a","status":"CONSIDERING"})",
       R"({"op":"set_status","candidate":"a","status":"INBOX"})"},
      {R"({"op":"set_card_keys","keys":["price"]})", R"({"op":"set_card_keys","keys":[]})"},
      {R"({"op":"set_dimensions","names":["size"]})", R"({"op":"set_dimensions","names":[]})"},
      {R"({"op":"record_reading","document":"d.txt","blocks":[{"id":"k","document":"d.txt","position":0,"line_start":1,"line_end":2,"text":"x","provenance":null}],"placements":[]})",
       R"({"op":"forget_reading","document":"d.txt"})"},
      {R"({"op":"record_reading","document":"r.txt","blocks":[{"id":"k","document":"r.txt","position":0,"line_start":1,"line_end":2,"text":"x","provenance":null}],"placements":[]})",
       R"({"op":"record_reading","document":"r.txt","blocks":[)" + kBlock +
           R"(],"placements":[{"block":"blk-1","held_by":[{"candidate":"a","placed_by":"READER"}]}]})"},
      {R"({"op":"forget_reading","document":"none.txt"})", R"({"op":"forget_reading","document":"none.txt"})"},
      {R"({"op":"place_blocks","placements":[{"block":"blk-1","held_by":[{"candidate":"b","placed_by":"USER"}]},{"block":"blk-9","held_by":[]}]})",
       R"({"op":"place_blocks","placements":[{"block":"blk-1","held_by":[{"candidate":"a","placed_by":"READER"}]},{"block":"blk-9","held_by":[]}]})"},
      {R"({"op":"set_review_state_each","candidate":"a","states":[["price","UNREVIEWED"],["size","CONFIRMED"]]})",
       R"({"op":"set_review_state_each","candidate":"a","states":[["price","CONFIRMED"],["size","UNREVIEWED"]]})"},
      {R"({"op":"add_interpreted","candidates":[)" + interpreted + "]}",
       R"({"op":"remove_candidates","candidates":["n1"]})"},
      {R"({"op":"import","created":[{"candidate":"n","title":"N","subtitle":null,"content":null,"readings":[{"document":"i.txt","blocks":[],"placements":[]},{"document":"r.txt","blocks":[],"placements":[]}],"media":[],"attributes":[]}],"refreshed":[]})",
       // r.txt's earlier block comes back with its holder.
       R"({"op":"unimport","removed":["n"],"restored":[{"candidate":"a","content":null,"readings":[{"document":"r.txt","blocks":[{"id":"blk-1","document":"r.txt","position":0,"line_start":1,"line_end":1,"text":"t1","provenance":null}],"placements":[{"block":"blk-1","held_by":[{"candidate":"a","placed_by":"READER"}]}]}],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}],"readings":["i.txt","r.txt"]})"},
      {R"({"op":"import","created":[],"refreshed":[{"candidate":"a","content":null,"readings":[],"attach":[{"media":"m1","path":"/p","kind":"IMAGE","role":"PRIMARY","checksum":null},{"media":"m2","path":"/q","kind":"AUDIO","role":"DETAIL","checksum":null}],"detach":[],"checksums":[],"roles":[],"attributes":[]}]})",
       R"({"op":"unimport","removed":[],"restored":[{"candidate":"a","content":null,"readings":[],"attach":[],"detach":["m1","m2"],"checksums":[],"roles":[],"attributes":[]}],"readings":[]})"},
      {R"({"op":"unimport","removed":["c"],"restored":[],"readings":[]})", "<null>"},
      {R"({"op":"remove_candidates","candidates":["c"]})", "<null>"},
      {R"({"op":"set_archived_each","states":[["a",true],["b",true]]})",
       R"({"op":"set_archived_each","states":[["a",false],["b",false]]})"},
      {R"({"op":"set_archived","candidate":"a","archived":true})",
       R"({"op":"set_archived","candidate":"a","archived":false})"},
      {R"({"op":"set_attribute","candidate":"a","key":"price","value":{"value":{"type":"number","value":2.0},"source":"EXTRACTED","source_ref":"x","provenance":null,"confidence":0.5,"review_state":"UNREVIEWED","user_override":null}})",
       R"({"op":"set_attribute","candidate":"a","key":"price","value":)" + kValue + "}"},
      {R"({"op":"set_attribute","candidate":"a","key":"size","value":)" + kValue + "}",
       R"({"op":"remove_attribute","candidate":"a","key":"size"})"},
      {R"({"op":"override_attribute","candidate":"a","key":"price","value":{"type":"text","value":"2"}})",
       R"({"op":"set_attribute","candidate":"a","key":"price","value":)" + kValue + "}"},
      {R"({"op":"remove_attribute","candidate":"a","key":"price"})",
       R"({"op":"set_attribute","candidate":"a","key":"price","value":)" + kValue + "}"},
      {R"({"op":"remove_attribute","candidate":"a","key":"size"})", "<null>"},
      {R"({"op":"set_review_state","candidate":"a","key":"price","state":"CORRECTED"})",
       R"({"op":"set_review_state","candidate":"a","key":"price","state":"CONFIRMED"})"},
      {R"({"op":"set_review_state","candidate":"a","key":"size","state":"CORRECTED"})", "<null>"},
      {R"({"op":"record_preference","event":"ev-2","left":"b","right":"c","outcome":{"kind":"skip"},"source":"AI_SUGGESTED","blind":true})",
       R"({"op":"retire_event","event":"ev-2","reason":"UNDONE"})"},
      {R"({"op":"set_goal","goal":{"goal":"pick_one"}})", R"({"op":"set_goal","goal":{"goal":"rank_all"}})"},
      {R"({"op":"set_requirements","requirements":[{"id":"r1","key":"p","rule":"r","marks":[],"test":null}]})",
       R"({"op":"set_requirements","requirements":[]})"},
      {R"({"op":"set_pairing","pairing":["by_kind"]})", R"({"op":"set_pairing","pairing":[]})"},
      {R"({"op":"set_composition","composition":{"policy":"majority"}})",
       R"({"op":"set_composition","composition":null})"},
      {R"({"op":"archive_decision","archived":true})", R"({"op":"archive_decision","archived":false})"},
      {R"({"op":"rename_decision","name":"Tables"})", R"({"op":"rename_decision","name":"Desks"})"},
      {R"({"op":"set_criterion","criterion":"comfort"})", R"({"op":"set_criterion","criterion":null})"},
      {R"({"op":"retire_event","event":"ev-1","reason":"USER_WITHDRAWN"})",
       R"({"op":"reinstate_event","event":"ev-1"})"},
      {R"({"op":"reinstate_event","event":"ev-1"})", "<null>"},
      {R"({"op":"annotate","annotation":{"id":"note-n","subject":{"kind":"candidate","candidate":"b"},"locus":{"kind":"whole_comparison"},"note":"n","author":"","supersedes":null,"created":1}})",
       R"({"op":"unannotate","annotation":"note-n"})"},
      {R"({"op":"unannotate","annotation":"note-1"})", R"({"op":"annotate","annotation":)" + kNote + "}"},
      {R"({"op":"clear_annotation","head":"note-1"})", R"({"op":"restore_annotation","annotations":[)" + kNote + "]}"},
      {R"({"op":"clear_annotation","head":"note-gone"})", "<null>"},
      {R"({"op":"restore_annotation","annotations":[]})", "<null>"},
      {R"({"op":"note_blind","on":true})", "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Must come before setup(), because cases change or remove what later ones rely on; one
    // removes candidate c, for example. The first pass also replaces the file that SetUp opened.
    open_fresh();
    setup();
    // The seeding is logged too, so the count starts above zero and only the difference matters.
    const std::string rows_before = scalar("SELECT COUNT(*) FROM command_log");
    auto done = record(c.command);
    // Stops the whole test, since after a failure the newest row would belong to the seeding and
    // the checks below would read the wrong command.
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(std::stoi(scalar("SELECT COUNT(*) FROM command_log")), std::stoi(rows_before) + 1);
    // The command is parsed and written again before comparing, so the log is held to the writer's
    // form rather than to the spelling in the table.
    EXPECT_EQ(rows("SELECT command_json, state FROM command_log ORDER BY seq DESC LIMIT 1"),
              testing::command_text(testing::command(c.command)) + "|applied");
    // A SQL NULL reads as "<null>" here, which is how a command that succeeds but cannot be undone
    // is told apart.
    EXPECT_EQ(scalar("SELECT inverse_json FROM command_log ORDER BY seq DESC LIMIT 1"), c.inverse);
  }
}

TEST_F(InverseTest, RetiredAnswerAndRefreshedRecordReadTheirCurrentState) {
  setup();
  must(R"({"op":"retire_event","event":"ev-1","reason":"CONTEXT_CHANGED"})");
  // The event is already retired, so undoing this must return to the first reason. A
  // reinstate_event, the inverse for an event not yet retired, would lose the earlier retirement.
  must(R"({"op":"retire_event","event":"ev-1","reason":"USER_WITHDRAWN"})");
  EXPECT_EQ(scalar("SELECT inverse_json FROM command_log ORDER BY seq DESC LIMIT 1"),
            R"({"op":"retire_event","event":"ev-1","reason":"CONTEXT_CHANGED"})");
  // A single line of output also shows that the second reason replaced the first instead of adding
  // a row for the same event.
  EXPECT_EQ(rows("SELECT reason FROM retired_events WHERE event_id = 'ev-1'"), "USER_WITHDRAWN");

  // A refreshed record naming a media item that does not exist: its role
  // cannot be read back, so nothing is recorded.
  auto done = record(R"({"op":"import","created":[],"refreshed":[{"candidate":"a","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[["m-none","DETAIL"]],"attributes":[]}]})");
  // An absent media item makes the command fail, unlike an absent attribute, which is logged
  // without an inverse.
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().display(), "media m-none not found");
}

// A plain TEST with no workspace, as the answer comes from the command alone and not from stored
// rows.
TEST(RemovedCandidatesTest, OnlyRemovalsName) {
  struct Removal {
    std::string command;
    std::vector<std::string> removed;
  };
  // The order of the command is kept, so "b","a" stays that way. For unimport only the removed
  // list counts: c is named, while the restored d is not.
  const Removal cases[] = {
      {R"({"op":"remove_candidate","candidate":"a"})", {"a"}},
      {R"({"op":"remove_candidates","candidates":["b","a"]})", {"b", "a"}},
      {R"({"op":"remove_candidates","candidates":[]})", {}},
      {R"({"op":"unimport","removed":["c"],"restored":[{"candidate":"d","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}],"readings":[]})",
       {"c"}},
      {R"({"op":"add_candidate","candidate":"a","title":"A"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(removed_candidates(testing::command(c.command)), c.removed) << c.command;
}

}  // namespace
}  // namespace kestrabel::oplog
