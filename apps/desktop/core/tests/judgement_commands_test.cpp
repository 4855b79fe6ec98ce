// record_choice, skip_comparison and retire_event, with the pending opens of
// open_externally.

#include "core_fixture.hpp"
#include "kestrabel/foundation/clock.hpp"

namespace kestrabel::core::testing {
namespace {

// Milliseconds, since an open at kNow - 200'000 is later read back with a duration_ms of 200'000.
// It is large enough that the offsets taken from it stay positive.
constexpr std::int64_t kNow = 10'000'000'000;

// Gives a test one decision with three candidates and a clock standing at kNow, so the age of an
// open is exactly kNow minus the opened_at the test inserted.
class JudgementTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    d = decision();
    a = candidate(d, "A");
    b = candidate(d, "B");
    c = candidate(d, "C");
  }
  // Builds the arguments of record_choice. An empty winner leaves the key out, which the command
  // stores as a tie. The extra text is pasted in before the closing brace, so it has to bring its
  // own leading comma, as in ,"positionA":"...".
  std::string choice(const std::string& left, const std::string& right, const std::string& winner,
                     const std::string& extra = "") {
    std::string args = R"({"decision":")" + d + R"(","left":")" + left + R"(","right":")" + right + "\"";
    if (!winner.empty()) args += R"(,"winner":")" + winner + "\"";
    args += R"(,"blind":false,"inPlace":false)" + extra + "}";
    return args;
  }
  // Writes the row directly instead of going through open_externally, so that a test can pick
  // opened_at freely. The media id is derived from the row id, o1 giving m-o1, and no media_items
  // row is made for it.
  void pending(const std::string& id, const std::string& candidate_id, std::int64_t opened_at) {
    exec("INSERT INTO pending_opens (id, decision_id, candidate_id, media_id, opened_at) VALUES ('" + id + "', '" +
         d + "', '" + candidate_id + "', 'm-" + id + "', " + std::to_string(opened_at) + ")");
  }
  // Has no WHERE clause, so it is only unambiguous while the table holds a single row; tests read
  // it before they record a second answer.
  std::string provenance() { return text("SELECT payload_json FROM judgement_provenance"); }

  ManualClock clock{kNow};
  // Built from clock and therefore declared after it: members are destroyed in reverse order, so
  // this one goes while clock still exists.
  ScopedClock scoped{clock};
  std::string d, a, b, c;
};

// Being evidence and being consumed are separate matters. o1 is 200'000 ms old and becomes
// evidence, o2 at 400'000 is too old for that, and yet both rows are deleted because they belong
// to the two sides.
TEST_F(JudgementTest, RecentOpensOfEitherSideBecomeInPlaceEvidenceAndAllAreConsumed) {
  pending("o1", a, kNow - 200'000);
  pending("o2", b, kNow - 400'000);
  pending("o3", c, kNow - 1);  // another candidate: untouched
  // Position A was b while a won, so the pair counts as counterbalanced (1) but adds no win for
  // position A (0).
  json::Value view = ok("record_choice", choice(a, b, a, R"(,"positionA":")" + b + "\""));
  EXPECT_EQ(view.find("counterbalancing")->find("counterbalanced")->as_unsigned(), 1u);
  EXPECT_EQ(view.find("counterbalancing")->find("position_a_wins")->as_unsigned(), 0u);
  auto payload = json::parse(provenance());
  ASSERT_TRUE(payload.ok());
  const auto& in_place = payload.value().find("in_place")->as_array();
  ASSERT_EQ(in_place.size(), 1u);
  EXPECT_EQ(in_place[0].find("candidate")->as_string(), a);
  EXPECT_EQ(in_place[0].find("duration_ms")->as_unsigned(), 200'000u);
  EXPECT_TRUE(payload.value().find("consumed_evidence")->is_null());
  // The call sent no sides, which is stored as an empty array and not as null.
  EXPECT_EQ(payload.value().find("sides")->as_array().size(), 0u);
  EXPECT_EQ(payload.value().find("position_a")->as_string(), b);
  EXPECT_EQ(payload.value().find("evidence_snapshot")->find("schema")->as_string(), "kestrabel.history-evidence.v1");
  // The row left over is o3, whose candidate was not part of this answer.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_opens"), 1);
  // The source follows the inPlace flag that was sent, here false, even though an in-place open
  // was found and stored as evidence.
  EXPECT_EQ(text("SELECT source FROM preference_events"), "USER");
}

// The window is 300'000 ms and includes its edge: an age of 300'000 is kept and 300'001 is
// dropped. An open stamped 5 ms ahead of the clock would have a duration of -5, which is held at
// 0.
TEST_F(JudgementTest, TheWindowHoldsItsEdgesAndOpensFromTheFuture) {
  pending("o1", a, kNow - 300'000);  // kept
  pending("o2", b, kNow - 300'001);  // dropped
  pending("o3", b, kNow + 5);        // kept, duration 0
  pending("o0", a, kNow - 300'000);  // same time as o1: ordered by id
  ok("record_choice", choice(a, b, ""));
  auto payload = json::parse(provenance());
  ASSERT_TRUE(payload.ok());
  const auto& in_place = payload.value().find("in_place")->as_array();
  ASSERT_EQ(in_place.size(), 3u);
  // Evidence is sorted by opened_at and then by id, so o0 comes before o1 although it was inserted
  // last.
  EXPECT_EQ(in_place[0].find("media")->as_string(), "m-o0");
  EXPECT_EQ(in_place[1].find("media")->as_string(), "m-o1");
  EXPECT_EQ(in_place[2].find("media")->as_string(), "m-o3");
  EXPECT_EQ(in_place[2].find("duration_ms")->as_unsigned(), 0u);
  EXPECT_EQ(text("SELECT outcome_json FROM preference_events"), R"({"kind":"tie"})");
  // A second answer on the pair finds nothing left.
  ok("record_choice", choice(a, b, a));
  // o2 is gone as well, though it was too old to be evidence.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_opens"), 0);
}

// The insert into judgement_provenance is made to fail, and what the command writes or deletes
// besides it has to be rolled back: the event, the consumed opens and the cleared redo step.
TEST_F(JudgementTest, AFailureInsideTheTransactionRecordsNothingAndKeepsThePendingOpens) {
  pending("o1", a, kNow - 10);
  // Consumes o1 and leaves the one event and the one provenance row that the counts below expect.
  ok("record_choice", choice(a, c, a));
  ok("undo_last", R"({"decision":")" + d + R"("})");  // leaves a redo step
  // Created only now so that the first answer could go through. In SQLite, RAISE(ABORT) undoes
  // just the failing statement and leaves the transaction open, so earlier writes disappear only
  // if the command itself rolls back.
  exec("CREATE TRIGGER no_room BEFORE INSERT ON judgement_provenance BEGIN SELECT RAISE(ABORT, 'no room'); END");
  pending("o2", b, kNow - 10);
  EXPECT_EQ(err("record_choice", choice(a, b, b)), "database error: no room");
  EXPECT_EQ(count("SELECT COUNT(*) FROM preference_events"), 1);
  // This is o2; the first answer already took o1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_opens"), 1);
  // The undone entry is still there, so the failed answer did not cost the user the redo.
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_log WHERE state = 'undone'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM judgement_provenance"), 1);
}

TEST_F(JudgementTest, RefusalsComeBeforeAnyChange) {
  struct Case {
    std::string args;
    std::string error;
  };
  // When neither candidate exists the left one is named, as the third case shows.
  const std::vector<Case> cases = {
      {choice(a, a, ""), "a candidate cannot be compared with itself"},
      {choice(a, b, c), "the preferred candidate has to be one of the two being compared"},
      {choice("cand-x", "cand-y", ""), "candidate cand-x not found"},
      {choice(a, "cand-y", ""), "candidate cand-y not found"},
  };
  // Opened at this very moment, so an accepted answer involving a would consume it. That it
  // survives shows the refusals come before the deletion.
  pending("o1", a, kNow);
  for (const Case& k : cases) EXPECT_EQ(err("record_choice", k.args), k.error) << k.args;
  EXPECT_EQ(count("SELECT COUNT(*) FROM preference_events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_opens"), 1);
}

// Sides, and the items in them, may arrive as objects or as arrays in field order, and a kind as
// "IMAGE" or as {"AUDIO":null}. Storage uses one object form: a coverage of 1 becomes 1.0 and an
// omitted seen becomes false. The ids "nobody" and "x" are kept without being looked up.
TEST_F(JudgementTest, SidesAndSourceAreStoredAsSent) {
  ok("record_choice",
     R"({"decision":")" + d + R"(","left":")" + a + R"(","right":")" + b +
         R"(","winner":")" + b + R"(","blind":true,"inPlace":true,"positionA":"nobody","sides":[)"
         R"({"position":"A","candidate":"x","coverage":1,"items":[["m","IMAGE",0.5]]},)"
         R"(["B",")" + b + R"(",0.25,[{"media":"n","kind":{"AUDIO":null},"coverage":0,"seen":true}]]]})");
  EXPECT_EQ(text("SELECT source FROM preference_events"), "JUDGED_IN_PLACE");
  std::string expected = R"({"position_a":"nobody","sides":[{"position":"A","candidate":"x","coverage":1.0,"items":)"
                         R"([{"media":"m","kind":"IMAGE","coverage":0.5,"seen":false}]},{"position":"B","candidate":")" +
                         b + R"(","coverage":0.25,"items":[{"media":"n","kind":"AUDIO","coverage":0.0,"seen":true}]}],)";
  // Comparing just the beginning also fixes position_a and sides as the first two keys, in that
  // order.
  EXPECT_EQ(provenance().substr(0, expected.size()), expected);
}

// A skip deletes the opens of both sides as an answer does, but its event has no provenance row to
// keep them in, so they do not turn up as evidence for a later answer.
TEST_F(JudgementTest, SkipConsumesThePendingOpensWithoutProvenance) {
  pending("o1", a, kNow - 5);
  json::Value view = ok("skip_comparison", R"({"decision":")" + d + R"(","left":")" + a + R"(","right":")" + b + "\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_opens"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM judgement_provenance"), 0);
  EXPECT_EQ(text("SELECT outcome_json FROM preference_events"), R"({"kind":"skip"})");
  EXPECT_EQ(view.find("ranking")->find("stats")->find("skipped_pairs")->as_unsigned(), 1u);
}

TEST_F(JudgementTest, RetiringAnUndoneAnswerIsRefused) {
  ok("record_choice", choice(a, b, a));
  std::string event = text("SELECT id FROM preference_events");
  EXPECT_EQ(event.substr(0, 3), "ev-");
  // Three characters of prefix and 36 of identifier.
  EXPECT_EQ(event.size(), 39u);
  ok("undo_last", R"({"decision":")" + d + R"("})");
  EXPECT_EQ(err("retire_event", R"({"decision":")" + d + R"(","eventId":")" + event + "\"}"),
            "that answer has already been undone, so there is nothing left to withdraw");
  // Redo brings back the same event, so the id read before the undo is valid again and can now be
  // retired.
  ok("redo_last", R"({"decision":")" + d + R"("})");
  json::Value view = ok("retire_event", R"({"decision":")" + d + R"(","eventId":")" + event + "\"}");
  // The retired answer no longer counts as a relation between a and b.
  EXPECT_EQ(view.find("ranking")->find("stats")->find("direct_relations")->as_unsigned(), 0u);
}

TEST_F(JudgementTest, OpeningAFileLeavesAPendingOpenThatTheNextAnswerConsumes) {
  const std::string present = (folder_ / "a.jpg").string();
  std::ofstream(present) << "picture";
  const std::string gone = (folder_ / "gone.jpg").string();
  exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, missing, position, created_at) VALUES "
       "('m1', '" + a + "', '" + present + "', NULL, 'IMAGE', 'PRIMARY', 0, 0, 1),"
       "('m2', '" + a + "', '" + gone + "', NULL, 'IMAGE', 'PRIMARY', 1, 1, 1)");
  std::string open = R"({"decision":")" + d + R"(","candidate":")" + a + R"(","media":")";
  EXPECT_EQ(call("open_externally", open + "m1\"}"), Answer::null());
  // Opening the same file twice leaves two rows. The clock stands still, so their ids cannot rest
  // on the time alone.
  EXPECT_EQ(call("open_externally", open + "m1\"}"), Answer::null());
  EXPECT_EQ(launcher_.opened(), (std::vector<std::string>{present, present}));
  EXPECT_EQ(err("open_externally", open + "m9\"}"), "That file is not one of this candidate's.");
  EXPECT_EQ(err("open_externally", open + "m2\"}").substr(0, 50), "That file is no longer where it was when it was im");
  // The candidate and the media item exist, but the decision named is not theirs, and that is
  // refused with its own message.
  EXPECT_EQ(err("open_externally", R"({"decision":"dec-other","candidate":")" + a + R"(","media":"m1"})"),
            "That file is not one of this comparison's.");
  launcher_.fail_with("no application");
  EXPECT_EQ(err("open_externally", open + "m1\"}"),
            "That file could not be opened with the application registered for it: no application");
  // Still the two rows from the successful opens: neither the refusals nor the launcher's failure
  // added one.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM pending_opens"), 2);
  // Here a is on the right, so opens are matched to the pair whichever side the candidate stands
  // on.
  ok("record_choice", choice(b, a, a));
  auto payload = json::parse(provenance());
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload.value().find("in_place")->as_array().size(), 2u);
}

// The stored flag may be stale either way; what is on disk when the file is
// opened decides, and the flag is brought in line without an operation.
TEST_F(JudgementTest, OpeningGoesByTheDiskAndKeepsTheStoredFlagInLine) {
  const std::string back = (folder_ / "back.jpg").string();
  std::ofstream(back) << "picture";
  const std::string moved = (folder_ / "moved.jpg").string();
  std::ofstream(moved) << "picture";
  // m1 is flagged missing but exists, m2 is flagged present and is deleted below, and m3 points at
  // a folder, which exists but cannot count as a file.
  exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, missing, position, created_at) VALUES "
       "('m1', '" + a + "', '" + back + "', NULL, 'IMAGE', 'PRIMARY', 1, 0, 1),"
       "('m2', '" + a + "', '" + moved + "', NULL, 'IMAGE', 'CONTEXT', 0, 1, 1),"
       "('m3', '" + a + "', '" + folder_.string() + "', NULL, 'IMAGE', 'CONTEXT', 0, 2, 1)");
  // Taken before the opens, so that the last check can show that correcting a flag logs no
  // command.
  const auto logged = count("SELECT COUNT(*) FROM command_log");
  std::filesystem::remove(moved);
  std::string open = R"({"decision":")" + d + R"(","candidate":")" + a + R"(","media":")";

  EXPECT_EQ(call("open_externally", open + "m1\"}"), Answer::null());
  EXPECT_EQ(launcher_.opened(), (std::vector<std::string>{back}));
  for (const char* gone : {"m2", "m3"}) {  // removed since; a folder is no file to open
    EXPECT_EQ(err("open_externally", open + gone + "\"}").substr(0, 50),
              "That file is no longer where it was when it was im")
        << gone;
  }
  EXPECT_EQ(launcher_.opened().size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_opens"), 1);
  // The inner query sorts the rows first, because group_concat by itself promises no order. m1
  // went from 1 to 0, m2 and m3 from 0 to 1.
  EXPECT_EQ(text("SELECT group_concat(id || '=' || missing, ' ') FROM (SELECT id, missing FROM media_items ORDER BY id)"),
            "m1=0 m2=1 m3=1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM command_log"), logged);
}

}  // namespace
}  // namespace kestrabel::core::testing
