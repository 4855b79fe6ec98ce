// export_history and pair_evidence over a small recorded decision.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core_fixture.hpp"
#include "kestrabel/core/export/pair_evidence.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;

using testing::read_file;

// Records a few choices among three candidates by JSON commands, then reads them back in two ways:
// as the CSV that export_history writes and as the PairEvidence computed straight from the store.
// Each test starts from a new decision made in SetUp and adds its own answers before it exports.
// The header is compared byte for byte, and the row fragments searched for later count commas by
// its column order, so a column added or moved here changes those fragments too.
const char* kHistoryHeader =
    "step,when,state,action,subject,event_id,left_candidate_id,right_candidate_id,judge,judge_kind,source,"
    "criterion_version,blind,coverage_left,coverage_right,source_opens,evidence_refs,evidence_data,inference,notes\n";

class HistoryExportTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    d = decision("Chairs");
    a = candidate(d, "A");
    b = candidate(d, "B");
    c = candidate(d, "C");
  }
  // Builds the arguments by plain joining, with no escaping. extra lands just before the closing
  // brace, so it must begin with a comma, as in ,"positionA":"...".
  std::string choice(const std::string& left, const std::string& right, const std::string& winner,
                     const std::string& extra = "") {
    return R"({"decision":")" + d + R"(","left":")" + left + R"(","right":")" + right + R"(","winner":")" +
           winner + R"(","blind":true,"inPlace":false)" + extra + "}";
  }
  json::Value history(const fs::path& path) {
    return ok("export_history", R"({"decision":")" + d + R"(","path":")" + path.string() + "\"}");
  }
  // Goes to the store directly rather than through a command. The guard stays in scope for the
  // whole call because connection is a reference reached through it, and the graph, goal and
  // candidates are all read under that one lock.
  store::StoreResult<exporting::PairEvidence> evidence() {
    auto held = workspace_->lock();
    EXPECT_TRUE(held);
    auto& connection = held.value().store();
    auto graph = store::current_graph(connection, d).value();
    auto goal = store::load_goal(connection, d).value();
    auto candidates = store::load_candidates(connection, d).value();
    return exports::pair_evidence(connection, d, graph, kernel::ranking(graph, goal), candidates);
  }
  std::string d, a, b, c;
};

TEST_F(HistoryExportTest, NoOperationsIsTheHeaderAlone) {
  const std::string empty = decision("Empty");
  const fs::path out = folder_ / "empty.csv";
  json::Value outcome = ok("export_history", R"({"decision":")" + empty + R"(","path":")" + out.string() + "\"}");
  EXPECT_EQ(outcome.find("count")->as_unsigned(), 0u);
  EXPECT_EQ(outcome.find("path")->as_string(), out.string());
  EXPECT_EQ(read_file(out), kHistoryHeader);
  EXPECT_EQ(err("export_history", R"({"decision":"dec-none","path":")" + out.string() + "\"}"),
            "decision dec-none not found");
  // The folder "no" is never created, so opening the file fails and the system's own error text
  // comes back as the command's error.
  EXPECT_EQ(err("export_history", R"({"decision":")" + d + R"(","path":")" + (folder_ / "no" / "x.csv").string() + "\"}"),
            "No such file or directory (os error 2)");
}

TEST_F(HistoryExportTest, AnswersCarryTheirAccount) {
  // Full and partial coverage are both given so that the row shows the three-decimal form: 1 is
  // printed as 1.000 and 0.375 stays 0.375.
  ok("record_choice", choice(a, b, a,
                             R"(,"positionA":")" + a + R"(","sides":[{"position":"A","candidate":")" + a +
                                 R"(","coverage":1,"items":[]},{"position":"B","candidate":")" + b +
                                 R"(","coverage":0.375,"items":[]}])"));
  ok("record_choice", choice(b, c, b));
  // Undoing takes back the choice between B and C. Its row stays in the history with the state
  // "undone" instead of disappearing.
  ok("undo_last", R"({"decision":")" + d + "\"}");
  const fs::path out = folder_ / "history.csv";
  // The export has to replace this content. Had it appended, the header would not stand at offset
  // 0 below.
  std::ofstream(out) << "an older file";
  json::Value outcome = history(out);
  const std::string text = read_file(out);
  // Fatal on purpose: the substr below cuts off the header's length and is only meaningful once
  // the text is known to begin with it.
  ASSERT_EQ(text.rfind(kHistoryHeader, 0), 0u) << text;
  std::istringstream lines(text.substr(std::string(kHistoryHeader).size()));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // One line is one row here because no field written by this test contains a line break.
  EXPECT_EQ(outcome.find("count")->as_unsigned(), rows.size());
  ASSERT_GE(rows.size(), 2u);
  // Rows are picked from the end, so the test holds whether or not earlier operations were
  // recorded before the two choices.
  const std::string& first = rows[rows.size() - 2];
  const std::string& undone = rows.back();
  EXPECT_NE(first.find(",applied,"), std::string::npos) << first;
  // Read against the header: after USER comes an empty criterion_version, then blind, the two
  // coverages, empty source_opens and evidence_refs, and evidence_data as quoted JSON with its
  // inner quotes doubled.
  EXPECT_NE(first.find("," + a + "," + b + ",owner,human,USER,,true,1.000,0.375,,,\"{\"\"candidates\"\":"), std::string::npos)
      << first;
  EXPECT_NE(undone.find(",undone,"), std::string::npos) << undone;
  EXPECT_NE(undone.find(",true,,,,,\"{"), std::string::npos) << undone;  // no sides, no opens
  // The last two columns: inference is "direct" and notes is empty, which leaves the closing comma
  // at the end of the row.
  EXPECT_EQ(undone.substr(undone.size() - 8), ",direct,");
}

TEST_F(HistoryExportTest, PairEvidenceCountsJudgesInferenceAndNotes) {
  // A is the left candidate of the command but sat at position B. The two are crossed so that the
  // checks below can tell which of them a figure goes by.
  ok("record_choice", choice(a, b, a,
                             R"(,"positionA":")" + b + R"(","sides":[{"position":"B","candidate":")" + a +
                                 R"(","coverage":1,"items":[]},{"position":"A","candidate":")" + b +
                                 R"(","coverage":0.25,"items":[]}])"));
  ok("record_choice", choice(b, c, b));
  // The pair is named in the opposite order to the recorded choice, and the note must still be
  // found for it.
  ok("set_comparison_note", R"({"decision":")" + d + R"(","left":")" + b + R"(","right":")" + a +
                                R"(","note":"A felt sturdier"})");
  auto evidence = this->evidence();
  ASSERT_TRUE(evidence) << evidence.error().display();
  const auto& e = evidence.value();
  EXPECT_EQ(e.direct_comparisons, 2u);
  EXPECT_EQ(e.judged_by_person, 2u);
  EXPECT_EQ(e.blind_comparisons, 2u);
  ASSERT_EQ(e.judges.size(), 1u);
  EXPECT_EQ(e.judges[0].count, 2u);
  // Only the first choice carried sides, so just one of the two comparisons counts here and in
  // decided.
  EXPECT_EQ(e.sides_recorded, 1u);
  EXPECT_EQ(e.decided, 1u);
  // A won from position B, so this is 0 although A was the "left" of the command: the count
  // follows the recorded position.
  EXPECT_EQ(e.left_wins, 0u);
  ASSERT_EQ(e.inferred_pairs.size(), 1u);  // A over C, by way of B
  const std::string pair = e.inferred_pairs[0].a + e.inferred_pairs[0].b;  // in id order
  EXPECT_TRUE(pair == "AC" || pair == "CA") << pair;
  ASSERT_EQ(e.judges_words.size(), 1u);
  EXPECT_EQ(e.judges_words[0].words, "A felt sturdier");
  ASSERT_EQ(e.limited_views.size(), 1u);
  // The third value is the title of the candidate seen in part. B sat at position A, so a position
  // letter here would have read "A". A's own side, with coverage 1, is not listed.
  EXPECT_EQ(e.limited_views[0], (exporting::PairEvidence::LimitedView{"A", "B", "B", 0.25}));
  EXPECT_FALSE(e.contradicted);
}

// An answer's account that does not read fails the reports that print it.
TEST_F(HistoryExportTest, AnUnreadableAccountIsReported) {
  ok("record_choice", choice(a, b, a));
  // The trigger is dropped before the UPDATE in the same call. The new payload is still valid
  // JSON; what is wrong is its shape, a number where choices send a list of sides.
  exec("DROP TRIGGER judgement_provenance_immutable_update; UPDATE judgement_provenance SET payload_json = '{\"sides\":1}'");
  auto evidence = this->evidence();
  ASSERT_FALSE(evidence);
  EXPECT_EQ(evidence.error().kind(), store::StoreError::Kind::Corrupt);
  // Both readers must fail with the same words, so the command's error is compared with the one
  // evidence() returned.
  EXPECT_EQ(err("export_history", R"({"decision":")" + d + R"(","path":")" + (folder_ / "h.csv").string() + "\"}"),
            evidence.error().display());
}

}  // namespace
}  // namespace kestrabel::core
