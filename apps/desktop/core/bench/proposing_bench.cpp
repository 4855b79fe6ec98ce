// Proposing then keeping over a folder of 1,000 Markdown documents, two
// subheadings each: the time per document, and the heap the held reading
// keeps between the two calls; beside it, reading the same files whole (as
// `cat` would). Not a test; never run by ctest.
//
//   build-propose/apps/desktop/core/kestrabel-core-bench --benchmark_filter=Proposing

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bench_workspace.hpp"
#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/invoke_session.hpp"
#include "kestrabel/core/proposing/proposing.hpp"

namespace kestrabel::core {
namespace {

namespace fs = std::filesystem;
using namespace bench;

// Writes a folder of small documents and times two ways of going through it: a propose request
// followed by a keep request through the dispatcher, and a plain read of every file. The keep
// request names the reading that the propose answer returned, so the two must run in that order on
// the same dispatcher. Both benchmarks report time per document over the same texts, so their
// figures can be set side by side.
constexpr int kDocuments = 1000;

// Numbering from 10000 gives all the names the same length, doc-10000.md to doc-10999.md.
fs::path write_documents(const fs::path& root) {
  fs::path files = root / "files";
  fs::create_directories(files);
  for (int i = 0; i < kDocuments; ++i) {
    std::ofstream(files / ("doc-" + std::to_string(10000 + i) + ".md"))
        << "# Guide " << i << "\n\nAn introduction with enough words to be read as a document here.\n\n"
        << "## Alpha " << i << "\n\nAlpha has a pool, a garden and rooms facing the sea.\n\n## Beta " << i
        << "\n\nBeta is near the station and the old market.\n";
  }
  return files;
}

// Returns the text as a quoted and escaped JSON string, so a path or an id can be spliced into a
// request as it is.
std::string json_text(const std::string& text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_ProposingThenKeeping(benchmark::State& state) {
  fs::path root = bench_folder("propose");
  fs::path files = write_documents(root);
  std::string keep = "[";
  for (int d = 0; d < kDocuments; ++d) {
    // Two ids per document, one for each subheading: document 0 adds "0:0","0:1" and document 1
    // adds ,"1:0","1:1". The list ends with 2,000 ids.
    keep += (d ? ",\"" : "\"") + std::to_string(d) + ":0\",\"" + std::to_string(d) + ":1\"";
  }
  keep += "]";
  std::size_t held = 0;
  int round = 0;
  for (auto _ : state) {
    // Opening the workspace and creating the decision stay outside the timing. Each round gets a
    // file of its own, so nothing kept in one round is present in the next.
    state.PauseTiming();
    fs::path file = root / ("workspace-" + std::to_string(round++) + ".kesta");
    auto opened = store::open_workspace(file.string());
    must(opened.ok(), "open");
    WorkspaceState workspace(std::move(opened).value());
    RecordingEvents events;
    Dispatcher dispatcher(AppStates{&workspace, nullptr, &events, root});
    proposing::PendingState pending;
    dispatcher.states().manage(pending);
    add_decision_commands(dispatcher);
    Answer created = run_request(dispatcher, R"({"command":"create_decision","args":{"name":"B"}})");
    std::string decision = json::parse(created.text).value().find("id")->as_string();
    state.ResumeTiming();

    std::size_t before = heap_in_use();
    Answer proposal = run_request(dispatcher, R"({"command":"propose_candidates","args":{"decision":")" + decision +
                                                  R"(","path":)" + json_text(files.string()) +
                                                  R"(,"listed":[],"relatedFiles":false,"ocrImages":false}})");
    must(proposal.ok, "propose");
    // Taking the smaller value keeps the unsigned subtraction from wrapping: with 10 before and 8
    // now, it gives 8 - 8 = 0.
    held = heap_in_use() - std::min(before, heap_in_use());
    std::string reading = json::parse(proposal.text).value().find("reading")->as_string();
    std::string request = R"({"command":"keep_candidates","args":{"reading":)" + json_text(reading) + R"(,"keep":)" +
                          keep + R"(,"add":[]}})";
    must(run_request(dispatcher, request).ok, "keep");
  }
  // The rate is documents per second, and inverting it gives seconds per document: 3 rounds of
  // 1,000 documents in 6 s come out as 0.002.
  state.counters["per_document"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDocuments,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["held_bytes"] = static_cast<double>(held);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_ProposingThenKeeping)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProposingBaselineCat(benchmark::State& state) {
  fs::path root = bench_folder("propose-cat");
  fs::path files = write_documents(root);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(files)) {
      std::ifstream in(entry.path(), std::ios::binary);
      // The stream-buffer iterators copy every byte, whitespace included. The extra parentheses
      // keep the line from being parsed as a function declaration.
      std::string text((std::istreambuf_iterator<char>(in)), {});
      bytes += text.size();
    }
  }
  // Using the total keeps the compiler from dropping the reads' result as unused.
  benchmark::DoNotOptimize(bytes);
  state.counters["per_document"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDocuments,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_ProposingBaselineCat)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrabel::core
