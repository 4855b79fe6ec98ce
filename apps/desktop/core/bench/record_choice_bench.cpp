// record_choice end to end, as the window sends it: argument reading,
// validation, the answer's transaction with its provenance, then the whole
// decision view rebuilt and written. Not a test; never run by ctest.
//
//   - BM_RecordChoice/c/a/p/r and BM_DecisionView/c/a/p/r: decisions of c
//     candidates holding a answers, p% of them against the hidden order,
//     bare rows (r = 0) or as record_choice leaves them (r = 1: each with its
//     log row and its provenance, every second with an expectation); the
//     view after a change (each iteration follows a write), beside its
//     kernel part (current_graph, ranking, standings and next_question with
//     its cross-check) measured in the same iterations (kernel_ms);
//   - BM_RecordChoiceGrowth/c: a decision of c candidates answered from its
//     first answer to its 20,000th; the time per answer of the first and of
//     the last thousand, each split into the view (decision_view after every
//     tenth answer and a write) and the rest, the store's share; beside it a bare
//     one-row INSERT transaction on the same disk (bare_insert_us).
//
//   cmake --build build --target kestrabel-core-bench
//   build/apps/desktop/core/kestrabel-core-bench --benchmark_filter='RecordChoice|DecisionView'
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench_workspace.hpp"
#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/next_question.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/oplog/evidence.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/records/command.hpp"
#include "kestrabel/store/command_log.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/open.hpp"
#include "kestrabel/store/provenance.hpp"

namespace kestrabel::core {
namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Decision "d" with `candidates` candidates and `answers` answers, drawn from
// a hidden order with `noise` percent against it; answers recorded later
// have 5% against it.
class Fixture {
 public:
  Fixture(int candidates, int answers, int noise = 5, bool recorded = false)
      : candidates_(candidates), pick_(0, candidates - 1) {
    folder_ = bench_folder("choice");
    store::Connection db = bench_workspace(folder_ / "workspace.kesta");
    auto tx = store::Transaction::begin(db);
    must(tx.ok(), "begin");
    for (int i = 0; i < candidates; ++i) insert_bench_candidate(db, bench_candidate_id(i));
    for (int n = 0; n < answers; ++n) {
      auto [l, r, winner] = draw(noise);
      auto s = db.prepare("INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, "
                          "outcome_json, source, blind, created_at, inferred_expectation)"
                          " VALUES (?1, 'd', ?2, ?3, ?4, 'USER', 0, ?5, ?6)");
      const std::string event = "ev-" + std::to_string(n);
      std::string outcome = "{\"kind\":\"preferred\",\"candidate\":\"" + bench_candidate_id(winner) + "\"}";
      std::optional<std::string> expectation;
      if (recorded && n % 2 == 0) expectation = outcome;
      must(s.ok() &&
               s->bind_all(event, bench_candidate_id(l), bench_candidate_id(r), outcome, std::int64_t{n}, expectation)
                   .ok() &&
               s->run().ok(),
           "answer");
      if (recorded) log_and_attach(db, event, l, r, winner);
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

  const std::filesystem::path& folder() const { return folder_; }

  // The view alone, as decision_view answers it.
  std::size_t view() {
    json::Object args;
    args.push_back({"decision", "d"});
    auto answer = dispatcher_->invoke("decision_view", json::Value(std::move(args)));
    must(answer && answer->ok, "decision_view");
    return answer->text.size();
  }

  // A write that changes nothing the view shows, in a table the answers are
  // read from, so that the next view cannot reuse anything read before it.
  void touch() {
    auto held = workspace_->lock();
    must(held.ok() && held->store().execute_batch("UPDATE candidates SET title = title WHERE id = '" +
                                                  bench_candidate_id(0) + "'").ok(),
         "touch");
  }

  // What of the view is the kernel's: the graph, the ranking, the standings
  // and the next question with its cross-check.
  void kernel_part() {
    auto held = workspace_->lock();
    must(held.ok(), "lock");
    store::Connection& db = held->store();
    auto graph = store::current_graph(db, "d");
    must(graph.ok(), "graph");
    const auto goal = kernel::RankingGoal::rank_all();
    const auto ranked = kernel::ranking(*graph, goal);
    auto question = next_question_for_current_graph(db, "d", *graph, goal, ranked.stats.direct_relations, 0);
    auto standings = kernel::candidate_standings(*graph);
    benchmark::DoNotOptimize(question);
    benchmark::DoNotOptimize(standings);
  }

  // One answer on a random pair; aborts on an error answer.
  std::size_t record() {
    auto [l, r, winner] = draw();
    json::Object args;
    args.push_back({"decision", "d"});
    args.push_back({"left", bench_candidate_id(l)});
    args.push_back({"right", bench_candidate_id(r)});
    args.push_back({"winner", bench_candidate_id(winner)});
    args.push_back({"blind", false});
    args.push_back({"inPlace", false});
    args.push_back({"positionA", bench_candidate_id(r)});
    auto answer = dispatcher_->invoke("record_choice", json::Value(std::move(args)));
    must(answer && answer->ok, "record_choice");
    return answer->text.size();
  }

  // The log row and the provenance record_choice writes beside an answer.
  static void log_and_attach(store::Connection& db, const std::string& event, int l, int r, int winner) {
    records::Command::RecordPreference op;
    op.event = event;
    op.left = bench_candidate_id(l);
    op.right = bench_candidate_id(r);
    op.outcome = records::Outcome::preferred(bench_candidate_id(winner));
    op.source = records::JudgementSource::User;
    const auto command = records::write_command_json(records::Command{op});
    const auto inverse = records::write_command_json(
        records::Command{records::Command::RetireEvent{event, records::RetireReason::Undone}});
    must(command.ok() && inverse.ok(), "command text");
    must(store::discard_undone_commands(db, "d", *command, *inverse).ok(), "log");
    store::JudgementProvenance provenance;
    provenance.position_a = op.right;
    auto evidence = oplog::history_evidence(db, op.left, op.right);
    must(evidence.ok(), "evidence");
    provenance.evidence_snapshot = std::move(evidence).value();
    must(store::insert_judgement_provenance(db, event, provenance).ok(), "provenance");
  }

  // One answer recorded as record_choice stores it (the answer, its log row
  // and its provenance) without building a view: how the growth benchmark
  // passes over the answers it does not time.
  void record_quietly(int n) {
    auto [l, r, winner] = draw();
    auto held = workspace_->lock();
    must(held.ok(), "lock");
    store::Connection& db = held->store();
    records::Command::RecordPreference op;
    op.event = "ev-quiet-" + std::to_string(n);
    op.left = bench_candidate_id(l);
    op.right = bench_candidate_id(r);
    op.outcome = records::Outcome::preferred(bench_candidate_id(winner));
    op.source = records::JudgementSource::User;
    auto tx = store::Transaction::begin(db);
    must(tx.ok(), "begin");
    must(oplog::apply_and_log(db, "d", records::Command{op}).ok(), "apply");
    store::JudgementProvenance provenance;
    provenance.position_a = op.right;
    auto evidence = oplog::history_evidence(db, op.left, op.right);
    must(evidence.ok(), "evidence");
    provenance.evidence_snapshot = std::move(evidence).value();
    must(store::insert_judgement_provenance(db, op.event, provenance).ok(), "provenance");
    must(tx->commit().ok(), "commit");
  }

 private:
  struct Drawn {
    int left, right, winner;
  };
  Drawn draw(int noise = 5) {
    int l = pick_(random_), r = pick_(random_);
    if (l == r) r = (r + 1) % candidates_;
    return {l, r, (l < r) == (percent_(random_) >= noise) ? l : r};
  }

  int candidates_;
  std::mt19937 random_{7};
  std::uniform_int_distribution<int> pick_;
  std::uniform_int_distribution<int> percent_{0, 99};
  std::filesystem::path folder_;
  std::unique_ptr<WorkspaceState> workspace_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// (candidates, answers, percent against the hidden order, as recorded).
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({20, 200, 5, 0})->Args({200, 2000, 5, 0})->Args({200, 20000, 5, 0});
  b->Args({1000, 10000, 5, 0})->Args({1000, 20000, 5, 0})->Args({1000, 20000, 0, 0});
  b->Args({200, 20000, 5, 1})->Args({1000, 20000, 5, 1});
  b->Unit(benchmark::kMillisecond);
}

Fixture sized(const benchmark::State& state) {
  return Fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                 state.range(3) != 0);
}

void BM_RecordChoice(benchmark::State& state) {
  Fixture fixture = sized(state);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = fixture.record();
  state.counters["view_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RecordChoice)->Apply(sizes);

// The share of the view in the above: decision_view on the same decisions,
// each after a write, and its kernel part between its iterations.
void BM_DecisionView(benchmark::State& state) {
  Fixture fixture = sized(state);
  std::size_t bytes = 0;
  double kernel_ms = 0;
  for (auto _ : state) {
    bytes = fixture.view();
    state.PauseTiming();
    fixture.touch();
    const auto started = Clock::now();
    fixture.kernel_part();
    kernel_ms += ms_since(started);
    state.ResumeTiming();
  }
  state.counters["view_bytes"] = static_cast<double>(bytes);
  state.counters["kernel_ms"] = benchmark::Counter(kernel_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DecisionView)->Apply(sizes);

// Mean microseconds of `count` bare one-row INSERT transactions in a new
// file in `folder`.
double bare_insert_us(const std::filesystem::path& folder, int count) {
  auto opened = store::open_workspace((folder / "bare.kesta").string());
  must(opened.ok(), "open bare");
  store::Connection db = std::move(opened).value();
  must(db.execute_batch("CREATE TABLE bench_bare (x INTEGER) STRICT").ok(), "table");
  const auto started = Clock::now();
  for (int n = 0; n < count; ++n) {
    auto tx = store::Transaction::begin(db);
    must(tx.ok(), "begin");
    auto statement = db.prepare("INSERT INTO bench_bare (x) VALUES (?1)");
    must(statement.ok() && statement->bind_all(std::int64_t{n}).ok() && statement->run().ok(), "insert");
    must(tx->commit().ok(), "commit");
  }
  return ms_since(started) * 1000 / count;
}

void BM_RecordChoiceGrowth(benchmark::State& state) {
  constexpr int kAnswers = 20000;
  constexpr int kBlock = 1000;
  for (auto _ : state) {
    Fixture fixture(static_cast<int>(state.range(0)), 0);
    // Per answer over one timed block: record_choice, and the view measured
    // after every tenth answer.
    auto timed_block = [&](const char* name) {
      double record_ms = 0, view_ms = 0;
      for (int n = 0; n < kBlock; ++n) {
        auto started = Clock::now();
        fixture.record();
        record_ms += ms_since(started);
        if (n % 10 != 9) continue;
        // As the view after an answer: nothing read before it is reused.
        fixture.touch();
        started = Clock::now();
        fixture.view();
        view_ms += ms_since(started);
      }
      const double record = record_ms / kBlock, view = view_ms / (kBlock / 10);
      state.counters[std::string(name) + "_ms"] = record;
      state.counters[std::string(name) + "_view_ms"] = view;
      state.counters[std::string(name) + "_store_ms"] = record - view;
    };
    timed_block("first_1000");
    for (int n = kBlock; n < kAnswers - kBlock; ++n) fixture.record_quietly(n);
    timed_block("last_1000");
    state.counters["bare_insert_us"] = bare_insert_us(fixture.folder(), kBlock);
  }
}
BENCHMARK(BM_RecordChoiceGrowth)->Arg(200)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace kestrabel::core
