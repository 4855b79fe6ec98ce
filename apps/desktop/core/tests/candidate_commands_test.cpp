// The candidate commands and the decision settings commands.

#include "core_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

// Each test starts with one decision and one candidate titled "A", so the log already holds the
// step that added it.
class CandidateTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    d = decision();
    a = candidate(d, "A");
  }
  // Extra members are appended as raw JSON and must start with a comma. With d = "x",
  // on(R"(,"name":"y")") gives {"decision":"x","name":"y"}.
  std::string on(const std::string& rest = "") { return R"({"decision":")" + d + "\"" + rest + "}"; }
  std::string with_a(const std::string& rest = "") { return on(R"(,"candidate":")" + a + "\"" + rest); }
  // The row goes straight into the table, so no step is logged and undo knows nothing of it.
  // override_json is pasted into the SQL as it stands: a JSON override has to bring its own single
  // quotes, while the default is SQL NULL.
  void fact(const std::string& key, const std::string& source, const std::string& state,
            const std::string& override_json = "NULL") {
    exec("INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, override_json, "
         "updated_at) VALUES ('" + a + "', '" + key + R"(', '{"type":"text","value":"v"}', ')" + source + "', '" +
         state + "', " + override_json + ", 1)");
  }
  std::string last_command() { return text("SELECT command_json FROM command_log ORDER BY seq DESC LIMIT 1"); }
  std::string d, a;
};

TEST_F(CandidateTest, RefusalsChangeNothing) {
  // Counted after SetUp, because adding the candidate has already logged a step.
  std::int64_t rows = count("SELECT COUNT(*) FROM command_log");
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The blank names include an em space, so trimming must go beyond ASCII. The list that mixes a
  // real id with cand-x checks that one unknown id refuses the whole batch.
  const std::vector<Case> cases = {
      {"add_candidate", on(R"(,"title":"   ")"), "a candidate needs a title"},
      {"update_candidate", with_a(R"(,"title":"","subtitle":null,"notes":"","content":null)"),
       "a candidate needs a title"},
      {"set_candidates_archived", on(R"(,"candidates":[],"archived":true)"), "nothing was selected"},
      {"set_candidates_archived", on(R"(,"candidates":[")" + a + R"(","cand-x"],"archived":true)"),
       "candidate cand-x not found"},
      {"rename_decision", on(R"(,"name":"\u2003 ")"), "a decision needs a name: the window has nothing else to show"},
      {"set_goal", on(R"(,"goal":{"goal":"shortlist","k":0})"), "a shortlist needs at least one place"},
      {"place_blocks", on(R"(,"placements":[])"), "nothing was moved"},
      {"set_requirements",
       on(R"(,"requirements":[{"id":"r","key":"price","rule":"cheap","test":{"op":"UNDER","amount":5,"unit":"MONEY","currency":"usd"}}])"),
       "an amount of money needs its currency, and nothing else does"},
      {"delete_archived_decision", on(), "Only an archived comparison can be permanently deleted"},
  };
  for (const Case& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.command << " " << c.args;
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_log"), rows);
  // Shows that the valid candidate in the mixed list was not archived before cand-x was rejected.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE archived = 1"), 0);
}

TEST_F(CandidateTest, TextAttributesSetTheirOwnAndOverrideOthers) {
  // The price already has an extracted value, so typing a text for it must become an override that
  // keeps the extracted one. The colour has no row yet and is set outright with USER as its
  // source, even though its text is empty.
  fact("price", "EXTRACTED", "UNREVIEWED");
  ok("set_text_attribute", with_a(R"(,"key":"price","text":"12")"));
  EXPECT_EQ(last_command(), R"({"op":"override_attribute","candidate":")" + a +
                                R"(","key":"price","value":{"type":"text","value":"12"}})");
  ok("set_text_attribute", with_a(R"(,"key":"colour","text":"")"));
  EXPECT_EQ(last_command(), R"({"op":"set_attribute","candidate":")" + a +
                                R"(","key":"colour","value":{"value":{"type":"text","value":""},"source":"USER",)"
                                R"("source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED",)"
                                R"("user_override":null}})");
  // The steps are undone newest first: this one removes the colour and the next clears the price
  // override. The extracted price remains as the single attribute, with user_override back to
  // null.
  json::Value view = ok("undo_last", on());
  view = ok("undo_last", on());
  const auto& attrs = view.find("candidates")->as_array()[0].find("attributes")->as_array();
  ASSERT_EQ(attrs.size(), 1u);
  // An attribute is written as a pair of key and value, so index 1 is the value object.
  EXPECT_TRUE(attrs[0].as_array()[1].find("user_override")->is_null());
}

TEST_F(CandidateTest, ConfirmingACandidateTakesItsUnreviewedFactsInKeyOrder) {
  fact("price", "EXTRACTED", "UNREVIEWED");
  fact("colour", "EXTRACTED", "UNREVIEWED");
  fact("age", "EXTRACTED", "UNREVIEWED");
  // Two facts are left out of the confirmation: size has already been reviewed as CORRECTED, and
  // width is UNREVIEWED but carries an override. The other three were inserted as price, colour,
  // age and come out sorted by key.
  fact("size", "EXTRACTED", "CORRECTED");
  fact("width", "EXTRACTED", "UNREVIEWED", R"('{"type":"text","value":"w"}')");
  ok("confirm_candidate", with_a());
  EXPECT_EQ(last_command(), R"({"op":"set_review_state_each","candidate":")" + a +
                                R"(","states":[["age","CONFIRMED"],["colour","CONFIRMED"],["price","CONFIRMED"]]})");
  std::int64_t rows = count("SELECT COUNT(*) FROM command_log");
  ok("confirm_candidate", with_a());  // nothing left to confirm: no step
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_log"), rows);
  EXPECT_EQ(err("confirm_candidate", on(R"(,"candidate":"cand-x")")), "candidate cand-x not found");
}

TEST_F(CandidateTest, ArchivingEachPairsEveryIdSentWithTheFlag) {
  // The same id is sent twice, and the recorded command keeps both entries instead of merging
  // them.
  ok("set_candidates_archived", on(R"(,"candidates":[")" + a + R"(",")" + a + R"("],"archived":true)"));
  EXPECT_EQ(last_command(),
            R"({"op":"set_archived_each","states":[[")" + a + R"(",true],[")" + a + R"(",true]]})");
  json::Value view = ok("set_candidate_status", with_a(R"(,"status":"CONSIDERING")"));
  EXPECT_EQ(view.find("candidates")->as_array()[0].find("status")->as_string(), "CONSIDERING");
  // Changing the status does not bring an archived candidate back.
  EXPECT_TRUE(view.find("candidates")->as_array()[0].find("archived")->as_bool());
}

TEST_F(CandidateTest, SettingsAnswerTheViewOrNull) {
  // The argument key " name " with its spaces is a different key and is ignored. The spaces inside
  // the accepted value are kept, since trimming serves only to decide whether a name is blank.
  json::Value view = ok("rename_decision", on(R"(," name ":"x","name":" Desks ")"));
  EXPECT_EQ(view.find("name")->as_string(), " Desks ");
  view = ok("set_goal", on(R"(,"goal":{"goal":"shortlist","k":1})"));
  EXPECT_EQ(view.find("ranking")->find("goal")->find("k")->as_unsigned(), 1u);
  // Repeated entries are stored as sent, for the pairing here and for the card keys below.
  view = ok("set_pairing", on(R"(,"pairing":["by_kind","by_kind"])"));
  EXPECT_EQ(view.find("pairing")->as_array().size(), 2u);
  view = ok("set_card_keys", on(R"(,"keys":["price","price"])"));
  EXPECT_EQ(view.find("card_keys")->as_array().size(), 2u);
  view = ok("set_dimensions", on(R"(,"names":["comfort"])"));
  EXPECT_EQ(view.find("dimensions")->as_array()[0].as_string(), "comfort");
  // A mark may name a candidate that is not part of this decision; the requirement is accepted all
  // the same.
  view = ok("set_requirements",
            on(R"(,"requirements":[{"id":"r1","key":"price","rule":"under 100","marks":[["cand-elsewhere","PASSES"]]}])"));
  EXPECT_EQ(view.find("requirements")->as_array().size(), 1u);

  // A blind note keeps redo available; any other setting discards it.
  ok("undo_last", on());
  EXPECT_EQ(call("note_blind", on(R"(,"on":true)")), Answer::null());
  EXPECT_FALSE(ok("history_state", on()).find("redo")->is_null());
  ok("set_dimensions", on(R"(,"names":[])"));
  EXPECT_TRUE(ok("history_state", on()).find("redo")->is_null());

  // Archiving has to come first, because deletion refuses a decision that is still active.
  EXPECT_EQ(call("archive_decision", on(R"(,"archived":true)")), Answer::null());
  EXPECT_TRUE(ok("list_decisions").as_array()[0].find("archived")->as_bool());
  EXPECT_EQ(call("delete_archived_decision", on()), Answer::null());
  EXPECT_EQ(ok("list_decisions").as_array().size(), 0u);
  // Deleting the decision takes its candidates with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 0);
}

TEST_F(CandidateTest, HistoryCommandsAnswerAfterEveryStep) {
  json::Value history = ok("decision_history", on());
  ASSERT_EQ(history.as_array().size(), 1u);
  EXPECT_EQ(history.as_array()[0].find("state")->as_string(), "applied");
  // The label tells what undo will do, so an added candidate reads as a removal. The literal is
  // split before A because A is a hex digit and would otherwise be read as part of the \x9c
  // escape.
  EXPECT_EQ(ok("history_state", on()).find("undo")->as_string(), "Remove \xe2\x80\x9c" "A\xe2\x80\x9d");
  ok("undo_last", on());
  ok("undo_last", on());  // nothing left: still the view
  // The undo that found nothing left does not disturb the redo side: one redo brings the candidate
  // back.
  EXPECT_EQ(ok("redo_last", on()).find("candidates")->as_array().size(), 1u);
  EXPECT_EQ(call("historical_conflicts", on()).text, "[]");
  EXPECT_EQ(call("documents_read", on()).text, "[]");
  EXPECT_EQ(call("document_blocks", on(R"(,"document":"/never.txt")")).text, "[]");
}

}  // namespace
}  // namespace kestrabel::core::testing
