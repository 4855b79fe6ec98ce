/*
 * Feeds commands to the operation log and checks which ones it refuses, with which exact message,
 * and that a refusal leaves no trace in the file. The fixture first builds two decisions with
 * answers, notes and a reading, so that an id can be missing, belong to the other decision, or be
 * already retired or superseded. Two tests then run a table of commands in order against that
 * file, using small builders that paste the JSON together. The last test checks white space
 * trimming on its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrabel/oplog/validate.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;

// subject, supersedes and locus are pasted in as raw JSON, while id, author and text get their
// quotes here. A note that replaces nothing therefore passes null, and one that replaces note-1
// passes that id with quotes of its own. Nothing is escaped.
std::string note(const std::string& id, const std::string& subject, const std::string& author = "",
                 const std::string& supersedes = "null", const std::string& text = "quiet",
                 const std::string& locus = R"({"kind":"whole_comparison"})") {
  return R"({"op":"annotate","annotation":{"id":")" + id + R"(","subject":)" + subject + R"(,"locus":)" + locus +
         R"(,"note":")" + text + R"(","author":")" + author + R"(","supersedes":)" + supersedes + R"(,"created":5}})";
}
const std::string kOnA = R"({"kind":"candidate","candidate":"a"})";
const std::string kOnB = R"({"kind":"candidate","candidate":"b"})";

// body is the inside of the array, so it may hold several requirements with commas between them,
// as the case of the shared id does.
std::string requirement(const std::string& body) { return R"({"op":"set_requirements","requirements":[)" + body + "]}"; }
// amount and currency are raw JSON, and only unit is quoted here. A currency has to bring its own
// quotes, and null means there is none.
std::string test_of(const std::string& amount, const std::string& unit, const std::string& currency) {
  return R"({"id":"r1","key":"price","rule":"cheap","marks":[],"test":{"op":"UNDER","amount":)" + amount +
         R"(,"unit":")" + unit + R"(","currency":)" + currency + "}}";
}

class ValidateTest : public WorkspaceTest {
 protected:
  // This override replaces the base SetUp, so it has to call it, ahead of the commands that rely
  // on it.
  void SetUp() override {
    WorkspaceTest::SetUp();
    add("a", "A");
    add("b", "B");
    add("c", "C");
    // x and y, like ev-x and note-x below, belong to dec-2. They exist in the file, yet a command
    // run on dec-1 must not reach them.
    add("x", "X", "dec-2");
    add("y", "Y", "dec-2");
    prefer("ev-1", "a", "b", "a");
    // ev-u is retired next but stays on record, so together with ev-1 it makes up the 2
    // comparisons that the refused removals of a and b report.
    prefer("ev-u", "a", "b", "b");
    must(R"({"op":"retire_event","event":"ev-u","reason":"UNDONE"})");
    prefer("ev-x", "x", "y", "x", "dec-2");
    // note-2 replaces note-1, so note-1 counts as already edited. note-3 and note-j have not been
    // replaced; they serve the refusals for a different subject and a different author.
    must(note("note-1", kOnA));
    must(note("note-2", kOnA, "", "\"note-1\""));
    must(note("note-3", kOnA));
    must(note("note-j", kOnA, "judge"));
    must(note("note-x", R"({"kind":"candidate","candidate":"x"})"), "dec-2");
    // c holds a block but appears in no answer. The refusal table pairs it with a or b, so that
    // one candidate in the list is free to go and the other is not.
    must(R"({"op":"record_reading","document":"d.pdf","blocks":[{"id":"k1","document":"d.pdf","position":0,"line_start":1,"line_end":1,"text":"t","provenance":null}],"placements":[{"block":"k1","held_by":[{"candidate":"c","placed_by":"READER"}]}]})");
    // An undone step, so that a refusal is seen to keep the redo stack.
    add("d", "D");
    // Only the state is written, so d itself stays in the file. This has to come last: another add
    // after it would turn the undone row into a discarded one.
    exec("UPDATE command_log SET state = 'undone' WHERE seq = (SELECT MAX(seq) FROM command_log)");
  }
};

struct Refusal {
  std::string command;
  std::string text;
};

// Some commands are turned down by a check of their content, others only while they are being
// applied. Removing c and b is of the second kind: b is refused, and c must still be there
// afterwards with everything it held.
TEST_F(ValidateTest, RefusalsAreExactAndLeaveTheFileAsItWas) {
  const Refusal cases[] = {
      {R"({"op":"add_candidate","candidate":"n","title":" \t\u3000"})", "a candidate needs a title"},
      {R"({"op":"update_candidate","candidate":"x","title":"","subtitle":null,"notes":"","content":null})",
       "candidate x not found"},
      {R"({"op":"update_candidate","candidate":"a","title":"\u00a0","subtitle":null,"notes":"","content":null})",
       "a candidate needs a title"},
      {R"({"op":"set_status","candidate":"A","status":"INBOX"})", "candidate A not found"},
      {R"({"op":"record_reading","document":"d.pdf","blocks":[],"placements":[]})",
       "there was nothing in that document to record"},
      {R"({"op":"place_blocks","placements":[]})", "nothing was moved"},
      {R"({"op":"place_blocks","placements":[{"block":"k","held_by":[{"candidate":"a","placed_by":"USER"},{"candidate":"x","placed_by":"USER"}]}]})",
       "candidate x not found"},
      {R"({"op":"add_interpreted","candidates":[]})", "that document produced no candidates"},
      {R"({"op":"add_interpreted","candidates":[{"candidate":"n","title":"\u2028","content":"","attributes":[],"media":[]}]})",
       "a candidate needs a title"},
      {R"({"op":"import","created":[],"refreshed":[]})", "that folder held nothing new to import"},
      {R"({"op":"import","created":[],"refreshed":[{"candidate":"x","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}]})",
       "candidate x not found"},
      {R"({"op":"unimport","removed":["c","x"],"restored":[],"readings":[]})", "candidate x not found"},
      {R"({"op":"remove_candidates","candidates":["zz"]})", "candidate zz not found"},
      // Past the few looked up one by one, the ids read whole.
      {R"({"op":"remove_candidates","candidates":["c","b","a","c","b","a","c","b","a","x"]})", "candidate x not found"},
      {R"({"op":"set_archived_each","states":[]})", "nothing was selected"},
      {R"({"op":"record_preference","event":"ev-n","left":"q","right":"q","outcome":{"kind":"tie"},"source":"INFERRED","blind":false})",
       "a candidate cannot be compared with itself"},
      {R"({"op":"record_preference","event":"ev-n","left":"a","right":"b","outcome":{"kind":"tie"},"source":"INFERRED","blind":false})",
       "an answer cannot be recorded as inferred: inference is derived, never given (\u00a7" "18.4)"},
      {R"({"op":"record_preference","event":"ev-n","left":"a","right":"b","outcome":{"kind":"preferred","candidate":"c"},"source":"USER","blind":false})",
       "the preferred candidate has to be one of the two being compared"},
      {R"({"op":"record_preference","event":"ev-n","left":"a","right":"x","outcome":{"kind":"skip"},"source":"USER","blind":false})",
       "candidate x not found"},
      {R"({"op":"set_goal","goal":{"goal":"shortlist","k":0}})", "a shortlist needs at least one place"},
      {requirement(R"({"id":"r1","key":"price","rule":" ","marks":[],"test":null})"),
       "a requirement needs a rule and a fact to check it against"},
      {requirement(R"({"id":"r1","key":"p","rule":"r","marks":[],"test":null},{"id":"r1","key":"q","rule":"s","marks":[],"test":null})"),
       "two requirements share an id"},
      {requirement(test_of("-0.5", "NUMBER", "null")), "a requirement's amount has to be a number of zero or more"},
      {requirement(test_of("5", "MONEY", "\"gbp\"")), "an amount of money needs its currency, and nothing else does"},
      {requirement(test_of("5", "MONEY", "\"GBPX\"")), "an amount of money needs its currency, and nothing else does"},
      {requirement(test_of("5", "MONEY", "null")), "an amount of money needs its currency, and nothing else does"},
      {requirement(test_of("5", "DAYS", "\"GBP\"")), "an amount of money needs its currency, and nothing else does"},
      {requirement(R"({"id":"r1","key":"p","rule":"r","marks":[["a","PASSES"],["a","FAILS"]],"test":null})"),
       "a candidate is marked twice against one requirement"},
      {R"({"op":"rename_decision","name":"  "})", "a decision needs a name: the window has nothing else to show"},
      {note("note-n", kOnA, "", "null", " "), "a note needs something in it"},
      {note("note-n", R"({"kind":"comparison","left":"a","right":"a","criterion_version":1})"),
       "a comparison note names two different candidates"},
      {note("note-n", R"({"kind":"media","candidate":"x","media":"m"})"), "candidate x not found"},
      {note("note-n", kOnA, "", "\"note-gone\""), "the note being edited is no longer there"},
      {note("note-n", kOnA, "", "\"note-x\""), "a note can only supersede one in the same comparison"},
      {note("note-n", kOnA, "", "\"note-j\""), "a note can only supersede one written by the same party"},
      {note("note-n", kOnB, "", "\"note-3\""), "a note can only supersede one about the same thing"},
      {note("note-n", kOnA, "", "\"note-1\""), "that note has already been edited"},
      // Refused while applied: rolled back with everything else.
      {R"({"op":"remove_candidate","candidate":"a"})", "a appears in 2 recorded comparison(s); archive it instead"},
      {R"({"op":"remove_candidates","candidates":["c","b"]})",
       "b appears in 2 recorded comparison(s); archive it instead"},
      {R"({"op":"unimport","removed":["c","a"],"restored":[],"readings":["d.pdf"]})",
       "a appears in 2 recorded comparison(s); archive it instead"},
      {R"({"op":"override_attribute","candidate":"a","key":"price","value":{"type":"text","value":"1"}})",
       "attribute price on a not found"},
      {R"({"op":"retire_event","event":"ev-u","reason":"USER_WITHDRAWN"})",
       "that answer has already been undone, so there is nothing left to withdraw"},
      // Ids of another decision's notes and answers are not this decision's.
      {R"({"op":"unannotate","annotation":"note-x"})", "annotation note-x not found"},
      {R"({"op":"clear_annotation","head":"note-x"})", "annotation note-x not found"},
      {R"({"op":"retire_event","event":"ev-x","reason":"USER_WITHDRAWN"})", "event ev-x not found"},
      {R"({"op":"reinstate_event","event":"ev-x"})", "event ev-x not found"},
  };
  // All rows share one file without a reset, which works because a refusal changes nothing. A
  // command that is accepted by mistake ends the test at ASSERT_FALSE, before it can disturb the
  // rows after it.
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.command);
    const std::string before = dump();
    // Makes sure the dump covers the log. Without that, the comparison at the end would miss a
    // refusal that added a row or discarded the undone one.
    ASSERT_NE(before.find("INSERT INTO command_log"), std::string::npos);
    auto done = record(refusal.command);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().display(), refusal.text);
    EXPECT_EQ(dump(), before);
  }
}

// Empty lists are not all treated alike: remove_candidates and unimport accept them, while
// set_archived_each is refused. Likewise an unknown note or answer passes here, but one that
// belongs to dec-2 is refused as not found.
TEST_F(ValidateTest, AcceptedEdgesPass) {
  // Many rows sit just inside a limit that the refusals cross. k is 1 rather than 0, r1 and R1 are
  // two ids, and -0.0 is not below zero. Lower-case gbp does not count as a currency, so it is
  // refused with MONEY and passes with NUMBER. A blank note passes when its locus is a time range.
  // note-q may replace note-p with left and right swapped and another criterion version, since the
  // pair is still a and b.
  const std::string cases[] = {
      R"({"op":"add_candidate","candidate":"n1","title":" x "})",
      R"({"op":"set_goal","goal":{"goal":"shortlist","k":1}})",
      requirement(R"({"id":"r1","key":"p","rule":"r","marks":[],"test":null},{"id":"R1","key":"p","rule":"r","marks":[],"test":null})"),
      requirement(test_of("5", "MONEY", "\"GBP\"")),
      requirement(test_of("0", "DAYS", "null")),
      requirement(test_of("-0.0", "NUMBER", "\"gbp\"")),
      R"({"op":"record_preference","event":"ev-t","left":"a","right":"c","outcome":{"kind":"tie"},"source":"USER","blind":false})",
      note("note-t", R"({"kind":"comparison","left":"a","right":"b","criterion_version":1})", "", "null", " ",
           R"({"kind":"time_range","start":1.0,"end":2.0})"),
      note("note-p", R"({"kind":"comparison","left":"a","right":"b","criterion_version":1})"),
      note("note-q", R"({"kind":"comparison","left":"b","right":"a","criterion_version":2})", "", "\"note-p\""),
      R"({"op":"import","created":[],"refreshed":[{"candidate":"a","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}]})",
      R"({"op":"remove_candidates","candidates":[]})",
      R"({"op":"unimport","removed":[],"restored":[],"readings":[]})",
      // A note or answer that exists nowhere is no error: nothing to reach.
      R"({"op":"unannotate","annotation":"note-nowhere"})",
      R"({"op":"reinstate_event","event":"ev-nowhere"})",
  };
  // Accepted commands stay in the file, so the order matters: note-p has to be recorded before
  // note-q can replace it. A failed row does not stop the ones after it, and the trace tells which
  // command it was.
  for (const auto& accepted : cases) {
    SCOPED_TRACE(accepted);
    auto done = record(accepted);
    EXPECT_TRUE(done.ok()) << done.error().display();
  }
}

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // The third row puts ten different characters before the x, each two or three bytes long in
  // UTF-8, so trimming has to match whole sequences and not single bytes. White space inside the
  // text stays, as in "a b". The last row holds the first two of the three bytes of U+3000 (e3 80
  // 80) and must come back unchanged, without a read past its end.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"\u200bx\ufeff", "\u200bx\ufeff"},  // zero width space and BOM are not white space
      {" a b ", "a b"},
      {"\xe3\x80", "\xe3\x80"},  // a cut sequence is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kestrabel::oplog
