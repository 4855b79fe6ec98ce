// The decision view's kernel work: current_graph + ranking + next_question
// with a cross-check due (no cross-check held yet), for pick_one,
// shortlist 10 and rank_all, beside the same view for goal explore (which
// never cross-checks) as the floor. Decisions of (candidates, answers) drawn
// from a hidden order by a consistent judge (0) and by one who contradicts
// it 2% of the time (2). Not a test; never run by ctest.
//
//   cmake --build build-perf-rel --target kestrabel-core-bench
//   build-perf-rel/apps/desktop/core/kestrabel-core-bench --benchmark_filter=BM_View
//
// KESTRABEL_BENCH_MAX_CANDIDATES=n leaves out the decisions larger than n.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "kestrabel/core/next_question.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/events.hpp"
#include "bench_workspace.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core {
namespace {

using namespace bench;

// A workspace file holding decision "d": answers drawn from a hidden total
// order, `noise_percent` of them contradicting it.
class Workspace : public BenchWorkspace {
 public:
  Workspace(int candidates, int answers, int noise_percent) : BenchWorkspace("pick_one") {
    auto tx = store::Transaction::begin(connection);
    must(tx.ok(), "begin");
    for (int i = 0; i < candidates; ++i) insert_bench_candidate(connection, bench_candidate_id(i));
    insert_bench_answers(connection, candidates, answers, 7, noise_percent,
                         [](int) { return std::optional<kernel::Attribution>(); });
    must(tx->commit().ok(), "commit");
  }
};

Workspace& workspace(int candidates, int answers, int noise_percent) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<Workspace>> made;
  auto& slot = made[{candidates, answers, noise_percent}];
  if (!slot) slot = std::make_unique<Workspace>(candidates, answers, noise_percent);
  return *slot;
}

bool too_large(int candidates) {
  const char* limit = std::getenv("KESTRABEL_BENCH_MAX_CANDIDATES");
  return limit != nullptr && candidates > std::atoi(limit);
}

void run(benchmark::State& state, const kernel::RankingGoal& goal) {
  const int candidates = static_cast<int>(state.range(0));
  if (too_large(candidates)) {
    state.SkipWithError("left out (KESTRABEL_BENCH_MAX_CANDIDATES)");
    for (auto _ : state) {
    }
    return;
  }
  Workspace& w = workspace(candidates, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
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

// (candidates, answers, contradiction percent), each size with its four
// goals side by side so that they meet the same load on a shared machine.
// One iteration each: the view is measured as one person waits for it.
const bool registered = [] {
  const std::pair<const char*, kernel::RankingGoal> goals[] = {{"BM_ViewPickOne", kernel::RankingGoal::pick_one()},
                                                               {"BM_ViewShortlist10", kernel::RankingGoal::shortlist(10)},
                                                               {"BM_ViewRankAll", kernel::RankingGoal::rank_all()},
                                                               {"BM_ViewExplore", kernel::RankingGoal::explore()}};
  for (const auto& [c, a] : {std::pair{50, 300}, {200, 1500}, {400, 4000}, {200, 20000}, {1000, 20000}, {3000, 60000}}) {
    for (const int noise : {0, 2}) {
      for (const auto& [name, goal] : goals) {
        benchmark::RegisterBenchmark(name, [goal = goal](benchmark::State& state) { run(state, goal); })
            ->Args({c, a, noise})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace kestrabel::core

BENCHMARK_MAIN();
