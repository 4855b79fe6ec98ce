// Heap of the next question with a cross-check due, at 1,000 candidates and
// 20,000 answers (consistent judge, pick_one): the largest number of bytes
// the call holds at once beside the bytes that the decision's graph itself
// holds. Counted by the replaced global operator new/delete below, switched
// on only around the measured call. Not a test; never run by ctest.
//
//   build-perf-rel/apps/desktop/core/kestrabel-core-bench --benchmark_filter=PeakHeap

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include "bench_workspace.hpp"
#include "kestrabel/core/next_question.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/events.hpp"

namespace {

// Fills a temporary workspace with answers, then runs the graph build and the next-question call
// under two separate counts. Each count starts from zero, so the graph's bytes stay out of the
// call's peak. The allocation functions share one flag and two atomic totals, and they cost a
// single flag check while the flag is off. Totals must be read before the next start, which clears
// them.
std::atomic<bool> counting{false};
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// A zero size asks malloc for one byte, so a null result can only mean failure. The count takes
// the block's usable size, not the requested one, because the free side can ask for the same
// number again from the pointer alone.
void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    // A failed exchange reloads peak, so the loop ends either by storing now or on finding that
    // another thread has stored a value at least as high.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    // Saturates at 0 for blocks allocated before counting began.
    const std::size_t size = malloc_usable_size(p);
    std::size_t live = live_bytes.load();
    // A failed exchange reloads live, and the difference is worked out again from the fresh value.
    // With live at 100, freeing 160 gives 0 rather than wrapping round.
    while (!live_bytes.compare_exchange_weak(live, live > size ? live - size : 0)) {
    }
  }
  std::free(p);
}

// The totals are cleared before the flag goes up, so nothing counted is wiped by the reset.
void start_counting() {
  live_bytes.store(0);
  peak_bytes.store(0);
  counting.store(true);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace kestrabel::core {
namespace {

using namespace bench;

void BM_NextQuestionPeakHeap(benchmark::State& state) {
  const int candidates = static_cast<int>(state.range(0));
  const int answers = static_cast<int>(state.range(1));
  const std::filesystem::path folder = bench_folder("memory");
  {
    store::Connection connection = bench_workspace(folder / "workspace.kesta", "pick_one");
    auto tx = store::Transaction::begin(connection);
    must(tx.ok(), "begin");
    for (int i = 0; i < candidates; ++i) insert_bench_candidate(connection, bench_candidate_id(i));
    // The fixed seed draws the same pairs on every run, which keeps the byte counts comparable.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, candidates - 1);
    for (int n = 0; n < answers; ++n) {
      const int a = pick(random);
      int b = pick(random);
      while (b == a) b = pick(random);
      // The lower index wins: the pair 7 and 3 goes to 3. Answers therefore follow one order and
      // can't form a cycle.
      kernel::PreferenceEvent event{"ev-" + std::to_string(n), bench_candidate_id(a), bench_candidate_id(b),
                                    kernel::Outcome::preferred(bench_candidate_id(std::min(a, b))),
                                    kernel::JudgementSource::User, std::nullopt, false, std::nullopt};
      must(store::insert_preference_event(connection, "d", event, std::nullopt).ok(), "answer");
    }
    must(tx->commit().ok(), "commit");

    const auto goal = kernel::RankingGoal::pick_one();
    std::size_t graph_bytes = 0;
    std::size_t call_peak = 0;
    bool cross_check = false;
    for (auto _ : state) {
      start_counting();
      auto graph = store::current_graph(connection, "d");
      must(graph.ok(), "graph");
      graph_bytes = live_bytes.load();  // what the finished graph holds
      counting.store(false);
      // Ranked with counting off, so the ranking's own allocations reach neither figure.
      const auto judgements = kernel::ranking(*graph, goal).stats.direct_relations;
      start_counting();
      const auto question = next_question(connection, "d", *graph, goal, judgements, 0);
      call_peak = peak_bytes.load();
      counting.store(false);
      // Reported as a counter to show whether the measured call really came back with a
      // cross-check.
      cross_check = question && question->reason == kernel::QuestionReason::CrossCheck;
    }
    state.counters["graph_MiB"] = static_cast<double>(graph_bytes) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = static_cast<double>(call_peak) / (1024.0 * 1024.0);
    state.counters["cross_check"] = cross_check ? 1 : 0;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_NextQuestionPeakHeap)->Args({1000, 20000})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrabel::core
