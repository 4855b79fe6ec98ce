// media_analysis as the window sends it: answered from its cached row,
// beside the bare SELECT of that row on the same workspace file; and a cold
// analysis (no row) of a 3-minute stereo FLAC, beside analyse_audio called
// directly. Not a test; never run by ctest.
//
//   cmake -S . -B build-bench-media -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRABEL_BENCH=ON
//   cmake --build build-bench-media --target kestrabel-core-bench
//   build-bench-media/apps/desktop/core/kestrabel-core-bench --benchmark_filter=Media
//
// The FLAC is made with the ffmpeg command-line tool (two channels of
// independent pink noise, 44.1 kHz, 16 bits); without ffmpeg the cold
// benchmarks are skipped. KESTRABEL_BENCH_FLAC names a file to use instead.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/media/media_analysis.hpp"
#include "kestrabel/store/media.hpp"
#include "bench_workspace.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core {
namespace {

using namespace bench;

double max_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// A workspace with one decision whose candidate holds the FLAC as item "m1"
// (checksum "flac-sum"), and a dispatcher with the joined state registered.
class Fixture {
 public:
  Fixture() {
    folder_ = bench_folder("media-bench");
    workspace_path_ = folder_ / "workspace.kesta";
    store::Connection db = bench_workspace(workspace_path_);
    if (const char* given = std::getenv("KESTRABEL_BENCH_FLAC")) {
      flac_ = given;
    } else if (std::system("command -v ffmpeg >/dev/null 2>&1") == 0) {
      flac_ = folder_ / "three minutes.flac";
      const std::string make =
          "ffmpeg -v error -y -filter_complex "
          "'anoisesrc=c=pink:a=0.3:d=180:r=44100:s=1[a];anoisesrc=c=pink:a=0.3:d=180:r=44100:s=2[b];"
          "[a][b]amerge=inputs=2' -sample_fmt s16 -c:a flac '" +
          flac_->string() + "'";
      must(std::system(make.c_str()) == 0, "ffmpeg");
    }
    const std::string path = flac_ ? flac_->string() : (folder_ / "absent.flac").string();
    must(db.execute_batch("INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at,"
                          " updated_at) VALUES ('c', 'd', 'Take', 'INBOX', 'ELIGIBLE', 1, 1)")
             .ok(),
         "candidate");
    auto item = db.prepare(
        "INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at)"
        " VALUES ('m1', 'c', ?1, 'flac-sum', 'AUDIO', 'PRIMARY', 0, 1)");
    must(item.ok() && item->bind_all(path).ok() && item->run().ok(), "media item");
    workspace_ = std::make_unique<WorkspaceState>(std::move(db));
    dispatcher_ = std::make_unique<Dispatcher>(AppStates{workspace_.get(), nullptr, nullptr, folder_});
    dispatcher_->states().manage(joined_);
    add_decision_commands(*dispatcher_);
  }
  ~Fixture() {
    dispatcher_.reset();
    workspace_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool has_flac() const { return flac_.has_value(); }
  const std::filesystem::path& flac() const { return *flac_; }
  const std::filesystem::path& workspace_path() const { return workspace_path_; }

  Answer analysis() {
    auto answer = dispatcher_->invoke("media_analysis", args_);
    must(answer.has_value(), "media_analysis is in the table");
    return *answer;
  }
  // The command's body on the calling thread, without the runtime's hop.
  Answer work() { return media::media_analysis_work(dispatcher_->states(), "m1"); }
  void forget_row() {
    auto held = workspace_->lock();
    must(held.ok() && held->store().execute_batch("DELETE FROM media_analysis").ok(), "delete row");
  }
  void put_row(const std::string& payload) {
    auto held = workspace_->lock();
    must(held.ok() && store::store_media_analysis(held->store(), "v2:flac-sum", payload).ok(), "row");
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path workspace_path_;
  std::optional<std::filesystem::path> flac_;
  std::unique_ptr<WorkspaceState> workspace_;
  joining::JoinedState joined_;
  std::unique_ptr<Dispatcher> dispatcher_;
  json::Value args_ = json::parse(R"({"media":"m1"})").value();
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A row as the command writes it: 240 envelope points.
std::string typical_payload() {
  media::AudioAnalysis a;
  for (int i = 0; i < 240; ++i) a.peaks.push_back(0.25f + static_cast<float>(i % 17) / 37.0f);
  a.rms_dbfs = -17.318f;
  a.peak_dbfs = -0.912f;
  return media::audio_analysis_json(a);
}

// The whole command through the dispatcher: a task on the runtime, the
// lookup and the cache read under the workspace lock, the row read back and
// written anew.
void MediaAnalysisFromRow(benchmark::State& state) {
  Fixture& f = fixture();
  f.put_row(typical_payload());
  for (auto _ : state) {
    Answer a = f.analysis();
    benchmark::DoNotOptimize(a);
  }
  must(f.analysis().text == typical_payload(), "answered from the row");
}
BENCHMARK(MediaAnalysisFromRow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same body called on this thread: what the command costs beyond the
// SELECT, without the hop to a task worker and back.
void MediaAnalysisWorkFromRow(benchmark::State& state) {
  Fixture& f = fixture();
  f.put_row(typical_payload());
  for (auto _ : state) {
    Answer a = f.work();
    benchmark::DoNotOptimize(a);
  }
  must(f.work().text == typical_payload(), "answered from the row");
}
BENCHMARK(MediaAnalysisWorkFromRow)->Unit(benchmark::kMicrosecond);

// The two halves of the body's own work on a row of 240 points.
void MediaReadRow(benchmark::State& state) {
  const std::string payload = typical_payload();
  for (auto _ : state) {
    auto read = media::read_audio_analysis(payload);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(MediaReadRow)->Unit(benchmark::kMicrosecond);

void MediaWriteAnswer(benchmark::State& state) {
  const auto analysis = media::read_audio_analysis(typical_payload()).value();
  for (auto _ : state) {
    std::string json = media::audio_analysis_json(analysis);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(MediaWriteAnswer)->Unit(benchmark::kMicrosecond);

// The bare SELECT of the same row on the same file, through its own
// connection: prepare, bind, step, read the text, as load_media_analysis
// does.
void MediaBareSelect(benchmark::State& state) {
  Fixture& f = fixture();
  f.put_row(typical_payload());
  auto opened = store::Connection::open(f.workspace_path().string());
  must(opened.ok(), "second connection");
  store::Connection db = std::move(opened).value();
  for (auto _ : state) {
    auto statement = db.prepare("SELECT payload_json FROM media_analysis WHERE fingerprint = ?1");
    must(statement.ok() && statement->bind_all(std::string_view("v2:flac-sum")).ok(), "prepare");
    auto row = statement->step();
    must(row.ok() && *row, "row");
    auto text = statement->text(0);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(MediaBareSelect)->Unit(benchmark::kMicrosecond);

// Cold: no row, so the FLAC is decoded on the blocking pool and the row
// written; the row is removed (untimed) before each run.
void MediaAnalysisColdFlac(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.has_flac()) {
    state.SkipWithError("ffmpeg is not installed: no FLAC to analyse");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    f.forget_row();
    state.ResumeTiming();
    Answer a = f.analysis();
    must(a.ok && a.text != "null", "the FLAC analyses");
  }
  state.counters["max_rss_MiB"] = max_rss_mib();
  state.counters["audio_s_per_s"] = benchmark::Counter(180.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(MediaAnalysisColdFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

// analyse_audio alone on the same file, for the command's own share.
void MediaAnalyseAudioFlac(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.has_flac()) {
    state.SkipWithError("ffmpeg is not installed: no FLAC to analyse");
    return;
  }
  for (auto _ : state) {
    auto analysis = ingest::analyse_audio(f.flac());
    must(analysis.has_value(), "the FLAC analyses");
    benchmark::DoNotOptimize(analysis);
  }
  state.counters["max_rss_MiB"] = max_rss_mib();
  state.counters["audio_s_per_s"] = benchmark::Counter(180.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(MediaAnalyseAudioFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

}  // namespace
}  // namespace kestrabel::core
