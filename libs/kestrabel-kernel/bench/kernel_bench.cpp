// Benchmarks of one decision view's kernel work: build_graph, ranking,
// candidate_standings and elicit(count 5), at four decision sizes.
//
// Peak memory is counted by the replaced global operator new/delete below, in
// one extra pass after the timed ones: the largest number of heap bytes that
// the pass itself held live at once (the inputs are not counted).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "decision_data.hpp"
#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace {

// Counting is switched on only for the one pass that measures memory, so the
// timed passes run with the plain allocator's cost.
std::atomic<bool> counting{false};
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  if (!counting.load(std::memory_order_relaxed)) {
    return p;
  }
  const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                          malloc_usable_size(p);
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p != nullptr) {
    if (counting.load(std::memory_order_relaxed)) {
      // Saturates at 0 for blocks allocated before counting began.
      const std::size_t size = malloc_usable_size(p);
      std::size_t live = live_bytes.load(std::memory_order_relaxed);
      while (!live_bytes.compare_exchange_weak(live, live > size ? live - size : 0, std::memory_order_relaxed)) {
      }
    }
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace kestrabel::kernel::bench {
namespace {

const RetirementSets no_retirements{};

// One view's worth of kernel work for the goal.
std::uint64_t view_pass(const Decision& d, const RankingGoal& goal) {
  auto graph = build_graph(d.candidates, d.events, no_retirements);
  if (!graph) {
    return 0;
  }
  const Ranking r = ranking(graph.value(), goal);
  const std::vector<Standing> standings = candidate_standings(graph.value());
  const std::vector<NextQuestion> questions = elicit(graph.value(), goal, 5, std::nullopt);
  benchmark::DoNotOptimize(r.rows.data());
  benchmark::DoNotOptimize(standings.data());
  benchmark::DoNotOptimize(questions.data());
  return graph.value().group_count();
}

void describe(benchmark::State& state, const Decision& d, std::size_t peak) {
  const auto graph = build_graph(d.candidates, d.events, no_retirements);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["groups"] = static_cast<double>(graph.value().group_count());
  state.counters["conflicts"] = static_cast<double>(graph.value().conflicts.size());
  state.counters["kept"] = static_cast<double>(graph.value().judgements.size());
}

std::size_t peak_of_pass(const Decision& d, const RankingGoal& goal) {
  live_bytes.store(0);
  peak_bytes.store(0);
  counting.store(true);
  benchmark::DoNotOptimize(view_pass(d, goal));
  counting.store(false);
  return peak_bytes.load();
}

void run(benchmark::State& state, const RankingGoal& goal, std::uint64_t reversed_percent = 2) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto events = static_cast<std::uint64_t>(state.range(1));
  const Decision d = make_decision(n, events, 42 + n, reversed_percent);
  for (auto _ : state) {
    benchmark::DoNotOptimize(view_pass(d, goal));
  }
  describe(state, d, peak_of_pass(d, goal));
}

void BM_ViewRankAll(benchmark::State& state) { run(state, RankingGoal::rank_all()); }
void BM_ViewPickOne(benchmark::State& state) { run(state, RankingGoal::pick_one()); }
void BM_ViewShortlist3(benchmark::State& state) { run(state, RankingGoal::shortlist(3)); }
void BM_ViewExplore(benchmark::State& state) { run(state, RankingGoal::explore()); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({50, 500})->Args({200, 4000})->Args({200, 20000})->Args({1000, 20000})->Args({3000, 60000});
  b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ViewRankAll)->Apply(sizes);
BENCHMARK(BM_ViewPickOne)->Apply(sizes);
BENCHMARK(BM_ViewShortlist3)->Apply(sizes);
BENCHMARK(BM_ViewExplore)->Apply(sizes);

// The same decisions without contradictions (every answer true to the hidden
// order), where groups stay small and elicitation sees many group pairs.
void BM_ViewRankAllConsistent(benchmark::State& state) { run(state, RankingGoal::rank_all(), 0); }
BENCHMARK(BM_ViewRankAllConsistent)->Apply(sizes);

// Early in a large decision: two judgements per candidate, so most pairs of
// groups are still unordered and every one of them is scored.
void BM_ViewRankAllEarly(benchmark::State& state) { run(state, RankingGoal::rank_all()); }
BENCHMARK(BM_ViewRankAllEarly)
    ->Args({1000, 2000})
    ->Args({3000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The first view of a large decision: candidates and no judgement yet, so
// every pair of candidates is a pair of incomparable groups. elicit alone,
// one question, as the next question's fallback asks it.
void first_view(benchmark::State& state, const RankingGoal& goal) {
  const Decision d = make_decision(static_cast<std::uint64_t>(state.range(0)), 0, 42, 0);
  const auto graph = build_graph(d.candidates, d.events, no_retirements);
  for (auto _ : state) {
    const std::vector<NextQuestion> questions = elicit(graph.value(), goal, 1, std::nullopt);
    benchmark::DoNotOptimize(questions.data());
  }
}
// The graph and ranking of that first view, as the store makes them: a
// builder started on the candidates (kept to take in later answers), its
// graph, and the ranking.
void BM_FirstViewGraph(benchmark::State& state) {
  const Decision d = make_decision(static_cast<std::uint64_t>(state.range(0)), 0, 42, 0);
  std::vector<CandidateId> sorted = d.candidates;
  std::sort(sorted.begin(), sorted.end());  // as the store reads them
  for (auto _ : state) {
    auto builder = GraphBuilder::start(sorted, d.events, no_retirements);
    const PreferenceGraph graph = builder.value().graph();
    const Ranking r = ranking(graph, RankingGoal::rank_all());
    benchmark::DoNotOptimize(r.rows.data());
  }
}
BENCHMARK(BM_FirstViewGraph)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FirstViewRankAll(benchmark::State& state) { first_view(state, RankingGoal::rank_all()); }
void BM_FirstViewShortlist10(benchmark::State& state) { first_view(state, RankingGoal::shortlist(10)); }
void BM_FirstViewPickOne(benchmark::State& state) { first_view(state, RankingGoal::pick_one()); }
void BM_FirstViewExplore(benchmark::State& state) { first_view(state, RankingGoal::explore()); }
BENCHMARK(BM_FirstViewRankAll)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstViewShortlist10)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstViewPickOne)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstViewExplore)->Arg(3000)->Unit(benchmark::kMillisecond);

// One more answer on a decision kept between answers: the graph from the
// kept judgements (GraphBuilder), and the relation of the pair alone, beside
// build_graph of every event again, in the same run.
void BM_AnswerRebuild(benchmark::State& state) {
  const Decision d = make_decision(static_cast<std::uint64_t>(state.range(0)),
                                   static_cast<std::uint64_t>(state.range(1)), 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(build_graph(d.candidates, d.events, no_retirements).value().group_count());
  }
}
void BM_AnswerBuilder(benchmark::State& state) {
  const Decision d = make_decision(static_cast<std::uint64_t>(state.range(0)),
                                   static_cast<std::uint64_t>(state.range(1)), 7);
  std::vector<PreferenceEvent> before(d.events.begin(), d.events.end() - 1);
  auto builder = GraphBuilder::start(d.candidates, before, no_retirements);
  for (auto _ : state) {
    GraphBuilder copy = builder.value();
    benchmark::DoNotOptimize(copy.add(d.events.back()).ok());
    benchmark::DoNotOptimize(copy.graph().group_count());
  }
}
void BM_AnswerRelation(benchmark::State& state) {
  const Decision d = make_decision(static_cast<std::uint64_t>(state.range(0)),
                                   static_cast<std::uint64_t>(state.range(1)), 7);
  auto builder = GraphBuilder::start(d.candidates, d.events, no_retirements);
  for (auto _ : state) {
    benchmark::DoNotOptimize(builder.value().relation(d.events.back().left, d.events.back().right).ok());
  }
}
void answer_sizes(benchmark::internal::Benchmark* b) {
  b->Args({200, 1500})->Args({1000, 5000})->Args({1000, 20000});
  b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_AnswerRebuild)->Apply(answer_sizes);
BENCHMARK(BM_AnswerBuilder)->Apply(answer_sizes);
BENCHMARK(BM_AnswerRelation)->Apply(answer_sizes);

// A judge who always prefers the left candidate of the question asked, on a
// decision of `n` candidates holding `held` consistent answers on random
// pairs: contradictions build up, and once no conflict is left to resolve
// the next question is a rank_all scan over a graph full of merged groups.
// elicit(count 1) on the graph after `asked` such answers, the view's
// fallback question.
PreferenceGraph after_left_answers(std::uint64_t n, std::uint64_t held, std::uint64_t asked) {
  Random random(0x2545f4914f6cdd1dULL);
  std::vector<CandidateId> ids;
  for (std::uint64_t i = 0; i < n; ++i) ids.push_back("c-" + std::to_string(i + 1));
  std::vector<PreferenceEvent> events;
  for (std::uint64_t e = 0; e < held; ++e) {
    const std::uint64_t l = random.below(n);
    const std::uint64_t r = (l + 1 + random.below(n - 1)) % n;
    events.push_back({"held-" + std::to_string(e), ids[l], ids[r], Outcome::preferred(ids[std::min(l, r)]),
                      JudgementSource::User, std::nullopt, false, std::nullopt});
  }
  auto builder = GraphBuilder::start(ids, events, no_retirements).value();
  for (std::uint64_t a = 0; a < asked; ++a) {
    const auto questions = elicit(builder.graph(), RankingGoal::rank_all(), 1, std::nullopt);
    if (questions.empty()) break;
    const NextQuestion& q = questions.front();
    (void)builder.add({"asked-" + std::to_string(a), q.left, q.right, Outcome::preferred(q.left),
                       JudgementSource::User, std::nullopt, false, std::nullopt});
  }
  return builder.graph();
}

void BM_NextAfterLeftAnswers(benchmark::State& state) {
  const PreferenceGraph graph = after_left_answers(static_cast<std::uint64_t>(state.range(0)),
                                                   static_cast<std::uint64_t>(state.range(1)),
                                                   static_cast<std::uint64_t>(state.range(2)));
  std::string reason;
  for (auto _ : state) {
    const std::vector<NextQuestion> questions = elicit(graph, RankingGoal::rank_all(), 1, std::nullopt);
    benchmark::DoNotOptimize(questions.data());
    if (!questions.empty()) reason = std::string(name(questions.front().reason));
  }
  state.counters["groups"] = static_cast<double>(graph.group_count());
  state.counters["conflicts"] = static_cast<double>(graph.conflicts.size());
  state.SetLabel(reason);
}
BENCHMARK(BM_NextAfterLeftAnswers)
    ->Args({1000, 20000, 0})
    ->Args({1000, 20000, 40})
    ->Args({1000, 20000, 120})
    ->Args({1000, 0, 40})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::kernel::bench

BENCHMARK_MAIN();
