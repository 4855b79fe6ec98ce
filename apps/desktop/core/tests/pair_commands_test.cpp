// pair_standing, the owner's comparison note and candidate_annotations.

#include "core_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

// Each test starts with one decision d and three candidates that nobody has compared. The helpers
// build the requests as JSON text and mostly hand back the answer's text, so the tests pin its
// exact form.
class PairTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    d = decision();
    x = candidate(d, "X");
    y = candidate(d, "Y");
    z = candidate(d, "Z");
  }
  std::string pair(const std::string& left, const std::string& right) {
    // The object is left open on purpose: callers append further fields and the closing brace.
    return R"({"decision":")" + d + R"(","left":")" + left + R"(","right":")" + right + "\"";
  }
  json::Value set_note(const std::string& left, const std::string& right, const std::string& note) {
    std::string args = pair(left, right) + ",\"note\":";
    // Notes hold tabs and newlines, which must be escaped to stand in a JSON string.
    json::append_json_string(args, note);
    return ok("set_comparison_note", args + "}");
  }
  std::string note(const std::string& left, const std::string& right) {
    return call("comparison_note", pair(left, right) + "}").text;
  }
  std::int64_t log_rows() { return count("SELECT COUNT(*) FROM command_log"); }
  std::string standing(const std::string& a, const std::string& b) {
    // Uses call rather than ok, because the text may also be the message of a refusal.
    return call("pair_standing", R"({"decision":")" + d + R"(","a":")" + a + R"(","b":")" + b + "\"}").text;
  }
  void prefer(const std::string& winner, const std::string& loser) {
    // The winner is always sent as left, so an event can later be found by its winner in
    // left_candidate_id.
    ok("record_choice", pair(winner, loser) + R"(,"winner":")" + winner + R"(","blind":false,"inPlace":false})");
  }
  std::string d, x, y, z;
};

TEST_F(PairTest, NotesAreSetSupersededClearedAndUndone) {
  EXPECT_EQ(note(x, y), "null");
  std::int64_t before = log_rows();
  set_note(x, y, "   \n");  // nothing to clear
  EXPECT_EQ(log_rows(), before);

  set_note(x, y, "  quieter  ");
  EXPECT_EQ(note(x, y), "\"quieter\"");
  // A note belongs to the pair, whichever side is named first.
  EXPECT_EQ(note(y, x), "\"quieter\"");
  EXPECT_EQ(log_rows(), before + 1);
  // The table holds a single row at this point, so the query needs no condition. The id is kept to
  // check the supersedes link below.
  std::string first = text("SELECT id FROM annotations");
  EXPECT_EQ(first.substr(0, 5), "note-");

  set_note(y, x, "\tquieter ");  // the same words: nothing recorded
  EXPECT_EQ(log_rows(), before + 1);

  // A joined judge's newer note does not count as the owner's.
  exec("INSERT INTO annotations (id, decision_id, subject_kind, pair_left, pair_right, criterion_version, "
       "subject_json, locus_json, note, author, supersedes, created_at) SELECT 'note-judge', decision_id, "
       "subject_kind, pair_left, pair_right, criterion_version, subject_json, locus_json, 'louder', 'judge-1', "
       "NULL, created_at + 100000 FROM annotations");
  // The judge's row is dated 100000 later, so picking by time alone would answer "louder".
  EXPECT_EQ(note(x, y), "\"quieter\"");

  ok("set_criterion", R"({"decision":")" + d + R"(","criterion":"Which is calmer?"})");
  set_note(x, y, "much quieter");
  EXPECT_EQ(note(x, y), "\"much quieter\"");
  // The new note points back to the old one although the criterion moved from version 1 to 2 in
  // between; the old row keeps its version.
  EXPECT_EQ(text("SELECT supersedes FROM annotations WHERE note = 'much quieter'"), first);
  EXPECT_EQ(count("SELECT criterion_version FROM annotations WHERE note = 'much quieter'"), 2);
  EXPECT_EQ(count("SELECT criterion_version FROM annotations WHERE id = '" + first + "'"), 1);

  set_note(x, y, " ");  // clears the chain
  EXPECT_EQ(note(x, y), "null");
  // An empty author marks the owner. Clearing removes both of the owner's rows, not just the
  // current one, and leaves the judge's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM annotations WHERE author = ''"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM annotations WHERE author = 'judge-1'"), 1);

  ok("undo_last", R"({"decision":")" + d + R"("})");
  EXPECT_EQ(note(x, y), "\"much quieter\"");
  // Undoing the clear restores the whole chain, so both rows are back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM annotations WHERE author = ''"), 2);
  // The second undo takes back "much quieter". The criterion change is older and is not reached.
  ok("undo_last", R"({"decision":")" + d + R"("})");
  EXPECT_EQ(note(x, y), "\"quieter\"");
}

TEST_F(PairTest, NoteRefusals) {
  auto refused = [&](const std::string& args) { return err("set_comparison_note", args); };
  EXPECT_EQ(refused(pair(x, x) + R"(,"note":"same"})"), "a comparison note names two different candidates");
  EXPECT_EQ(refused(pair(x, "cand-nobody") + R"(,"note":"who"})"), "candidate cand-nobody not found");
  // Neither the decision nor its candidates exist here, and the answer names the decision.
  EXPECT_EQ(refused(R"({"decision":"dec-none","left":"a","right":"b","note":"n"})"), "decision dec-none not found");
  EXPECT_EQ(count("SELECT COUNT(*) FROM annotations"), 0);
}

TEST_F(PairTest, StandingsOfPickedPairs) {
  // A candidate equals itself without any judgement, so this holds before the first choice.
  EXPECT_EQ(standing(x, x), R"({"relation":"EQUIVALENT","kind":"DIRECT","witness":null})");
  EXPECT_EQ(standing(x, y), R"({"relation":"UNKNOWN","witness":null})");
  prefer(x, y);
  prefer(y, z);
  std::string xy = text("SELECT id FROM preference_events WHERE left_candidate_id = '" + x + "'");
  std::string yz = text("SELECT id FROM preference_events WHERE left_candidate_id = '" + y + "'");
  std::string chain = R"("witness":[{"from":")" + x + R"(","to":")" + y + R"(","event":")" + xy +
                      R"(","context":null,"equivalent":false},{"from":")" + y + R"(","to":")" + z +
                      R"(","event":")" + yz + R"(","context":null,"equivalent":false}]})";
  // The witness runs from the greater to the lesser, x over y over z, whichever way the pair is
  // asked, so both answers end in the same chain.
  EXPECT_EQ(standing(x, z), R"({"relation":"GREATER","kind":"INFERRED",)" + chain);
  EXPECT_EQ(standing(z, x), R"({"relation":"LESS","kind":"INFERRED",)" + chain);
  EXPECT_EQ(standing(x, "cand-nobody"), "candidate cand-nobody is not part of this decision");
  // x > y > z > x now, so even the directly judged pair x and y becomes conflicted.
  prefer(z, x);  // a cycle
  EXPECT_EQ(standing(x, y), R"({"relation":"CONFLICTED","witness":null})");
  ok("set_candidate_archived", R"({"decision":")" + d + R"(","candidate":")" + z + R"(","archived":true})");
  // Both ids are refused here, and the message names the first. Archiving is enough to take z out
  // of the decision.
  EXPECT_EQ(standing(z, "cand-nobody"), "candidate " + z + " is not part of this decision");
}

TEST_F(PairTest, CandidateAnnotationsListTheCurrentNotes) {
  // A candidate without notes and a decision that does not exist both answer an empty list, not an
  // error.
  EXPECT_EQ(call("candidate_annotations", R"({"decision":")" + d + R"(","candidate":")" + x + "\"}").text, "[]");
  EXPECT_EQ(call("candidate_annotations", R"({"decision":"dec-none","candidate":"c"})").text, "[]");
}

}  // namespace
}  // namespace kestrabel::core::testing
