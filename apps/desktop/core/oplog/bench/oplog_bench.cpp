// Recording, undo and redo, and the worded history on a workspace file in a
// temporary folder.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrabel/oplog/history.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/oplog/undo.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/open.hpp"

namespace {

using namespace kestrabel;

// Owns a throwaway folder and the open store inside it. Each benchmark function builds its own, so
// one run's recorded commands never lengthen another's.
class Workspace {
 public:
  Workspace() {
    // mkdtemp replaces the six X characters in place, so afterwards this string holds the real
    // folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrabel-oplog-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    db = std::move(store::open_workspace((folder_ / "w.kesta").string())).value();
    (void)db.execute_batch("INSERT INTO decisions (id, workspace_id, name, goal, created_at) VALUES"
                           " ('dec-1', 'ws-default', 'Bench', '{\"goal\":\"rank_all\"}', 1)");
  }
  ~Workspace() {
    // Closed by hand because members are destroyed only after this body, which would leave the
    // store open while its folder is removed.
    db.close();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The number becomes the candidate's id, so add(7) records "c-7"; callers pass a different one
  // each time.
  void add(int i) {
    auto command = records::read_command_json(R"({"op":"add_candidate","candidate":"c-)" + std::to_string(i) +
                                              R"(","title":"Candidate"})");
    if (!oplog::record_command(db, "dec-1", std::move(command).value()).ok()) std::abort();
  }

  store::Connection db;

 private:
  std::filesystem::path folder_;
};

void BM_RecordAddCandidate(benchmark::State& state) {
  Workspace w;
  int i = 0;
  for (auto _ : state) w.add(i++);
}
BENCHMARK(BM_RecordAddCandidate);

void BM_UndoThenRedo(benchmark::State& state) {
  Workspace w;
  for (int i = 0; i < 100; ++i) w.add(i);
  // The redo restores the candidate just undone, giving the next iteration's undo something to
  // take back.
  for (auto _ : state) {
    if (!oplog::undo_last_command(w.db, "dec-1").ok()) std::abort();
    if (!oplog::redo_last_command(w.db, "dec-1").ok()) std::abort();
  }
}
BENCHMARK(BM_UndoThenRedo);

void BM_DecisionHistory(benchmark::State& state) {
  Workspace w;
  // Filling happens before the timed loop, so only reading a history of 100 or 1000 commands is
  // measured.
  for (int i = 0; i < state.range(0); ++i) w.add(i);
  for (auto _ : state) benchmark::DoNotOptimize(oplog::decision_history(w.db, "dec-1"));
}
BENCHMARK(BM_DecisionHistory)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
