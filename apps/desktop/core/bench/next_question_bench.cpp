// The decision view's kernel work for a decision of 1,000 candidates and
// 20,000 answers: current_graph + ranking + next_question, with a cross-check
// due (no cross-check held yet), per goal. Not a test; never run by ctest.
//
//   cmake --build build --target kestrabel-core-bench
//   build/apps/desktop/core/kestrabel-core-bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "kestrabel/core/next_question.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/events.hpp"
#include "bench_workspace.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core {
namespace {

using bench::bench_folder;
using bench::bench_workspace;
using bench::insert_bench_candidate;
using bench::must;

std::string candidate_id(int i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "cand-%05d", i);
  return buffer;
}

// A workspace file holding decision "d": answers drawn from a hidden total
// order, `noise_percent` of them contradicting it.
class Workspace {
 public:
  Workspace(int candidates, int answers, int noise_percent) {
    folder_ = bench_folder("bench");
    connection = bench_workspace(folder_ / "workspace.kesta", "pick_one");
    auto tx = store::Transaction::begin(connection);
    must(tx.ok(), "begin");
    for (int i = 0; i < candidates; ++i) insert_bench_candidate(connection, candidate_id(i));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, candidates - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int n = 0; n < answers; ++n) {
      const int a = pick(random);
      int b = pick(random);
      while (b == a) b = pick(random);
      const int winner = (percent(random) < noise_percent) == (a < b) ? b : a;
      std::string id = "ev-";
      id += std::to_string(n);
      kernel::PreferenceEvent event{id, candidate_id(a), candidate_id(b),
                                    kernel::Outcome::preferred(candidate_id(winner)),
                                    kernel::JudgementSource::User, std::nullopt, false, std::nullopt};
      must(store::insert_preference_event(connection, "d", event, std::nullopt).ok(), "answer");
    }
    must(tx->commit().ok(), "commit");
  }
  ~Workspace() {
    connection.close();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  store::Connection connection;

 private:
  std::filesystem::path folder_;
};

// A consistent judge, and one who contradicts the hidden order 2% of the
// time (whose cycles leave few inferences to cross-check).
Workspace& workspace(int noise_percent) {
  static Workspace consistent(1000, 20000, 0);
  static Workspace noisy(1000, 20000, 2);
  return noise_percent == 0 ? consistent : noisy;
}

void run(benchmark::State& state, const kernel::RankingGoal& goal) {
  Workspace& w = workspace(static_cast<int>(state.range(0)));
  bool cross_check = false;
  for (auto _ : state) {
    auto graph = store::current_graph(w.connection, "d");
    must(graph.ok(), "graph");
    const auto ranked = kernel::ranking(*graph, goal);
    const auto question = next_question(w.connection, "d", *graph, goal, ranked.stats.direct_relations, 0);
    cross_check = question && question->reason == kernel::QuestionReason::CrossCheck;
    benchmark::DoNotOptimize(question);
  }
  // 1 when the answer was a cross-check, 0 when it fell back to elicitation.
  state.counters["cross_check"] = cross_check ? 1 : 0;
}

void BM_ViewPickOne(benchmark::State& state) { run(state, kernel::RankingGoal::pick_one()); }
void BM_ViewShortlist10(benchmark::State& state) { run(state, kernel::RankingGoal::shortlist(10)); }
void BM_ViewRankAll(benchmark::State& state) { run(state, kernel::RankingGoal::rank_all()); }
void BM_ViewExplore(benchmark::State& state) { run(state, kernel::RankingGoal::explore()); }
// The argument is the judge's contradiction rate in percent. Pick-one
// and shortlist rebuild the graph once per inference touching the top (or
// the k-th place), which takes
// seconds to minutes at this size: one iteration each.
BENCHMARK(BM_ViewPickOne)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ViewShortlist10)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ViewRankAll)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ViewExplore)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::core

BENCHMARK_MAIN();
