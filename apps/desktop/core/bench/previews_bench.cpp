// The decision view of 300 candidates with 3 media items each: a third of
// the items camera-raw pictures with a preview in the previews folder, one
// item in ten gone from the disk. Beside it, load_candidates with
// attach_previews alone, attach_previews by itself, and the bare read of the
// same rows by one prepared statement. Not a test; never run by ctest.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRABEL_BENCH=ON
//   cmake --build build-bench --target kestrabel-core-bench
//   build-bench/apps/desktop/core/kestrabel-core-bench --benchmark_filter=Previews
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestrabel/core/decision_view.hpp"
#include "kestrabel/core/media/previews.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "bench_workspace.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core {
namespace {

using namespace bench;

constexpr int kCandidates = 300;

// Decision "d" in a workspace of its own, with the media files on disk.
class Fixture {
 public:
  Fixture() {
    folder_ = bench_folder("previews");
    std::filesystem::create_directories(folder_ / "previews");
    std::filesystem::create_directories(folder_ / "media");
    store::Connection db = bench_workspace(folder_ / "workspace.kesta");
    auto tx = store::Transaction::begin(db);
    must(tx.ok(), "begin");
    int item = 0;
    for (int i = 0; i < kCandidates; ++i) {
      const std::string candidate = "cand-" + std::to_string(1000 + i);
      insert_bench_candidate(db, candidate);
      for (int position = 0; position < 3; ++position, ++item) {
        const bool raw = position == 0;
        const std::string checksum = std::string(56, 'c') + std::to_string(10000000 + item);
        const std::filesystem::path file =
            folder_ / "media" / (std::to_string(item) + (raw ? ".CR3" : position == 1 ? ".jpg" : ".mp3"));
        if (item % 10 != 9) std::ofstream(file, std::ios::binary) << "bytes of " << item;
        if (raw) std::ofstream(folder_ / "previews" / (checksum + ".jpg"), std::ios::binary) << "jpeg";
        auto m = db.prepare("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, "
                            "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'PRIMARY', ?6, 1)");
        must(m.ok() &&
                 m->bind_all("m-" + std::to_string(item), candidate, file.string(), checksum,
                             position == 2 ? "AUDIO" : "IMAGE", std::int64_t{position})
                     .ok() &&
                 m->run().ok(),
             "media");
      }
    }
    must(tx->commit().ok(), "commit");
    workspace_ = std::make_unique<WorkspaceState>(std::move(db));
  }
  ~Fixture() {
    workspace_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  WorkspaceState& workspace() { return *workspace_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<WorkspaceState> workspace_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void peak_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the decision_view command does: build under the lock, write the JSON.
void Previews_DecisionView(benchmark::State& state) {
  Fixture& f = fixture();
  const std::optional<std::filesystem::path> local = f.folder();
  for (auto _ : state) {
    auto view = build_decision_view(f.workspace(), "d", local);
    must(view.ok(), "view");
    std::string json = decision_view_json(std::move(view).value());
    benchmark::DoNotOptimize(json.data());
  }
  peak_memory(state);
}
BENCHMARK(Previews_DecisionView)->Unit(benchmark::kMillisecond);

void Previews_LoadAndAttach(benchmark::State& state) {
  Fixture& f = fixture();
  const std::optional<std::filesystem::path> local = f.folder();
  for (auto _ : state) {
    auto held = f.workspace().lock();
    must(held.ok(), "lock");
    auto candidates = store::load_candidates(held.value().store(), "d");
    must(candidates.ok(), "load");
    media::attach_previews(candidates.value(), local);
    benchmark::DoNotOptimize(candidates.value().data());
  }
  peak_memory(state);
}
BENCHMARK(Previews_LoadAndAttach)->Unit(benchmark::kMillisecond);

// The file-system share of the above: 900 presence queries and 300 preview
// queries over candidates read once.
void Previews_AttachOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const std::optional<std::filesystem::path> local = f.folder();
  std::vector<store::Candidate> read;
  {
    auto held = f.workspace().lock();
    must(held.ok(), "lock");
    auto candidates = store::load_candidates(held.value().store(), "d");
    must(candidates.ok(), "load");
    read = std::move(candidates).value();
  }
  for (auto _ : state) {
    std::vector<store::Candidate> candidates = read;
    media::attach_previews(candidates, local);
    benchmark::DoNotOptimize(candidates.data());
  }
  peak_memory(state);
}
BENCHMARK(Previews_AttachOnly)->Unit(benchmark::kMillisecond);

// The floor: the same candidate and media rows by one prepared statement.
void Previews_BareRead(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto held = f.workspace().lock();
    must(held.ok(), "lock");
    auto s = held.value().store().prepare(
        "SELECT c.id, c.title, m.id, m.path, m.checksum, m.kind, m.role, m.missing FROM candidates c"
        " JOIN media_items m ON m.candidate_id = c.id WHERE c.decision_id = ?1 ORDER BY c.id, m.position");
    must(s.ok() && s->bind_all("d").ok(), "prepare");
    std::size_t bytes = 0;
    while (true) {
      auto more = s->step();
      must(more.ok(), "step");
      if (!more.value()) break;
      bytes += s->text(3).value().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  peak_memory(state);
}
BENCHMARK(Previews_BareRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::core
