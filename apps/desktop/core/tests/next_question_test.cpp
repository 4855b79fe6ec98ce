/*
 * Tests when the core asks a cross-check, which puts an order it has only inferred to the user,
 * and when it passes on the kernel's elicitation question instead. A table checks the schedule
 * alone. The fixture records a chain of judgements in a real workspace file, and its tests build
 * the graph from that file and hand it to next_question along with the connection. The numbers of
 * judgements and cross-checks are arguments, so a test can set them apart from what is stored.
 */
#include "kestrabel/core/next_question.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>

#include "kestrabel/store/events.hpp"
#include "kestrabel/store/open.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::core {
namespace {

using kernel::NextQuestion;
using kernel::QuestionReason;
using kernel::RankingGoal;

TEST(NextQuestion, CrossCheckSchedule) {
  struct Case {
    std::uint64_t judgements;
    std::uint64_t cross_checks;
    RankingGoal goal;
    bool due;
  };
  // The rows fit one rule: one check is owed from 8 judgements on, then judgements / 20 rounded
  // down once that is larger, and a check is due while fewer were asked. So 39 owes 1, 40 and 59
  // owe 2, 60 owes 3 and 100 owes 5. With the explore goal none is due, even at 100.
  const Case cases[] = {
      {0, 0, RankingGoal::rank_all(), false},   {7, 0, RankingGoal::rank_all(), false},
      {8, 0, RankingGoal::rank_all(), true},    {39, 0, RankingGoal::pick_one(), true},
      {8, 1, RankingGoal::rank_all(), false},   {39, 1, RankingGoal::rank_all(), false},
      {40, 1, RankingGoal::shortlist(3), true}, {40, 2, RankingGoal::rank_all(), false},
      {59, 1, RankingGoal::rank_all(), true},   {60, 2, RankingGoal::rank_all(), true},
      {60, 3, RankingGoal::rank_all(), false},  {100, 4, RankingGoal::rank_all(), true},
      {100, 5, RankingGoal::rank_all(), false}, {100, 0, RankingGoal::explore(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cross_check_due(c.judgements, c.cross_checks, c.goal), c.due)
        << c.judgements << " judgements, " << c.cross_checks << " cross-checks";
  }
}

// A workspace file in a temporary folder holding one decision whose
// candidates c0 > c1 > ... > c8 were judged as a chain (8 judgements).
class NextQuestionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = temp_.open();
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    connection_ = std::move(opened).value();
    exec("INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
         " VALUES ('d', 'ws-default', 'D', '{\"goal\":\"rank_all\"}', 1)");
    for (int i = 0; i < 9; ++i) add_candidate(id(i));
    // Runs for i = 0 to 7, so e0 says c0 beats c1 and e7 says c7 beats c8. Eight judgements are
    // the fewest that make a cross-check due.
    for (int i = 0; i + 1 < 9; ++i) record(numbered("e", i), id(i), id(i + 1), id(i));
  }
  void TearDown() override {
    // One test has closed the connection already, so this can be the second close.
    connection_.close();
  }

  // A single digit keeps the text order of the ids equal to their number order; c10 would sort
  // before c2 and upset the tests that compare left and right.
  static std::string id(int i) { return numbered("c", i); }
  static std::string numbered(const char* prefix, int i) {
    std::string out = prefix;
    out += std::to_string(i);
    return out;
  }
  void exec(const std::string& sql) {
    // An ASSERT leaves only this helper, not the test that called it.
    auto done = connection_.execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error().message;
  }
  void add_candidate(const std::string& candidate, int archived = 0) {
    exec("INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at, archived)"
         " VALUES ('" + candidate + "', 'd', 'T', 'INBOX', 'ELIGIBLE', 1, 1, " + std::to_string(archived) + ")");
  }
  void record(const std::string& event, const std::string& left, const std::string& right,
              const std::string& winner) {
    kernel::PreferenceEvent e{event, left, right, kernel::Outcome::preferred(winner),
                              kernel::JudgementSource::User, std::nullopt, false, std::nullopt};
    ASSERT_TRUE(store::insert_preference_event(connection_, "d", e, std::nullopt).ok());
  }
  kernel::PreferenceGraph graph() {
    auto built = store::current_graph(connection_, "d");
    // ASSERT needs a function returning void, so a helper with a result has to use EXPECT.
    EXPECT_TRUE(built.ok()) << built.error().display();
    return std::move(built).value();
  }
  std::optional<NextQuestion> elicited(const kernel::PreferenceGraph& g, const RankingGoal& goal) {
    // Asks the kernel for one question at most and turns an empty list into nullopt, the form
    // next_question answers in.
    auto questions = kernel::elicit(g, goal, 1, std::nullopt);
    if (questions.empty()) return std::nullopt;
    return questions.front();
  }

  ::kestrabel::testing::TempWorkspace temp_;
  store::Connection connection_;
};

TEST_F(NextQuestionFile, ReversingAnInferenceOfTheChainIsAskedAsACrossCheck) {
  const auto g = graph();
  const auto goal = RankingGoal::rank_all();
  const auto question = next_question(connection_, "d", g, goal, 8, 0);
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->reason, QuestionReason::CrossCheck);
  EXPECT_EQ(question->expected_gain, 0u);
  // Every pair (k, k+2) closes a cycle of three when reversed: equal severity,
  // added uncertainty and contexts, so the lowest pair hash decides.
  std::uint64_t best_hash = UINT64_MAX;
  int best = -1;
  // Seven pairs, from (c0, c2) to (c6, c8). Reversing c0 > c2 closes c2 > c0 > c1 > c2; a wider
  // pair such as (c0, c3) would close a cycle of four, and the test expects those not to win.
  for (int k = 0; k + 2 < 9; ++k) {
    const std::uint64_t h = kernel::pair_hash(id(k), id(k + 2));
    if (h < best_hash) {
      best_hash = h;
      best = k;
    }
  }
  EXPECT_EQ(question->left, id(best));
  EXPECT_EQ(question->right, id(best + 2));

  // Not due: the elicitation question, the same as the kernel's.
  EXPECT_EQ(next_question(connection_, "d", g, goal, 8, 1), elicited(g, goal));
  // Seven is one short of the first check. In the line above, the one check already asked covers
  // all that 8 judgements owe.
  EXPECT_EQ(next_question(connection_, "d", g, goal, 7, 0), elicited(g, goal));
  EXPECT_EQ(next_question(connection_, "d", g, RankingGoal::explore(), 100, 0),
            elicited(g, RankingGoal::explore()));
}

TEST_F(NextQuestionFile, LeftIsTheIdThatSortsFirstWhateverTheInferredOrder) {
  // Reverse the chain's meaning: every later id beats the earlier one.
  exec("DELETE FROM decisions WHERE id = 'd'");
  // The decision and its candidates come back under the same ids, so the delete has to have
  // cleared the old chain first.
  exec("INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
       " VALUES ('d', 'ws-default', 'D', '{\"goal\":\"pick_one\"}', 1)");
  for (int i = 0; i < 9; ++i) add_candidate(id(i));
  // The later id wins each time, which puts c8 at the top and c0 at the bottom.
  for (int i = 0; i + 1 < 9; ++i) record(numbered("r", i), id(i), id(i + 1), id(i + 1));
  const auto question = next_question(connection_, "d", graph(), RankingGoal::pick_one(), 8, 0);
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->reason, QuestionReason::CrossCheck);
  // Here the inferred winner stands on the right, so the sides follow the ids and tell nothing
  // about the order.
  EXPECT_LT(question->left, question->right);
  // pick_one keeps pairs touching the top (c8); the lower side is the left.
  EXPECT_EQ(question->right, id(8));
}

TEST_F(NextQuestionFile, ArchivedCandidatesTakeNoPartInTheHypotheses) {
  // Events naming an archived candidate would make every rebuild fail with
  // an unknown candidate if they were not filtered out.
  add_candidate("x", 1);
  // x beats c0 as a ninth judgement, hence the 9 passed below; a check is still due with none
  // asked.
  record("ex", "x", id(0), "x");
  const auto question = next_question(connection_, "d", graph(), RankingGoal::rank_all(), 9, 0);
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->reason, QuestionReason::CrossCheck);
}

TEST_F(NextQuestionFile, AStoreThatCannotBeReadFallsBackToElicitation) {
  // The graph is built while the store is still readable. Only the reads inside next_question
  // fail, and elicitation can go on from this graph.
  const auto g = graph();
  const auto goal = RankingGoal::rank_all();
  // One unreadable answer: the events read fails as a whole.
  exec("INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
       " source, created_at) VALUES ('bad', 'd', 'c0', 'c1', 'not json', 'USER', 1)");
  // A check is due at 8 and 0, yet the failed read gives the ordinary question instead of an
  // error.
  EXPECT_EQ(next_question(connection_, "d", g, goal, 8, 0), elicited(g, goal));
  // A closed connection.
  connection_.close();
  EXPECT_EQ(next_question(connection_, "d", g, goal, 8, 0), elicited(g, goal));
}

TEST_F(NextQuestionFile, NoInferenceWhoseReversalMattersGivesElicitation) {
  // Two candidates only: nothing is inferred.
  exec("DELETE FROM decisions WHERE id = 'd'");
  exec("INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
       " VALUES ('d', 'ws-default', 'D', '{\"goal\":\"rank_all\"}', 1)");
  add_candidate("a");
  add_candidate("b");
  // Eight judgements make a check due, but all say directly that a beats b, so no inferred pair is
  // left to ask about.
  for (int i = 0; i < 8; ++i) record(numbered("t", i), "a", "b", "a");
  const auto g = graph();
  EXPECT_EQ(next_question(connection_, "d", g, RankingGoal::rank_all(), 8, 0),
            elicited(g, RankingGoal::rank_all()));
}

}  // namespace
}  // namespace kestrabel::core
