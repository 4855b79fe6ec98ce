// The graphs the host keeps between asks against the graphs read afresh
// from the store, through a mixed run of joined answers and the owner's own
// commands.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "hosting_fixture.hpp"
#include "kestrabel/core/composition/standings_rows.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core::testing {
namespace {

using network::Ask;
using network::AskIdentity;
using network::Reply;
using records::Sense;

void expect_same(const kernel::PreferenceGraph& kept, const kernel::PreferenceGraph& read, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(kept.candidates, read.candidates);
  EXPECT_EQ(kept.judgements, read.judgements);
  EXPECT_EQ(kept.superseded_events, read.superseded_events);
  EXPECT_EQ(kept.superseded_keys, read.superseded_keys);
  EXPECT_EQ(kept.retired_relations, read.retired_relations);
  EXPECT_EQ(kept.skipped_pairs, read.skipped_pairs);
  EXPECT_EQ(kept.strict_pairs, read.strict_pairs);
  EXPECT_EQ(kept.tied_pairs, read.tied_pairs);
  EXPECT_EQ(kept.direct_comparisons, read.direct_comparisons);
  EXPECT_EQ(kept.group_of, read.group_of);
  EXPECT_EQ(kept.above, read.above);
  EXPECT_EQ(kept.incomparable, read.incomparable);
  EXPECT_EQ(kept.conflicts, read.conflicts);
  EXPECT_EQ(kept.party_conflicts, read.party_conflicts);
}

class KeptGraphs : public HostingTest {
 protected:
  void SetUp() override {
    HostingTest::SetUp();
    d_ = decision_with(6, &ids_);
    start(d_);
    for (const auto& j : judges_) ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(seat(d_, j).value));
  }

  // One pair for the judge, answered for the candidate earlier in title
  // order (or the other way when `against`).
  void answer(const network::Judge& j, bool against = false) {
    auto given = next(d_, j);
    ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(given.value)) << because(given);
    const auto& lease = std::get<Reply::Comparison>(given.value).lease;
    const bool left_first = rank(lease.left) < rank(lease.right);
    const auto verdict = left_first != against ? records::Verdict::Left : records::Verdict::Right;
    auto recorded = ask(Ask::Judge{d_, {lease.id, verdict, std::nullopt}}, AskIdentity{j.id, d_});
    ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(recorded.value)) << because(recorded);
  }
  long rank(const std::string& id) { return std::find(ids_.begin(), ids_.end(), id) - ids_.begin(); }

  // Every layer the host keeps, and the whole graph, equal what the store
  // gives read afresh, and so do the relations of every pair.
  void expect_kept_equals_read(const std::string& step) {
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    store::Connection& db = held->store();
    auto active = store::load_active_candidate_ids(db, d_);
    auto events = store::load_preference_events(db, d_);
    auto retirements = store::load_retirement_sets(db, d_);
    ASSERT_TRUE(active.ok() && events.ok() && retirements.ok());
    auto rows = composition::standings_rows(*active, *events, *retirements);
    ASSERT_TRUE(rows.ok());
    // Each judge's answers, as the host's status counts them: every one.
    std::map<std::string, std::uint64_t> tally;
    for (const auto& e : *events) {
      if (e.judged_by) ++tally[e.judged_by->judge];
    }
    EXPECT_EQ(desk().graphs.answered(db, d_), tally) << step;
    // The layers holding answers, which the standing is ranked over.
    auto judged = desk().graphs.judged_layers(db, d_);
    ASSERT_TRUE(judged.ok()) << judged.error().display();
    ASSERT_EQ(judged->size(), rows->size()) << step;
    std::size_t at = 0;
    for (const auto& [layer, row] : *rows) expect_same(*(*judged)[at++].graph, row.graph, step + ", judged " + layer);
    for (const std::string layer : {"text", "image+text", "everything"}) {
      auto kept = desk().graphs.layer(db, d_, layer);
      ASSERT_TRUE(kept.ok()) << kept.error().display();
      auto read = rows->find(layer);
      if (read != rows->end()) {
        expect_same(*kept->graph, read->second.graph, step + ", layer " + layer);
      } else {
        auto empty = kernel::build_graph(*active, {}, *retirements);
        ASSERT_TRUE(empty.ok());
        expect_same(*kept->graph, empty.value(), step + ", layer " + layer + " (no answers)");
      }
    }
    auto current = store::current_graph(db, d_);
    ASSERT_TRUE(current.ok());
    for (const auto& a : ids_) {
      for (const auto& b : ids_) {
        auto related = desk().graphs.whole_relation(db, d_, a, b);
        ASSERT_TRUE(related.ok());
        auto expected = kernel::relation(*current, a, b);
        ASSERT_EQ(related->has_value(), expected.ok()) << step;
        if (expected) {
          EXPECT_EQ(**related, expected.value()) << step << " " << a << " " << b;
        }
        // Both at once, as an answer is checked before it is recorded.
        for (const std::string layer : {"text", "image+text"}) {
          auto both = desk().graphs.pair_relations(db, d_, layer, a, b);
          auto alone = desk().graphs.layer_relation(db, d_, layer, a, b);
          ASSERT_TRUE(both.ok() && alone.ok() && both->whole.has_value()) << step;
          EXPECT_EQ(both->layer, *alone) << step << " " << layer << " " << a << " " << b;
          EXPECT_EQ(*both->whole, *related) << step << " " << a << " " << b;
        }
      }
    }
    auto whole = desk().graphs.whole(db, d_);
    ASSERT_TRUE(whole.ok());
    expect_same(**whole, *current, step + ", whole");
  }

  std::string d_;
  std::vector<std::string> ids_;
  const network::Judge judges_[2] = {judge("j-text"), judge("j-seeing", {Sense::Image, Sense::Text})};
};

TEST_F(KeptGraphs, KeptGraphsEqualTheStoreReadAfreshThroughAMixedRun) {
  const auto& [text, seeing] = judges_;
  expect_kept_equals_read("first reading");
  const std::uint64_t first = desk().graphs.readings();

  // The host's own answers keep the graphs without reading the store again.
  answer(text);
  answer(text);
  answer(seeing);
  answer(seeing, true);
  expect_kept_equals_read("joined answers in two layers");
  EXPECT_EQ(desk().graphs.readings(), first);

  // The owner's commands change the store behind the host: each is seen.
  const auto event_of = [&](const std::string& judge_name) {
    auto held = workspace_->lock();
    auto events = store::load_preference_events(held->store(), d_);
    for (const auto& e : *events) {
      if (e.judged_by && e.judged_by->judge == judge_name) return e.id;
    }
    return std::string();
  };
  const std::string on = R"({"decision":")" + d_ + "\"";
  ok("retire_event", on + R"(,"eventId":")" + event_of("name of j-text") + "\"}");
  expect_kept_equals_read("an answer withdrawn");
  answer(text, true);
  expect_kept_equals_read("answered after the withdrawal");
  ok("record_choice", on + R"(,"left":")" + ids_[4] + R"(","right":")" + ids_[5] + R"(","winner":")" + ids_[5] +
                          R"(","blind":false,"inPlace":false})");
  expect_kept_equals_read("the owner's own answer");
  ok("undo_last", on + "}");
  expect_kept_equals_read("undone");
  ok("set_candidate_archived", on + R"(,"candidate":")" + ids_[0] + R"(","archived":true})");
  expect_kept_equals_read("a candidate archived");
  answer(seeing);
  answer(text);
  expect_kept_equals_read("answered after the archiving");
  ok("set_candidate_archived", on + R"(,"candidate":")" + ids_[0] + R"(","archived":false})");
  answer(seeing);
  expect_kept_equals_read("the candidate back");
  EXPECT_GT(desk().graphs.readings(), first);

  // Closing the offer forgets what was kept; a new offer reads afresh.
  ASSERT_TRUE(hosting::stop_hosting(context(), d_).ok());
  start(d_);
  for (const auto& j : judges_) seat(d_, j);
  answer(text);
  expect_kept_equals_read("offered again");
}

// Judges asking at once, each answering as one hidden order has it: no pair
// is ever given again once answered, and what the host keeps stays equal to
// the store.
TEST_F(HostingTest, JudgesAskingAtOnceAreNeverGivenAnAnsweredPair) {
  std::vector<std::string> ids;
  const std::string d = decision_with(12, &ids);
  start(d);
  std::vector<network::Judge> judges;
  for (int n = 0; n < 6; ++n) {
    judges.push_back(judge("j-" + std::to_string(n), {Sense::Text}, network::JudgeKind::Person, 1));
    seat(d, judges.back());
  }
  const auto rank = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  std::vector<std::thread> threads;
  for (const auto& j : judges) {
    threads.emplace_back([&, j] {
      const AskIdentity who{j.id, d};
      for (int turn = 0, waits = 0; turn < 200 && waits < 20; ++turn) {
        auto given = desk().answer_ask(network::Ask{Ask::Next{d, j.id, j.senses}}, who);
        const auto* pair = std::get_if<Reply::Comparison>(&given.value);
        if (pair == nullptr) {
          ++waits;
          std::this_thread::yield();
          continue;
        }
        const auto verdict = rank(pair->lease.left) < rank(pair->lease.right) ? records::Verdict::Left
                                                                                : records::Verdict::Right;
        (void)desk().answer_ask(network::Ask{Ask::Judge{d, {pair->lease.id, verdict, std::nullopt}}}, who);
      }
    });
  }
  for (auto& t : threads) t.join();

  auto held = workspace_->lock();
  ASSERT_TRUE(held.ok());
  auto events = store::load_preference_events(held->store(), d);
  ASSERT_TRUE(events.ok());
  EXPECT_GE(events->size(), 11u);  // at least a chain's worth
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& e : *events) EXPECT_TRUE(pairs.insert(std::minmax(e.left, e.right)).second) << e.left << " " << e.right;
  auto kept = desk().graphs.layer(held->store(), d, "text");
  auto read = store::current_graph(held->store(), d);
  ASSERT_TRUE(kept.ok() && read.ok());
  expect_same(*kept->graph, *read, "after the judges");
}

// Others' answers being recorded on the first pairs of the list a next
// reads leave its later pairs to be offered: no wait while it has any.
TEST_F(HostingTest, AnswersBeingRecordedOnTheListsFirstPairsLeaveItsLaterOnes) {
  const std::string d = decision_with(12);
  start(d);
  const auto j = judge("j", {Sense::Text}, network::JudgeKind::Person, 1);
  ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(seat(d, j).value));
  hosting::QuestionListPointer list;
  {
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    auto graph = desk().graphs.layer(held->store(), d, "text");
    ASSERT_TRUE(graph.ok());
    list = desk().graphs.question_list(d, "text", *graph, 24, true).list;
  }
  ASSERT_GE(list->questions.size(), 16u);
  std::set<std::pair<std::string, std::string>> answering;
  {
    std::lock_guard hold(desk().desks_lock);
    hosting::Desk* at = hosting::find_layer_desk(desk().desks, d, "text");
    ASSERT_NE(at, nullptr);
    for (std::size_t n = 0; n < list->questions.size() / 2; ++n) {
      const auto& q = list->questions[n];
      at->answered.push_back({hosting::kAnswering, "L-" + std::to_string(n), q.left, q.right});
      answering.insert(std::minmax(q.left, q.right));
    }
  }
  auto given = next(d, j);
  const auto* pair = std::get_if<Reply::Comparison>(&given.value);
  ASSERT_NE(pair, nullptr) << because(given);
  EXPECT_FALSE(answering.contains(std::minmax(pair->lease.left, pair->lease.right)));
}

// Others asking at once are given the list the desk holds, older than the
// graph; once every pair of it is taken, a list for the graph is computed.
TEST_F(HostingTest, AnOlderListWhosePairsAreAllTakenGivesWayToOneForTheGraph) {
  const std::string d = decision_with(12);
  start(d);
  const auto j = judge("j", {Sense::Text}, network::JudgeKind::Person, 1);
  const auto k = judge("k", {Sense::Text}, network::JudgeKind::Person, 1);
  ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(seat(d, j).value));
  ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(seat(d, k).value));
  hosting::QuestionListPointer list;
  {
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    auto graph = desk().graphs.layer(held->store(), d, "text");
    ASSERT_TRUE(graph.ok());
    list = desk().graphs.question_list(d, "text", *graph, 12, true).list;
  }
  ASSERT_EQ(list->questions.size(), 12u);
  // k answers one pair of it, which moves the graph past the list.
  auto given = next(d, k);
  ASSERT_TRUE(std::holds_alternative<Reply::Comparison>(given.value)) << because(given);
  const auto& lease = std::get<Reply::Comparison>(given.value).lease;
  auto recorded = ask(Ask::Judge{d, {lease.id, records::Verdict::Left, std::nullopt}}, AskIdentity{k.id, d});
  ASSERT_TRUE(std::holds_alternative<Reply::Recorded>(recorded.value)) << because(recorded);
  std::set<std::pair<std::string, std::string>> taken;
  {
    std::lock_guard hold(desk().desks_lock);
    hosting::Desk* at = hosting::find_layer_desk(desk().desks, d, "text");
    ASSERT_NE(at, nullptr);
    for (std::size_t n = 0; n < list->questions.size(); ++n) {
      const auto& q = list->questions[n];
      at->answered.push_back({hosting::kAnswering, "L-" + std::to_string(n), q.left, q.right});
      taken.insert(std::minmax(q.left, q.right));
    }
  }
  desk().asking += 1;  // another ask under way: the older list is shared
  given = next(d, j);
  desk().asking -= 1;
  const auto* pair = std::get_if<Reply::Comparison>(&given.value);
  ASSERT_NE(pair, nullptr) << because(given);
  EXPECT_FALSE(taken.contains(std::minmax(pair->lease.left, pair->lease.right)));
}

}  // namespace
}  // namespace kestrabel::core::testing
