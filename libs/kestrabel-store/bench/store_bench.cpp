// Benchmarks of the store (not tests; never run by ctest):
//   - recording 10,000 answers, one BEGIN IMMEDIATE transaction each (the
//     answer's event row and its command-log row, logged directly (/0),
//     after discarding the redo list (/1), or so without inverses (/2)),
//     with the time per answer of the
//     first and of the last thousand, beside 10,000 bare one-row INSERT
//     transactions on the same kind of file;
//   - current_graph + ranking for a decision of 1,000 candidates and 20,000
//     answers (next_question, which reads the store again, is measured in
//     the desktop core's benchmark).
//
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRABEL_BENCH=ON
//   cmake --build build --target kestrabel-store-bench
//   build/libs/kestrabel-store/kestrabel-store-bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/command_log.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::store {
namespace {

class ScratchFile {
 public:
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrabel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path() const { return (folder_ / "workspace.kesta").string(); }

 private:
  std::filesystem::path folder_;
};

Connection open_or_die(const std::string& path) {
  auto opened = open_workspace(path);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.error().display().c_str());
    std::abort();
  }
  return std::move(opened).value();
}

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

void add_decision(Connection& connection, int candidates) {
  must(connection
           .execute_batch("INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
                          " VALUES ('d', 'ws-default', 'Bench', '{\"goal\":\"pick_one\"}', 1)")
           .ok(),
       "decision");
  auto tx = Transaction::begin(connection);
  must(tx.ok(), "begin");
  for (int i = 0; i < candidates; ++i) {
    auto statement = connection.prepare(
        "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at)"
        " VALUES (?1, 'd', ?1, 'INBOX', 'ELIGIBLE', 1, 1)");
    must(statement.ok() && statement->bind_all(candidate_id(i)).ok() && statement->run().ok(), "candidate");
  }
  must(tx->commit().ok(), "commit");
}

// Answers drawn from a hidden total order (a lower number ranks higher),
// with 2% of them contradicting it.
std::vector<kernel::PreferenceEvent> answers(int candidates, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, candidates - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<kernel::PreferenceEvent> events;
  events.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    int a = pick(random);
    int b = pick(random);
    while (b == a) b = pick(random);
    const int winner = (percent(random) < 2) == (a < b) ? b : a;
    events.push_back(kernel::PreferenceEvent{"ev-" + std::to_string(seed) + "-" + std::to_string(n),
                                             candidate_id(a), candidate_id(b),
                                             kernel::Outcome::preferred(candidate_id(winner)),
                                             kernel::JudgementSource::User, std::nullopt, false, std::nullopt});
  }
  return events;
}

void BM_RecordAnswersOneTransactionEach(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto mode = state.range(1);
  unsigned seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFile file;
    Connection connection = open_or_die(file.path());
    add_decision(connection, 100);
    const auto events = answers(100, count, seed++);
    state.ResumeTiming();
    auto started = std::chrono::steady_clock::now();
    for (std::size_t n = 0; n < events.size(); ++n) {
      const auto& event = events[n];
      if (n + 1000 == events.size()) started = std::chrono::steady_clock::now();
      auto tx = Transaction::begin(connection);
      must(tx.ok(), "begin");
      must(insert_preference_event(connection, "d", event, std::nullopt).ok(), "answer");
      const char* command = R"({"op":"record_preference"})";
      // As the operation log records an answer: its inverse retires the
      // event, and the redo list is dropped first (/1); /0 logs directly, and
      // /2 drops the redo list for rows that have no inverse at all.
      const std::optional<std::string> inverse =
          mode == 2 ? std::nullopt : std::optional<std::string>(R"({"op":"retire_event"})");
      must((mode != 0 ? discard_undone_commands(connection, "d", command, inverse)
                      : insert_command(connection, "d", command, inverse))
               .ok(),
           "log");
      must(tx->commit().ok(), "commit");
      if (n + 1 == 1000 || n + 1 == events.size()) {
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;
        state.counters[n + 1 == 1000 ? "first_1000_us" : "last_1000_us"] = spent.count() / 1000;
      }
    }
    state.PauseTiming();
    connection.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RecordAnswersOneTransactionEach)->Args({10000, 0})->Args({10000, 1})->Args({10000, 2})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareInsertTransaction(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFile file;
    Connection connection = open_or_die(file.path());
    must(connection.execute_batch("CREATE TABLE bench_bare (x INTEGER) STRICT").ok(), "table");
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
      auto tx = Transaction::begin(connection);
      must(tx.ok(), "begin");
      auto statement = connection.prepare("INSERT INTO bench_bare (x) VALUES (?1)");
      must(statement.ok() && statement->bind_all(std::int64_t{n}).ok() && statement->run().ok(), "insert");
      must(tx->commit().ok(), "commit");
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;
    state.counters["per_insert_us"] = spent.count() / count;
    state.PauseTiming();
    connection.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BareInsertTransaction)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CurrentGraphAndRanking(benchmark::State& state) {
  const int candidates = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  ScratchFile file;
  Connection connection = open_or_die(file.path());
  add_decision(connection, candidates);
  {
    auto tx = Transaction::begin(connection);
    must(tx.ok(), "begin");
    for (const auto& event : answers(candidates, count, 7)) {
      must(insert_preference_event(connection, "d", event, std::nullopt).ok(), "answer");
    }
    must(tx->commit().ok(), "commit");
  }
  for (auto _ : state) {
    auto graph = current_graph(connection, "d");
    must(graph.ok(), "graph");
    const auto ranked = kernel::ranking(*graph, kernel::RankingGoal::pick_one());
    benchmark::DoNotOptimize(ranked.rows.size());
  }
}
BENCHMARK(BM_CurrentGraphAndRanking)->Args({1000, 20000})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::store

BENCHMARK_MAIN();
