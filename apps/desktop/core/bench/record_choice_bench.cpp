// record_choice end to end, as the window sends it: argument reading,
// validation, the answer's transaction with its provenance, then the whole
// decision view rebuilt and written. Decisions of 20, 200 and 1,000
// candidates holding about 10 answers per candidate. Not a test; never run
// by ctest.
//
//   cmake --build build --target kestrabel-core-bench
//   build/apps/desktop/core/kestrabel-core-bench --benchmark_filter=RecordChoice
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "bench_workspace.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core {
namespace {

using bench::bench_folder;
using bench::bench_workspace;
using bench::bench_candidate_id;
using bench::insert_bench_candidate;
using bench::must;

// Decision "d" with `candidates` candidates and 10 answers per candidate,
// drawn from a hidden order with 5% against it.
class Fixture {
 public:
  explicit Fixture(int candidates) : candidates_(candidates) {
    folder_ = bench_folder("choice");
    store::Connection db = bench_workspace(folder_ / "workspace.kesta");
    auto tx = store::Transaction::begin(db);
    must(tx.ok(), "begin");
    for (int i = 0; i < candidates; ++i) insert_bench_candidate(db, bench_candidate_id(i));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, candidates - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int n = 0; n < candidates * 10; ++n) {
      int l = pick(random), r = pick(random);
      if (l == r) r = (r + 1) % candidates;
      int winner = (l < r) == (percent(random) >= 5) ? l : r;
      auto s = db.prepare("INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, "
                          "outcome_json, source, blind, created_at) VALUES (?1, 'd', ?2, ?3, ?4, 'USER', 0, ?5)");
      std::string outcome = "{\"kind\":\"preferred\",\"candidate\":\"" + bench_candidate_id(winner) + "\"}";
      must(s.ok() &&
               s->bind_all("ev-" + std::to_string(n), bench_candidate_id(l), bench_candidate_id(r), outcome,
                           std::int64_t{n})
                   .ok() &&
               s->run().ok(),
           "answer");
    }
    must(tx->commit().ok(), "commit");
    workspace_ = std::make_unique<WorkspaceState>(std::move(db));
    dispatcher_ = std::make_unique<Dispatcher>(AppStates{workspace_.get(), nullptr, nullptr, std::nullopt});
    add_decision_commands(*dispatcher_);
  }
  ~Fixture() {
    dispatcher_.reset();
    workspace_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The view alone, as decision_view answers it.
  std::size_t view() {
    json::Object args;
    args.push_back({"decision", "d"});
    auto answer = dispatcher_->invoke("decision_view", json::Value(std::move(args)));
    must(answer && answer->ok, "decision_view");
    return answer->text.size();
  }

  // One answer on a random pair; aborts on an error answer.
  std::size_t record(std::mt19937& random) {
    std::uniform_int_distribution<int> pick(0, candidates_ - 1);
    int l = pick(random), r = pick(random);
    if (l == r) r = (r + 1) % candidates_;
    json::Object args;
    args.push_back({"decision", "d"});
    args.push_back({"left", bench_candidate_id(l)});
    args.push_back({"right", bench_candidate_id(r)});
    args.push_back({"winner", bench_candidate_id(l)});
    args.push_back({"blind", false});
    args.push_back({"inPlace", false});
    args.push_back({"positionA", bench_candidate_id(r)});
    auto answer = dispatcher_->invoke("record_choice", json::Value(std::move(args)));
    must(answer && answer->ok, "record_choice");
    return answer->text.size();
  }

 private:
  int candidates_;
  std::filesystem::path folder_;
  std::unique_ptr<WorkspaceState> workspace_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

void BM_RecordChoice(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  std::mt19937 random(11);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = fixture.record(random);
  state.counters["view_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RecordChoice)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// The share of the view in the above: decision_view on the same decisions.
void BM_DecisionView(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = fixture.view();
  state.counters["view_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DecisionView)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::core
