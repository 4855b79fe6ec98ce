// Throughput of reading documents, scanning with checksums, hashing on
// worker threads and chunking, over fixtures made once under
// $KESTRABEL_BENCH_DIR (default: the system's temporary folder).
// Compare with `cat` and `sha256sum` over the same files (bench/io_floor.sh).

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <zip.h>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/files/chunks.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/survey.hpp"

namespace {

using namespace kestrabel::ingest;
namespace fs = std::filesystem;

fs::path bench_root() {
  const char* dir = std::getenv("KESTRABEL_BENCH_DIR");
  return fs::path(dir != nullptr ? dir : fs::temp_directory_path().string()) / "kestrabel-ingest-bench";
}

// Makes at least the asked number of bytes, running over by at most the last word and its
// separator. The same generator state gives the same text.
std::string words(std::mt19937& gen, std::size_t bytes) {
  static const char* kWords[] = {"harbour", "hotel", "price", "room", "view", "night", "breakfast",
                                 "caf\xC3\xA9", "old", "port", "with", "and", "the", "euros"};
  std::string out;
  while (out.size() < bytes) {
    out += kWords[gen() % 14];
    // About one word in twelve ends a paragraph; write_docx cuts the text at these blank lines.
    out += (gen() % 12 == 0) ? ".\n\n" : " ";
  }
  return out;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes an archive with the single member word/document.xml, one w:p element for each piece
// between blank lines. The text goes in unescaped, which holds because words() yields no markup
// characters.
void write_docx(const fs::path& p, const std::string& text) {
  std::string xml = "<w:document xmlns:w=\"w\"><w:body>";
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    xml += "<w:p><w:r><w:t>" + text.substr(at, end - at) + "</w:t></w:r></w:p>";
    // Steps over both line feeds. After the last piece this lands past the end of the text, which
    // ends the loop.
    at = end + 2;
  }
  xml += "</w:body></w:document>";
  int error = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // The final 0 leaves xml owned by this function. libzip reads it only in zip_close, so it must
  // stay alive and unchanged until then.
  zip_source_t* s = zip_source_buffer(z, xml.data(), xml.size(), 0);
  zip_file_add(z, "word/document.xml", s, 0);
  zip_close(z);
}

// 50 MB of text, HTML, RTF and DOCX documents.
const fs::path& documents() {
  // The static's initialiser runs once per process, and later runs find the marker and reuse the
  // folder. Changing what is generated therefore needs the old folder deleted first.
  static const fs::path dir = [] {
    auto d = bench_root() / "documents";
    if (fs::exists(d / "done")) return d;
    std::mt19937 gen(1);
    for (int i = 0; i < 50; ++i) {
      std::string text = words(gen, 1000000);
      std::string name = "doc";
      name += std::to_string(i);
      // Of the 50 documents, 13 each are text and HTML, and 12 each are RTF and DOCX.
      switch (i % 4) {
        case 0: write_file(d / (name + ".txt"), text); break;
        case 1: write_file(d / (name + ".html"), "<html><body><p>" + text + "</p></body></html>"); break;
        case 2: write_file(d / (name + ".rtf"), "{\\rtf1\\ansi " + text + "\\par}"); break;
        default: write_docx(d / (name + ".docx"), text); break;
      }
    }
    // Written last, so a run broken off halfway leaves no marker and the next one writes the
    // documents again.
    write_file(d / "done", "");
    return d;
  }();
  return dir;
}

// 1 GiB in 256 files of 4 MiB across 16 folders.
const fs::path& tree() {
  static const fs::path dir = [] {
    auto d = bench_root() / "tree";
    if (fs::exists(d / ".done")) return d;
    // The fixed seed makes the same tree on each machine of like byte order. The generator runs on
    // from file to file, so the files share a size but not their content.
    std::mt19937_64 gen(2);
    std::string block(4 << 20, '\0');
    for (int i = 0; i < 256; ++i) {
      for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
        std::uint64_t v = gen();
        std::memcpy(block.data() + k, &v, 8);
      }
      // The remainder spreads the files evenly, 16 to a folder: number 19 becomes f3/file19.bin.
      write_file(d / (std::string("f") + std::to_string(i % 16)) / (std::string("file") + std::to_string(i) + ".bin"), block);
    }
    write_file(d / ".done", "");
    return d;
  }();
  return dir;
}

// Marker files are counted too, but they are empty and add nothing.
std::uint64_t bytes_under(const fs::path& d) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(d)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// The file list and the byte total are made before the timed loop, so only reading is measured.
// The total is the size on disk, so a DOCX counts with its compressed size, not that of its text.
void BM_ReadDocuments(benchmark::State& state) {
  const auto& d = documents();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(d)) {
    if (e.path().filename() != "done") files.push_back(e.path());
  }
  std::uint64_t bytes = bytes_under(d);
  for (auto _ : state) {
    std::size_t chars = 0;
    for (const auto& f : files) chars += read_document(f).text.size();
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ReadDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanWithChecksums(benchmark::State& state) {
  const auto& d = tree();
  std::uint64_t bytes = bytes_under(d);
  ScanOptions options;
  options.checksums = true;
  for (auto _ : state) {
    auto outcome = scan_folder(d, options);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
// Wall time is used because CPU time of the main thread would miss work done on other threads. Two
// fixed iterations bound a run over 1 GiB.
BENCHMARK(BM_ScanWithChecksums)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_SurveyAndHash(benchmark::State& state) {
  const auto& d = tree();
  std::uint64_t bytes = bytes_under(d);
  for (auto _ : state) {
    auto manifest = survey_folder(d, Instance{"bench", "bench"}, true);
    std::set<std::uint64_t> sizes;
    // Gathers each size found in the manifest, so the choice by size passed on below leaves no
    // entry's size out. The survey and this step are inside the timed loop.
    for (const auto& e : manifest.entries) sizes.insert(e.size);
    auto hashed = hash_entries_of_sizes(manifest, sizes, static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(hashed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
// Each Arg reaches the benchmark as state.range(0), giving separate results for 1, 4 and 8.
BENCHMARK(BM_SurveyAndHash)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ChunkTree(benchmark::State& state) {
  const auto& d = tree();
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(d)) {
    // The marker is left out so that only the 256 generated files are chunked.
    if (e.is_regular_file() && e.path().filename() != ".done") files.push_back(e.path());
  }
  std::uint64_t bytes = bytes_under(d);
  for (auto _ : state) {
    std::size_t pieces = 0;
    for (const auto& f : files) pieces += chunk_file(f)->pieces.size();
    // Keeps the optimiser from dropping the count, and with it the work behind it, as unused.
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ChunkTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
