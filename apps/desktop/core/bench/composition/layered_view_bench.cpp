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

#include "kestrabel/core/composition/layered_view.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core::composition {
namespace {

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

std::string candidate_id(int i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "cand-%05d", i);
  return buffer;
}

class Workspace {
 public:
  Workspace(int candidates, int answers) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrabel-bench-XXXXXX").string();
    must(mkdtemp(pattern.data()) != nullptr, "folder");
    folder_ = pattern;
    auto opened = store::open_workspace((folder_ / "workspace.kesta").string());
    must(opened.ok(), "open");
    connection = std::move(opened).value();
    must(connection
             .execute_batch("INSERT INTO decisions (id, workspace_id, name, goal, created_at, composition)"
                            " VALUES ('d', 'ws-default', 'Bench', '{\"goal\":\"rank_all\"}', 1,"
                            " '{\"policy\":\"veto\",\"sense\":\"AUDIO\",\"then\":{\"policy\":\"majority\"}}')")
             .ok(),
         "decision");
    auto tx = store::Transaction::begin(connection);
    must(tx.ok(), "begin");
    for (int i = 0; i < candidates; ++i) {
      auto statement = connection.prepare(
          "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at)"
          " VALUES (?1, 'd', ?1, 'INBOX', 'ELIGIBLE', 1, 1)");
      must(statement.ok() && statement->bind_all(candidate_id(i)).ok() && statement->run().ok(), "candidate");
    }
    const char* const slices[] = {"", "image", "text", "audio"};
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, candidates - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int n = 0; n < answers; ++n) {
      const int a = pick(random);
      int b = pick(random);
      while (b == a) b = pick(random);
      const int winner = (percent(random) < 10) == (a < b) ? b : a;
      const int layer = n % 4;
      std::optional<kernel::Attribution> by;
      if (layer > 0) by = kernel::Attribution{"judge-" + std::to_string(n % 12), 1, {slices[layer]}};
      kernel::PreferenceEvent event{"ev-" + std::to_string(n), candidate_id(a), candidate_id(b),
                                    kernel::Outcome::preferred(candidate_id(winner)),
                                    kernel::JudgementSource::User, std::nullopt, false, std::move(by)};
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

Workspace& workspace() {
  static Workspace w(300, 6000);
  return w;
}

void BM_LayeredViewBuild(benchmark::State& state) {
  Workspace& w = workspace();
  std::size_t splits = 0;
  for (auto _ : state) {
    auto view = build_layered_view(w.connection, "d");
    must(view.ok(), "view");
    splits = view->disagreements.size();
    benchmark::DoNotOptimize(view);
  }
  state.counters["splits"] = static_cast<double>(splits);
}

void BM_LayeredViewJson(benchmark::State& state) {
  Workspace& w = workspace();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto view = build_layered_view(w.connection, "d");
    must(view.ok(), "view");
    bytes = layered_view_json(*view).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_LayeredViewBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayeredViewJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::core::composition
