/*
 * Tests how commands change a workspace database, by running them as JSON and comparing the rows
 * they leave. Fixture helpers set up candidates and answers and read queries back as text, with
 * `|` between columns, a newline between rows and `<null>` for NULL. apply_only instead calls
 * apply_command directly, which lets a test reach cases that validation would turn away. Within a
 * test the commands build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/oplog/apply.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/oplog/undo.hpp"
#include "kestrabel/store/sqlite.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;

// The arguments go into the JSON unescaped, so they must not contain quotes or backslashes. Line
// range and provenance are fixed, as no test here varies them.
std::string block(const std::string& id, const std::string& document, int position, const std::string& text) {
  return R"({"id":")" + id + R"(","document":")" + document + R"(","position":)" + std::to_string(position) +
         R"(,"line_start":1,"line_end":1,"text":")" + text + R"(","provenance":null})";
}
std::string placed(const std::string& block_id, const std::string& holders) {
  return R"({"block":")" + block_id + R"(","held_by":[)" + holders + "]}";
}
std::string holder(const std::string& candidate, const std::string& by = "READER") {
  return R"({"candidate":")" + candidate + R"(","placed_by":")" + by + R"("})";
}

class ApplyTest : public WorkspaceTest {
 protected:
  // Runs one command through apply_command alone, inside a transaction that
  // is committed only on success.
  StoreResult<void> apply_only(std::string_view json) {
    auto transaction = store::Transaction::begin(db);
    if (!transaction.ok()) return fail(store::StoreError(transaction.error()));
    // The decision is fixed, so a command that names another decision's rows is still applied as
    // one of dec-1.
    auto done = apply_command(db, "dec-1", testing::command(json));
    if (done.ok()) (void)transaction->commit();
    return done;
  }
};

TEST_F(ApplyTest, CriterionVersionRisesOnlyOnChange) {
  struct Step {
    std::string criterion;  // JSON
    std::string stored;
    std::string version;
  };
  // The steps run in order on one row. Padded comfort is trimmed and raises the version to 2;
  // plain comfort is then no change. A criterion of white space alone, here with U+3000, is stored
  // as NULL and counts as a change to 3, after which null changes nothing. The doubled backslashes
  // leave JSON escapes for the parser to decode.
  const Step steps[] = {
      {"null", "<null>", "1"},         {"\"  comfort \\t\"", "comfort", "2"}, {"\"comfort\"", "comfort", "2"},
      {"\" \\u3000 \"", "<null>", "3"}, {"null", "<null>", "3"},               {"\"price\"", "price", "4"},
      {"\"size\"", "size", "5"},
  };
  for (const auto& step : steps) {
    must(R"({"op":"set_criterion","criterion":)" + step.criterion + "}");
    EXPECT_EQ(rows("SELECT criterion, criterion_version FROM decisions WHERE id = 'dec-1'"),
              step.stored + "|" + step.version)
        << step.criterion;
  }
}

TEST_F(ApplyTest, DecisionColumnsHoldCompactJson) {
  // Sent with sense first and a space after the comma, read back with policy first and no space:
  // the column holds a rewritten form, not the text that came in.
  must(R"({"op":"set_composition","composition":{"sense":"less", "policy":"veto"}})");
  must(R"({"op":"set_goal","goal":{"goal":"shortlist","k":3}})");
  must(R"({"op":"set_pairing","pairing":[]})");
  must(R"({"op":"set_card_keys","keys":[]})");
  must(R"({"op":"set_requirements","requirements":[{"id":"r1","key":"p","rule":"r","marks":[],"test":null}]})");
  EXPECT_EQ(rows("SELECT composition, goal, pairing, card_keys FROM decisions WHERE id = 'dec-1'"),
            R"({"policy":"veto","sense":"less"}|{"goal":"shortlist","k":3}|[]|[])");
  EXPECT_EQ(scalar("SELECT requirements FROM decision_requirements WHERE decision_id = 'dec-1'"),
            R"([{"id":"r1","key":"p","rule":"r","marks":[],"test":null}])");
  must(R"({"op":"set_composition","composition":null})");
  EXPECT_EQ(scalar("SELECT composition FROM decisions WHERE id = 'dec-1'"), "<null>");

  // An unknown decision has to surface as an error, although an UPDATE that matches no row
  // succeeds in SQL.
  auto missing = record_command(db, "dec-none", testing::command(R"({"op":"rename_decision","name":"N"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "decision dec-none not found");
}

TEST_F(ApplyTest, MissingRowsAreErrorsOnlyWhereCounted) {
  add("a", "A");
  auto status = apply_only(R"({"op":"set_status","candidate":"ghost","status":"CONSIDERING"})");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "candidate ghost not found");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM status_history WHERE candidate_id = 'ghost'"), "0");
  // These name a candidate, attribute, note or event that is not there and still succeed.
  // validate_command would answer not found for the two that name ghost; apply_command lets them
  // through.
  for (const char* quiet : {
           R"({"op":"remove_attribute","candidate":"a","key":"k"})",
           R"({"op":"set_review_state","candidate":"a","key":"k","state":"CONFIRMED"})",
           R"({"op":"reinstate_event","event":"ev-none"})",
           R"({"op":"set_archived","candidate":"ghost","archived":true})",
           R"({"op":"remove_candidate","candidate":"ghost"})",
           R"({"op":"clear_annotation","head":"note-none"})",
       }) {
    EXPECT_TRUE(apply_only(quiet).ok()) << quiet;
  }
}

TEST_F(ApplyTest, TwoStageChangesInOneMillisecondLeaveTheLater) {
  // The clock stays at 1000 throughout, so both changes carry the same time. One row is expected,
  // with the later status: the second change must neither fail on the equal time nor add a row
  // beside the first.
  ManualClock clock(1000);
  ScopedClock scoped(clock);
  add("a", "A");
  must(R"({"op":"set_status","candidate":"a","status":"CONSIDERING"})");
  must(R"({"op":"set_status","candidate":"a","status":"INBOX"})");
  EXPECT_EQ(rows("SELECT status, changed_at FROM status_history WHERE candidate_id = 'a'"), "INBOX|1000");
}

TEST_F(ApplyTest, AnswerStoresWhatTheGraphInferred) {
  add("a", "A");
  add("b", "B");
  add("c", "C");
  add("d", "D");
  // a over b and b over c form the chain from which a over c follows. The expectation for ev-3
  // rests on the answers before it, so it names a although the answer itself is c.
  prefer("ev-1", "a", "b", "a");
  prefer("ev-2", "b", "c", "b");
  prefer("ev-3", "a", "c", "c");  // inferred a above c: expected a
  prefer("ev-4", "a", "d", "d");  // unknown: none
  prefer("ev-5", "b", "a", "b");  // judged directly before: none
  EXPECT_EQ(rows("SELECT id, COALESCE(inferred_expectation, '-') FROM preference_events ORDER BY seq"),
            "ev-1|-\nev-2|-\n"
            R"(ev-3|{"kind":"preferred","candidate":"a"})"
            "\nev-4|-\nev-5|-");
}

TEST_F(ApplyTest, RedoneAnswerOnlyLosesItsRetirement) {
  add("a", "A");
  add("b", "B");
  prefer("ev-1", "a", "b", "a");
  must(R"({"op":"retire_event","event":"ev-1","reason":"UNDONE"})");
  // The payload differs from the recorded answer in its candidates, outcome and blind flag, and
  // check_preference would refuse it. The stored row must keep its old values, which shows that
  // applying a known answer again lifts the retirement without rewriting the answer.
  ASSERT_TRUE(apply_only(R"({"op":"record_preference","event":"ev-1","left":"q","right":"q","outcome":{"kind":"tie"},"source":"INFERRED","blind":true})")
                  .ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM retired_events"), "0");
  EXPECT_EQ(rows("SELECT left_candidate_id, outcome_json, blind FROM preference_events"),
            R"(a|{"kind":"preferred","candidate":"a"}|0)");
}

TEST_F(ApplyTest, ExistingAnswerIdsNeverReachANewRecording) {
  add("a", "A");
  add("b", "B");
  add("x", "X", "dec-2");
  add("y", "Y", "dec-2");
  prefer("ev-x", "x", "y", "x", "dec-2");
  must(R"({"op":"retire_event","event":"ev-x","reason":"USER_WITHDRAWN"})", "dec-2");
  const std::string again =
      R"({"op":"record_preference","event":"ev-x","left":"%L%","right":"%R%","outcome":{"kind":"tie"},"source":"USER","blind":false})";
  auto pair = [&](const std::string& l, const std::string& r) {
    std::string text = again;
    text.replace(text.find("%L%"), 3, l);
    text.replace(text.find("%R%"), 3, r);
    return text;
  };
  const std::string before = dump();
  // One attempt comes from a decision that does not own the id, the other repeats the same pair
  // under the decision that does. Even though the answer was withdrawn, its id stays taken for
  // both.
  for (auto [decision, text] : {std::pair<std::string, std::string>{"dec-1", pair("a", "b")}, {"dec-2", pair("x", "y")}}) {
    auto done = record(text, decision);
    ASSERT_FALSE(done.ok()) << decision;
    EXPECT_EQ(done.error().display(), kAnswerAlreadyRecorded);
  }
  EXPECT_EQ(dump(), before);
  // Applied on its own (as redo applies), another decision's id is not this
  // decision's answer: the insert fails on the unique id.
  auto applied = apply_only(pair("a", "b"));
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().kind(), store::StoreError::Kind::Sqlite);
  // The retirement in dec-2 survives, so the failed attempt did not treat ev-x as an answer of
  // dec-1 being redone.
  EXPECT_EQ(rows("SELECT decision_id, reason FROM retired_events WHERE event_id = 'ev-x'"), "dec-2|USER_WITHDRAWN");
}

TEST_F(ApplyTest, InterpretedCandidatesGetOrderedMediaAndTypedFacts) {
  // The media come in mixed: the images move to the front in their given order, then the video,
  // then the document. The position also forms the id, so /1.jpg is media-n-0, and the first image
  // becomes PRIMARY. Of the facts, proposed true gives UNREVIEWED and false gives CONFIRMED.
  must(R"({"op":"add_interpreted","candidates":[{"candidate":"n","title":"N","content":"read text","attributes":[)"
       R"({"key":"price","value":"£1,200","source_ref":"p1","provenance":null,"proposed":true},)"
       R"({"key":"colour","value":"red","source_ref":"p2","provenance":null,"proposed":false}],"media":[)"
       R"({"path":"/d.pdf","kind":"DOCUMENT"},{"path":"/1.jpg","kind":"IMAGE"},{"path":"/v.mp4","kind":"VIDEO"},)"
       R"({"path":"/2.jpg","kind":"IMAGE"}]}]})");
  EXPECT_EQ(rows("SELECT id, path, role, position, COALESCE(checksum, '-') FROM media_items ORDER BY position"),
            "media-n-0|/1.jpg|PRIMARY|0|-\nmedia-n-1|/2.jpg|DETAIL|1|-\nmedia-n-2|/v.mp4|DETAIL|2|-\n"
            "media-n-3|/d.pdf|DETAIL|3|-");
  // The price is read as an amount: 1200 pounds times 100 is 120000 minor units in GBP. The word
  // red stays text.
  EXPECT_EQ(rows("SELECT key, value_json, source, source_ref, review_state FROM attribute_values ORDER BY key"),
            R"(colour|{"type":"text","value":"red"}|EXTRACTED|p2|CONFIRMED)"
            "\n"
            R"(price|{"type":"currency","value":{"minor_units":120000,"code":"GBP"}}|EXTRACTED|p1|UNREVIEWED)");
  EXPECT_EQ(rows("SELECT title, content, status, eligibility FROM candidates"), "N|read text|INBOX|UNKNOWN");
}

TEST_F(ApplyTest, MediaPositionsContinueAfterTheHighest) {
  add("a", "A");
  // Three items with a gap at 2 to 4. Numbering by count would give 3 and 4; the expected 6 and 7
  // follow on from the highest position, 5.
  exec("INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at) VALUES"
       " ('m0', 'a', '/0', 'IMAGE', 'PRIMARY', 0, 1), ('m1', 'a', '/1', 'IMAGE', 'DETAIL', 1, 1),"
       " ('m5', 'a', '/5', 'IMAGE', 'DETAIL', 5, 1)");
  ASSERT_TRUE(insert_media_items(db, "a", {records::ImportedMedia{"m6", "/6", records::MediaKind::Audio,
                                                                  records::MediaRole::Context, "sum"},
                                           records::ImportedMedia{"m7", "/7", records::MediaKind::Text,
                                                                  records::MediaRole::Detail, std::nullopt}})
                  .ok());
  EXPECT_EQ(rows("SELECT id, position, kind, role, COALESCE(checksum, '-') FROM media_items WHERE position > 5"),
            "m6|6|AUDIO|CONTEXT|sum\nm7|7|TEXT|DETAIL|-");
}

TEST_F(ApplyTest, ComposedContentFollowsBlocksUntilSomeoneWritesIt) {
  add("a", "A");
  add("b", "B");
  add("p", "P");
  // Writing content by hand sets p apart: it keeps "mine" through the reading, the move and the
  // forgetting below, although it holds k1 for a while.
  must(R"({"op":"update_candidate","candidate":"p","title":"P","subtitle":null,"notes":"","content":"mine"})");
  // a holds both blocks, so its content joins them in position order with a blank line between; b
  // holds none and stays NULL.
  must(R"({"op":"record_reading","document":"r.txt","blocks":[)" + block("k1", "r.txt", 0, "one") + "," +
       block("k2", "r.txt", 1, "two") + R"(],"placements":[)" + placed("k1", holder("a") + "," + holder("p")) + "," +
       placed("k2", holder("a")) + "]}");
  EXPECT_EQ(rows("SELECT id, COALESCE(content, '<null>') FROM candidates ORDER BY id"),
            "a|one\n\ntwo\nb|<null>\np|mine");

  // Moving k1 to b: a follows its blocks, b takes the block, p keeps its text.
  must(R"({"op":"place_blocks","placements":[)" + placed("k1", holder("b", "USER")) + "]}");
  EXPECT_EQ(rows("SELECT id, COALESCE(content, '<null>') FROM candidates ORDER BY id"), "a|two\nb|one\np|mine");

  // Forgetting the document empties composed content.
  must(R"({"op":"forget_reading","document":"r.txt"})");
  EXPECT_EQ(rows("SELECT id, COALESCE(content, '<null>') FROM candidates ORDER BY id"), "a|\nb|\np|mine");
}

TEST_F(ApplyTest, RereadingLeavesUnnamedFormerHoldersAlone) {
  add("a", "A");
  must(R"({"op":"record_reading","document":"r.txt","blocks":[)" + block("k1", "r.txt", 0, "one") +
       R"(],"placements":[)" + placed("k1", holder("a")) + "]}");
  // The second reading names k2 alone, so k1 and its ownership go. No placement names a this time,
  // and its content stays "one" although it no longer holds a block.
  must(R"({"op":"record_reading","document":"r.txt","blocks":[)" + block("k2", "r.txt", 0, "two") +
       R"(],"placements":[]})");
  EXPECT_EQ(rows("SELECT content FROM candidates WHERE id = 'a'"), "one");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM block_owners"), "0");
}

TEST_F(ApplyTest, ForgettingLeavesNullContentNull) {
  add("a", "A");
  // The rows are written straight into the tables to get a block holder whose content is NULL.
  // Forgetting must leave that NULL alone, whereas composed content ends as an empty text.
  exec("UPDATE candidates SET content = NULL");
  exec("INSERT INTO document_blocks VALUES ('k1', 'dec-1', 'r.txt', 0, 1, 1, '', NULL, 1)");
  exec("INSERT INTO block_owners VALUES ('k1', 'a', 'READER', 1)");
  must(R"({"op":"forget_reading","document":"r.txt"})");
  EXPECT_EQ(scalar("SELECT content FROM candidates WHERE id = 'a'"), "<null>");
}

TEST_F(ApplyTest, CreatedCandidatesSharingADocumentKeepEachOthersBlocks) {
  const std::string created = R"({"candidate":"%ID%","title":"%ID%","subtitle":null,"content":%CONTENT%,"readings":[{"document":"s.txt","blocks":[%BLOCK%],"placements":[%PLACED%]}],"media":[],"attributes":[]})";
  auto one = [&](const std::string& id, const std::string& content, const std::string& block_json,
                 const std::string& placement) {
    std::string text = created;
    for (auto [from, to] : {std::pair<std::string, std::string>{"%ID%", id}, {"%CONTENT%", content},
                            {"%BLOCK%", block_json}, {"%PLACED%", placement}}) {
      // Each search starts again from the front, so a value must not contain its own placeholder,
      // or the loop would not end.
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
    }
    return text;
  };
  // Both candidates read s.txt in the same import and each names only its own block, so k1 has to
  // survive the reading of n2, which does not mention it. n1 has null content and takes the text
  // of its block; n2 keeps the words it came with.
  must(R"({"op":"import","created":[)" + one("n1", "null", block("k1", "s.txt", 0, "first"), placed("k1", holder("n1"))) +
       "," + one("n2", "\"own words\"", block("k2", "s.txt", 1, "second"), placed("k2", holder("n2"))) +
       R"(],"refreshed":[]})");
  EXPECT_EQ(rows("SELECT id FROM document_blocks ORDER BY position"), "k1\nk2");
  EXPECT_EQ(rows("SELECT block_id, candidate_id FROM block_owners ORDER BY block_id"), "k1|n1\nk2|n2");
  EXPECT_EQ(rows("SELECT id, content FROM candidates ORDER BY id"), "n1|first\nn2|own words");

  // A block that has an owner before the import, and one that the import
  // places twice: each placement still makes the block's holders exactly its
  // own (and each new reading of s.txt drops the blocks it does not name).
  must(R"({"op":"import","created":[)" + one("n3", "null", block("k1", "s.txt", 0, "first"), placed("k1", holder("n3"))) +
       R"(],"refreshed":[]})");
  // k1 passes from n1 to n3, and k2 is gone with its owner because the new reading of s.txt leaves
  // it out.
  EXPECT_EQ(rows("SELECT block_id, candidate_id, placed_by FROM block_owners ORDER BY block_id"), "k1|n3|READER");
  must(R"({"op":"import","created":[)" + one("n4", "null", block("k9", "t.txt", 0, "ninth"), placed("k9", holder("n4"))) +
       "," + one("n5", "null", block("k9", "t.txt", 0, "ninth"), placed("k9", holder("n5", "USER"))) +
       R"(],"refreshed":[]})");
  EXPECT_EQ(rows("SELECT block_id, candidate_id, placed_by FROM block_owners ORDER BY block_id"),
            "k9|n5|USER");
  // n1 lost k1 and is left with an empty text, while n4 lost k9 to n5 within its own import and
  // stays NULL. n2 keeps its own words though k2 is gone.
  EXPECT_EQ(rows("SELECT id, COALESCE(content, '<null>') FROM candidates ORDER BY id"),
            "n1|\nn2|own words\nn3|first\nn4|<null>\nn5|ninth");
}

// Everything an import changes, times aside.
std::string import_state(WorkspaceTest& t) {
  // Fixed ordering makes two states comparable as text, and NULL content gets a marker so that it
  // differs from an empty one.
  return t.rows("SELECT id, title, COALESCE(subtitle, '-'), notes, COALESCE(content, '<null>'), status, archived"
                " FROM candidates ORDER BY id") +
         "\n--\n" +
         t.rows("SELECT id, candidate_id, path, COALESCE(checksum, '-'), kind, role, position FROM media_items"
                " ORDER BY id") +
         "\n--\n" +
         t.rows("SELECT candidate_id, key, value_json, source, COALESCE(source_ref, '-'),"
                " COALESCE(provenance_json, '-'), review_state, COALESCE(override_json, '-') FROM attribute_values"
                " ORDER BY candidate_id, key") +
         "\n--\n" +
         t.rows("SELECT id, document, position, line_start, line_end, text FROM document_blocks ORDER BY id") +
         "\n--\n" + t.rows("SELECT block_id, candidate_id, placed_by FROM block_owners ORDER BY block_id, candidate_id");
}

TEST_F(ApplyTest, UndoingAnImportRestoresWhatItChanged) {
  add("a", "A");
  must(R"({"op":"update_candidate","candidate":"a","title":"A","subtitle":"old","notes":"n","content":"old text"})");
  exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at) VALUES"
       " ('m-a', 'a', '/a.jpg', 'sum-old', 'IMAGE', 'PRIMARY', 0, 1)");
  must(R"({"op":"set_attribute","candidate":"a","key":"price","value":{"value":{"type":"text","value":"5"},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null}})");
  must(R"({"op":"set_attribute","candidate":"a","key":"size","value":{"value":{"type":"text","value":"L"},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null}})");
  must(R"({"op":"record_reading","document":"a.txt","blocks":[)" + block("ka", "a.txt", 0, "kept") + "," +
       block("kb", "a.txt", 1, "dropped") + R"(],"placements":[)" + placed("ka", holder("a", "USER")) + "," +
       placed("kb", holder("a")) + "]}");
  const std::string before = import_state(*this);

  // The refresh of a covers changing, removing and adding: ka gets new text, kb is left out and kc
  // is new; m-a changes checksum and role while m-a2 is attached; price changes, size is removed
  // by null and colour is added. The created n has to vanish again on undo.
  must(R"({"op":"import","created":[{"candidate":"n","title":"New","subtitle":"s","content":null,"readings":[{"document":"n.txt","blocks":[)" +
       block("kn", "n.txt", 0, "fresh") + R"(],"placements":[)" + placed("kn", holder("n")) +
       R"(]}],"media":[{"media":"m-n","path":"/n.jpg","kind":"IMAGE","role":"PRIMARY","checksum":"sum-n"}],"attributes":[["price",{"value":{"type":"text","value":"9"},"source":"IMPORTED","source_ref":null,"provenance":null,"confidence":null,"review_state":"UNREVIEWED","user_override":null}]]}],)"
       R"("refreshed":[{"candidate":"a","content":{"value":"new text"},"readings":[{"document":"a.txt","blocks":[)" +
       block("ka", "a.txt", 0, "kept, reread") + "," + block("kc", "a.txt", 1, "added") + R"(],"placements":[)" +
       placed("kc", holder("a")) +
       R"(]}],"attach":[{"media":"m-a2","path":"/a2.jpg","kind":"AUDIO","role":"DETAIL","checksum":null}],"detach":[],)"
       R"("checksums":[["m-a","sum-new"]],"roles":[["m-a","CONTEXT"]],"attributes":[["price",{"value":{"type":"text","value":"6"},"source":"IMPORTED","source_ref":"f","provenance":null,"confidence":0.5,"review_state":"UNREVIEWED","user_override":null}],["size",null],["colour",{"value":{"type":"text","value":"red"},"source":"IMPORTED","source_ref":null,"provenance":null,"confidence":null,"review_state":"UNREVIEWED","user_override":null}]]}]})");
  const std::string after = import_state(*this);
  EXPECT_NE(after, before);
  // Confirms that the refresh really took hold, as an import that changed nothing in a would make
  // the comparison after the undo prove little.
  EXPECT_NE(after.find("a|A|old|n|new text"), std::string::npos) << after;

  auto undone = undo_last_command(db, "dec-1");
  ASSERT_TRUE(undone.ok()) << undone.error().display();
  // False would mean that there was nothing to undo, which undo_last_command does not report as an
  // error.
  EXPECT_TRUE(*undone);
  EXPECT_EQ(import_state(*this), before);
}

}  // namespace
}  // namespace kestrabel::oplog
