/*
 * Checks the decision view, the JSON answer that gathers a decision's candidates, ranking, next
 * question and tallies. Small setups go through requests, while facts, media and candidates by the
 * thousand are seeded by SQL. The assertions look either at the parsed view or at its raw text,
 * the latter where the exact written form matters, and some read the tables again to show that
 * what the view changes for display is not changed in the store.
 */
#include "kestrabel/core/decision_view.hpp"

#include <algorithm>
#include <fstream>
#include <map>

#include "core_fixture.hpp"
#include "kestrabel/core/media/previews.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core::testing {
namespace {

using DecisionViewTest = CoreTest;

TEST_F(DecisionViewTest, AnUntitledDecisionAnswersTheEmptyView) {
  json::Value row = ok("create_decision", R"({"name":"   "})");
  const std::string& id = row.find("id")->as_string();
  // Four characters of dec- and the 36 of a UUID's text form make 40.
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(id.substr(0, 4), "dec-");
  EXPECT_TRUE(is_uuid_text(id.substr(4)));
  EXPECT_EQ(row.find("name")->as_string(), "Untitled comparison");
  EXPECT_EQ(text("SELECT goal FROM decisions"), R"({"goal":"rank_all"})");
  // The raw text is compared, so this also pins the order of the fields and which ones appear as
  // null or empty rather than being left out.
  EXPECT_EQ(call("decision_view", R"({"decision":")" + id + R"("})").text,
            R"({"name":"Untitled comparison","workspace":"Kestrabel","candidates":[],)"
            R"("ranking":{"goal":{"goal":"rank_all"},"status":{"status":"TOTAL_ORDER"},"rows":[],)"
            R"("stats":{"candidates":0,"direct_relations":0,"superseded_events":0,"inferred_relations":0,)"
            R"("unresolved_pairs":0,"conflicted_pairs":0,"skipped_pairs":0,"conflicts":0,"retired_relations":0},)"
            R"("conflicts":[]},"next_question":null,"standings":[],"has_conflicts":false,)"
            R"("crosschecks":{"asked":0,"matched":0,"reversed":0,"equal":0,"skipped":0,"disagreements":[]},)"
            R"("counterbalancing":{"counterbalanced":0,"decided":0,"position_a_wins":0},"pairing":[],)"
            R"("card_keys":[],"dimensions":[],"requirements":[],"criterion":null,"criterion_version":1})");
}

TEST_F(DecisionViewTest, AnUnknownDecisionIsNotFound) {
  EXPECT_EQ(err("decision_view", R"({"decision":"dec-gone"})"), "decision dec-gone not found");
}

TEST_F(DecisionViewTest, AnArchivedCandidateIsListedButRankedNowhere) {
  std::string d = decision();
  std::string a = candidate(d, "A"), b = candidate(d, "B"), c = candidate(d, "C");
  // Gives C a direct relation to lose: with C archived the count below is 0 instead of 1. B is
  // never compared and only makes up the 2 standings with A.
  ok("record_choice", R"({"decision":")" + d + R"(","left":")" + a + R"(","right":")" + c + R"(","winner":")" + a +
                          R"(","blind":false,"inPlace":false})");
  json::Value view =
      ok("set_candidate_archived", R"({"decision":")" + d + R"(","candidate":")" + c + R"(","archived":true})");
  ASSERT_EQ(view.find("candidates")->as_array().size(), 3u);
  EXPECT_EQ(view.find("standings")->as_array().size(), 2u);
  EXPECT_EQ(view.find("ranking")->find("stats")->find("candidates")->as_unsigned(), 2u);
  EXPECT_EQ(view.find("ranking")->find("stats")->find("direct_relations")->as_unsigned(), 0u);
  (void)b;
}

TEST_F(DecisionViewTest, ACorrectedFactLosesItsSourceReference) {
  std::string d = decision();
  std::string a = candidate(d, "A");
  // The source reference is set by SQL so that there is one for the correction to hide.
  exec("INSERT INTO attribute_values (candidate_id, key, value_json, source, source_ref, provenance_json, "
       "confidence, review_state, override_json, updated_at) VALUES ('" +
       a +
       R"(', 'price', '{"type":"text","value":"10"}', 'EXTRACTED', 'page 2', NULL, 0.5, 'UNREVIEWED', NULL, 1))");
  json::Value view =
      ok("set_text_attribute", R"({"decision":")" + d + R"(","candidate":")" + a + R"(","key":"price","text":"12"})");
  // Attributes are listed as pairs of key and fact, so the first index picks the pair and the
  // second, 1, picks the fact.
  const json::Value& fact = view.find("candidates")->as_array()[0].find("attributes")->as_array()[0].as_array()[1];
  EXPECT_EQ(fact.find("source")->as_string(), "EXTRACTED");
  EXPECT_TRUE(fact.find("source_ref")->is_null());
  // The correction sits beside the extracted value and does not replace it: 12 is the override, 10
  // stays the value.
  EXPECT_EQ(fact.find("user_override")->find("value")->as_string(), "12");
  EXPECT_EQ(fact.find("value")->find("value")->as_string(), "10");
  EXPECT_EQ(text("SELECT source_ref FROM attribute_values"), "page 2");  // the store keeps it
}

// Stored provenance and values in the form the writer gives them are read
// directly, any other form by the general reader; the view's text is the same
// either way: what the general reader makes of them, written back.
TEST_F(DecisionViewTest, StoredFactsAreShownAsTheGeneralReaderReadsThem) {
  struct Stored {
    std::string_view value;
    std::string_view provenance;
  };
  const Stored kStored[] = {
      {R"({"type":"text","value":"100 EUR"})",
       R"({"document":"/x/rows.csv","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"name,price\nDesk 0,","quote":"100 EUR","after":",oak\n"})"},
      {R"({"type":"text","value":"a\"b\\c\u0001"})",
       R"({"document":"d","sheet":"S1","page":7,"rect":null,"picture":"p.png","confidence":null,"before":"\"\\\t\u001f\/","quote":"q","after":""})"},
      {"{\"type\":\"text\",\"value\":\"\xc3\xa9t\xc3\xa9\"}",
       "{\"document\":\"caf\xc3\xa9.csv\",\"sheet\":null,\"page\":null,\"rect\":null,\"picture\":null,\"confidence\":null,"
       "\"before\":\"\xe2\x82\xac\",\"quote\":\"\xf0\x9f\x99\x82\",\"after\":\"\"}"},
      {R"({"type":"text","value":"\u00e9"})",
       R"({"document":"d","sheet":null,"page":3,"rect":{"x":0.1,"y":0.2,"width":0.5,"height":1},"picture":"p.png","confidence":0.93,"before":"b","quote":"\u00e9","after":"a"})"},
      {R"({"value":"x","type":"text"})", R"({"document":"d","quote":"q"})"},
      {R"({"type":"number","value":3})", R"( {"quote":"q","document":"d","page":null} )"},
  };
  std::string d = decision();
  std::string a = candidate(d, "A");
  // Every fact gets its own key, k0 to k5, so its text can be found in the view on its own.
  for (std::size_t i = 0; i < std::size(kStored); ++i) {
    exec("INSERT INTO attribute_values (candidate_id, key, value_json, source, source_ref, provenance_json, "
         "confidence, review_state, override_json, updated_at) VALUES ('" +
         a + "', 'k" + std::to_string(i) + "', '" + std::string(kStored[i].value) + "', 'EXTRACTED', NULL, '" +
         std::string(kStored[i].provenance) + "', NULL, 'UNREVIEWED', NULL, 1)");
  }
  const std::string view = call("decision_view", R"({"decision":")" + d + R"("})").text;
  for (std::size_t i = 0; i < std::size(kStored); ++i) {
    SCOPED_TRACE(i);
    auto value = json::read_body<records::AttrValue>(kStored[i].value);
    auto provenance = json::read_body<records::Provenance>(kStored[i].provenance);
    ASSERT_TRUE(value.ok() && provenance.ok());
    // Builds the whole fact as the view should write it. Only key, value and provenance vary; the
    // other members repeat what the INSERT set, so changing one of its columns means changing this
    // text too.
    const std::string fact = "[\"k" + std::to_string(i) + "\",{\"value\":" + json::to_json(*value) +
                             ",\"source\":\"EXTRACTED\",\"source_ref\":null,\"provenance\":" + json::to_json(*provenance) +
                             ",\"confidence\":null,\"review_state\":\"UNREVIEWED\",\"user_override\":null}]";
    EXPECT_NE(view.find(fact), std::string::npos) << fact << "\n" << view;
  }
}

// A decision of thousands of candidates has its view written from the rows
// as they are read and keeps the written candidates for the next view: both
// views list the candidates as a fresh read, written whole, lists them.
TEST_F(DecisionViewTest, ALargeDecisionListsItsCandidatesAsAFreshReadDoes) {
  const std::string d = decision();
  const std::string_view kProvenance[] = {
      R"({"document":"/x/rows.csv","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"name\nDesk 0,","quote":"100 EUR","after":",oak\n"})",
      R"({"document":"d","sheet":"S1","page":7,"rect":null,"picture":"p.png","confidence":null,"before":"\"\\\t\u001f\/","quote":"q","after":""})",
      "{\"document\":\"caf\xc3\xa9.csv\",\"sheet\":null,\"page\":null,\"rect\":null,\"picture\":null,\"confidence\":null,"
      "\"before\":\"\xe2\x82\xac\",\"quote\":\"\xf0\x9f\x99\x82\",\"after\":\"\\u00e9\"}",
      R"({"document":"d","sheet":null,"page":3,"rect":{"x":0.1,"y":0.2,"width":0.5,"height":1},"picture":null,"confidence":0.93,"before":"b","quote":"q","after":"a"})",
      R"({"document":"d","quote":"q"})",
  };
  const std::string n = std::to_string(std::size(kProvenance));
  // Counts i from 0 to 4199, giving 4200 candidates. The zero padding, c00000 to c04199, makes the
  // ids sort as text in number order, and the later statements get i back from the id.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4199) "
       "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at, content) "
       "SELECT printf('c%05d', i), '" + d + "', 'Desk ' || i, 'INBOX', 'UNKNOWN', 1, 1, 'Desk ' || i || ',oak' FROM n");
  // Shares the five provenance forms out by number. A candidate's fact takes form i % 5 and its
  // document block the next one, so c00007 has form 2 on its fact and form 3 on its block, and
  // c00009 wraps round from 4 to 0.
  for (std::size_t k = 0; k < std::size(kProvenance); ++k) {
    const std::string of = " FROM candidates WHERE decision_id = '" + d + "' AND CAST(substr(id, 2) AS INTEGER) % " +
                           n + " = " + std::to_string(k);
    exec("INSERT INTO attribute_values (candidate_id, key, value_json, source, source_ref, provenance_json, "
         "confidence, review_state, override_json, updated_at) SELECT id, 'price', "
         R"('{"type":"text","value":"100 EUR"}', 'EXTRACTED', 'rows.csv:2-2', ')" + std::string(kProvenance[k]) +
         "', NULL, 'CONFIRMED', NULL, 1" + of);
    exec("INSERT INTO document_blocks (id, decision_id, document, position, line_start, line_end, text, "
         "provenance_json, read_at) SELECT 'b' || id, '" + d + "', 'rows.csv', CAST(substr(id, 2) AS INTEGER), 2, 2, "
         "title, '" + std::string(kProvenance[(k + 1) % std::size(kProvenance)]) + "', 1" + of);
    // Ties each block to its candidate; the block's id is b plus the candidate's id, so no lookup
    // is needed.
    exec("INSERT INTO block_owners SELECT 'b' || id, id, 'READER', 1" + of);
  }
  // These two candidates are shown otherwise than stored: c00007 has a picture whose file is not
  // there, and c00011 an override that hides its source reference.
  exec("INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at) VALUES "
       "('m1', 'c00007', '/p/gone.jpg', 'IMAGE', 'PRIMARY', 0, 1);"
       R"(UPDATE attribute_values SET override_json = '{"type":"text","value":"90 EUR"}' WHERE candidate_id = 'c00011')");
  // Builds the expected listing without the dispatcher: the rows are loaded again, previews are
  // attached and the source references of overridden facts are cleared, as the view shows them.
  // The lock is local to the lambda and does not reach into the requests that follow.
  const auto fresh = [&] {
    auto held = workspace_->lock();
    EXPECT_TRUE(held.ok());
    auto read = store::load_candidates(held.value().store(), d);
    EXPECT_TRUE(read.ok());
    std::vector<store::Candidate> candidates = read.ok() ? std::move(read).value() : std::vector<store::Candidate>();
    media::attach_previews(candidates, folder_);
    clear_overridden_sources(candidates);
    json::Writer w;
    // No object is opened around the key, so the result is the bare fragment to look for inside an
    // answer.
    w.key("candidates");
    w.begin_array();
    for (const auto& c : candidates) write_view_candidate(w, c);
    w.end_array();
    return w.take();
  };
  const std::string listed = fresh();
  // More than 500 bytes a candidate, 2,100,000 in all. This rules out an empty or cut-short
  // listing as the text that the checks below search for.
  ASSERT_GT(listed.size(), 4200u * 500);
  const std::string first = call("decision_view", R"({"decision":")" + d + R"("})").text;
  EXPECT_NE(first.find(listed), std::string::npos);
  // An answer leaves the candidates as they are: its reply lists the kept ones.
  Answer answered = call("record_choice", R"({"decision":")" + d +
                                              R"(","left":"c00001","right":"c00002","winner":"c00001","blind":false,"inPlace":false})");
  ASSERT_TRUE(answered.ok) << answered.text.substr(0, 200);
  EXPECT_NE(answered.text.find(listed), std::string::npos);
  // A changed candidate is read again.
  exec("UPDATE candidates SET title = 'Renamed' WHERE id = 'c00003'");
  const std::string renamed = fresh();
  // Were the listing unchanged by the rename, the last check would also pass on the kept
  // candidates.
  EXPECT_NE(renamed, listed);
  EXPECT_NE(call("decision_view", R"({"decision":")" + d + R"("})").text.find(renamed), std::string::npos);
}

TEST_F(DecisionViewTest, CameraRawPicturesShowAnExistingPreview) {
  std::string d = decision();
  std::string a = candidate(d, "A");
  std::filesystem::create_directories(folder_ / "previews");
  // The preview is named after the picture's checksum, abc; its content does not matter here.
  std::ofstream(folder_ / "previews" / "abc.jpg") << "x";
  // m1 has the camera raw extension and the checksum, so it gets the preview. m2 lacks the
  // checksum and m3 is a JPEG, so both get null, m3 although its checksum is the same as m1's.
  exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at) VALUES "
       "('m1', '" + a + "', '/p/IMG_1.CR3', 'abc', 'IMAGE', 'PRIMARY', 0, 1), "
       "('m2', '" + a + "', '/p/IMG_2.CR3', NULL, 'IMAGE', 'PRIMARY', 1, 1), "
       "('m3', '" + a + "', '/p/IMG_3.jpg', 'abc', 'IMAGE', 'PRIMARY', 2, 1)");
  json::Value view = ok("decision_view", R"({"decision":")" + d + R"("})");
  const auto& media = view.find("candidates")->as_array()[0].find("media")->as_array();
  ASSERT_EQ(media.size(), 3u);
  EXPECT_EQ(media[0].find("preview")->as_string(), (folder_ / "previews" / "abc.jpg").string());
  EXPECT_TRUE(media[1].find("preview")->is_null());
  EXPECT_TRUE(media[2].find("preview")->is_null());
  for (const auto& m : media) {  // none of the files is on disk
    EXPECT_TRUE(m.find("missing")->as_bool());
    EXPECT_TRUE(m.find("size_bytes")->is_null());
  }
}

// The view changes the candidates whose media or facts it shows otherwise
// than the store holds them; the others it lists as read, all in id order,
// and the store's rows stay as they were.
TEST_F(DecisionViewTest, ChangedAndUnchangedCandidatesKeepTheirPlaces) {
  std::string d = decision();
  std::vector<std::string> ids;
  for (const char* title : {"A", "B", "C", "D"}) ids.push_back(candidate(d, title));
  // B is changed by its missing picture file, C by its override below; A has the same fact as C
  // without the override, and D has nothing.
  exec("INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at) VALUES "
       "('m1', '" + ids[1] + "', '/p/gone.jpg', 'IMAGE', 'PRIMARY', 0, 1)");
  for (const std::string& id : {ids[0], ids[2]}) {
    exec("INSERT INTO attribute_values (candidate_id, key, value_json, source, source_ref, review_state, "
         "override_json, updated_at) VALUES ('" + id +
         R"(', 'price', '{"type":"text","value":"10"}', 'EXTRACTED', 'page 2', 'UNREVIEWED', )" +
         (id == ids[2] ? R"('{"type":"text","value":"12"}')" : "NULL") + ", 1)");
  }
  // Three views in a row: the first and last texts must be equal, so building a view leaves
  // nothing behind that alters the next.
  const std::string first = call("decision_view", R"({"decision":")" + d + R"("})").text;
  json::Value view = ok("decision_view", R"({"decision":")" + d + R"("})");
  EXPECT_EQ(call("decision_view", R"({"decision":")" + d + R"("})").text, first);
  const auto& listed = view.find("candidates")->as_array();
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::string> order;
  for (const auto& c : listed) order.push_back(c.find("id")->as_string());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  const auto of = [&](const std::string& title) -> const json::Value& {
    for (const auto& c : listed) {
      if (c.find("title")->as_string() == title) return c;
    }
    // The lambda returns a reference and needs something to refer to, so an unknown title ends up
    // at the first candidate.
    return listed[0];
  };
  EXPECT_TRUE(of("B").find("media")->as_array()[0].find("missing")->as_bool());
  const auto source_ref = [&](const std::string& title) {
    return of(title).find("attributes")->as_array()[0].as_array()[1].find("source_ref");
  };
  EXPECT_EQ(source_ref("A")->as_string(), "page 2");
  EXPECT_TRUE(source_ref("C")->is_null());
  EXPECT_TRUE(of("D").find("attributes")->as_array().empty());
  // The view reported the file as missing, yet the stored flag is still 0 and both source
  // references are still there.
  EXPECT_EQ(count("SELECT missing FROM media_items"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM attribute_values WHERE source_ref = 'page 2'"), 2);
}

// A decision large enough for its next question to be worked out beside
// the reading of its candidates asks elicitation's first question.
TEST_F(DecisionViewTest, ALargeDecisionAsksElicitationsFirstQuestion) {
  std::string d = decision();
  // Makes 3000 eligible candidates, cand-00000 to cand-02999, with no answers between them.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
       "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at) "
       "SELECT printf('cand-%05d', i), '" + d + "', printf('C%d', i), 'INBOX', 'ELIGIBLE', 1, 1 FROM n");
  json::Value view = ok("decision_view", R"({"decision":")" + d + R"("})");
  auto held = workspace_->lock();
  ASSERT_TRUE(held.ok());
  // The graph is read straight from the store and elicitation is run on it here, asking for 1
  // question, so the view is compared with a separate computation.
  auto graph = store::current_graph(held.value().store(), d);
  ASSERT_TRUE(graph.ok());
  const auto asked = kernel::elicit(*graph, kernel::RankingGoal{}, 1, std::nullopt);
  ASSERT_EQ(asked.size(), 1u);
  const json::Value& next = *view.find("next_question");
  EXPECT_EQ(next.find("left")->as_string(), asked[0].left);
  EXPECT_EQ(next.find("right")->as_string(), asked[0].right);
}

}  // namespace
}  // namespace kestrabel::core::testing

namespace kestrabel::core::testing {
namespace {

// Answers given where the graph had only inferred the order are tallied
// against what it inferred; side A is tallied where the window sent it.
TEST_F(DecisionViewTest, CrossChecksAndCounterbalancingAreTallied) {
  std::string d = decision();
  std::map<std::string, std::string> id;
  for (const char* t : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}) id[t] = candidate(d, t);
  // A null winner leaves the member out, which records a tie; a null position_a leaves out the
  // side, and the answer is then not counted as counterbalanced.
  auto answer = [&](const char* left, const char* right, const char* winner, const char* position_a = nullptr) {
    std::string args = R"({"decision":")" + d + R"(","left":")" + id[left] + R"(","right":")" + id[right] + "\"";
    if (winner != nullptr) args += R"(,"winner":")" + id[winner] + "\"";
    if (position_a != nullptr) args += R"(,"positionA":")" + id[position_a] + "\"";
    return ok("record_choice", args + R"(,"blind":false,"inPlace":false})");
  };
  answer("A", "B", "A");
  answer("B", "C", "B");
  answer("D", "E", nullptr);
  answer("E", "F", nullptr);
  answer("G", "H", "G");
  answer("H", "I", "H");
  answer("J", "K", "J");
  answer("K", "L", "K");
  answer("C", "A", "C", "C");     // reversed; side A won
  answer("D", "F", nullptr, "F");  // matched; a tie on side A
  answer("G", "I", nullptr);      // equal
  // The skipped pair J and L counts as asked too, which makes 4: 1 matched, 1 reversed, 1 equal, 1
  // skipped.
  json::Value view = ok("skip_comparison", R"({"decision":")" + d + R"(","left":")" + id["J"] + R"(","right":")" +
                                               id["L"] + "\"}");
  const json::Value& cc = *view.find("crosschecks");
  EXPECT_EQ(cc.find("asked")->as_unsigned(), 4u);
  EXPECT_EQ(cc.find("matched")->as_unsigned(), 1u);
  EXPECT_EQ(cc.find("reversed")->as_unsigned(), 1u);
  EXPECT_EQ(cc.find("equal")->as_unsigned(), 1u);
  EXPECT_EQ(cc.find("skipped")->as_unsigned(), 1u);
  // Listed by (created_at, id): two answers within one millisecond follow their random ids.
  std::vector<std::string> disagreements;
  for (const json::Value& one : cc.find("disagreements")->as_array()) {
    // Turned back into text so that the entries can be sorted and compared whole.
    json::Writer w;
    w.value(one);
    disagreements.push_back(w.take());
  }
  std::sort(disagreements.begin(), disagreements.end());
  // An inferred order answered with a tie is listed too, with reversed false.
  std::vector<std::string> expected{R"({"left":")" + id["C"] + R"(","reversed":true,"right":")" + id["A"] + R"("})",
                                    R"({"left":")" + id["G"] + R"(","reversed":false,"right":")" + id["I"] + R"("})"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(disagreements, expected);
  EXPECT_TRUE(view.find("has_conflicts")->as_bool());
  const json::Value& cb = *view.find("counterbalancing");
  // Only two answers named a side A. C against A had a winner, and it was side A; D against F was
  // a tie, so it adds to counterbalanced but not to decided.
  EXPECT_EQ(cb.find("counterbalanced")->as_unsigned(), 2u);
  EXPECT_EQ(cb.find("decided")->as_unsigned(), 1u);
  EXPECT_EQ(cb.find("position_a_wins")->as_unsigned(), 1u);

  // Undoing the skip and withdrawing the reversed answer leave the tally.
  ok("undo_last", R"({"decision":")" + d + R"("})");
  // C stands on the left in the reversed answer only; in B against C it is on the right. The query
  // therefore finds a single event.
  std::string reversed = text("SELECT id FROM preference_events WHERE left_candidate_id = '" + id["C"] + "'");
  view = ok("retire_event", R"({"decision":")" + d + R"(","eventId":")" + reversed + "\"}");
  // What remains is the match of D and F and the tie of G and I.
  EXPECT_EQ(view.find("crosschecks")->find("asked")->as_unsigned(), 2u);
  EXPECT_EQ(view.find("crosschecks")->find("reversed")->as_unsigned(), 0u);
  EXPECT_EQ(view.find("crosschecks")->find("skipped")->as_unsigned(), 0u);
  EXPECT_EQ(view.find("counterbalancing")->find("counterbalanced")->as_unsigned(), 1u);
  EXPECT_TRUE(view.find("has_conflicts")->as_bool());  // the tie of G and I still contradicts G > H > I
}

}  // namespace
}  // namespace kestrabel::core::testing
