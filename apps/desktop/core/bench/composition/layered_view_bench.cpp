// The layered view of a decision of 300 candidates and 6,000 answers from
// four layers (everything, image, text, audio), each judge contradicting
// the hidden order 10% of the time: build_layered_view alone, and with the
// answer's JSON. Not a test; never run by ctest.
//
//   cmake --build build --target kestrabel-core-bench
//   build/apps/desktop/core/kestrabel-core-bench --benchmark_filter=Layered

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "../bench_workspace.hpp"
#include "kestrabel/core/composition/layered_view.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core::composition {
namespace {

using namespace core::bench;

class Workspace : public BenchWorkspace {
 public:
  Workspace(int candidates, int answers)
      : BenchWorkspace("rank_all", "{\"policy\":\"veto\",\"sense\":\"AUDIO\",\"then\":{\"policy\":\"majority\"}}") {
    auto tx = store::Transaction::begin(connection);
    must(tx.ok(), "begin");
    for (int i = 0; i < candidates; ++i) insert_bench_candidate(connection, bench_candidate_id(i));
    const char* const slices[] = {"", "image", "text", "audio"};
    insert_bench_answers(connection, candidates, answers, 11, 10, [&](int n) {
      const int layer = n % 4;
      std::optional<kernel::Attribution> by;
      if (layer > 0) by = kernel::Attribution{"judge-" + std::to_string(n % 12), 1, {slices[layer]}};
      return by;
    });
    must(tx->commit().ok(), "commit");
  }
};

Workspace& workspace() {
  static Workspace w(300, 6000);
  return w;
}

// Builds the view each iteration; `measure` turns the last one into the
// counter `name`.
template <typename Measure>
void measure_layered_view(benchmark::State& state, const char* name, Measure measure) {
  Workspace& w = workspace();
  std::size_t last = 0;
  for (auto _ : state) {
    auto view = build_layered_view(w.connection, "d");
    must(view.ok(), "view");
    last = measure(*view);
  }
  state.counters[name] = static_cast<double>(last);
}

void BM_LayeredViewBuild(benchmark::State& state) {
  measure_layered_view(state, "splits", [](auto& view) {
    benchmark::DoNotOptimize(view);
    return view.disagreements.size();
  });
}

void BM_LayeredViewJson(benchmark::State& state) {
  measure_layered_view(state, "bytes", [](auto& view) { return layered_view_json(view).size(); });
}

BENCHMARK(BM_LayeredViewBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayeredViewJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::core::composition
