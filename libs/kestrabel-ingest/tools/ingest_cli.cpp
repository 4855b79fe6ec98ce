// kestrabel-ingest-cli: a developer tool over the ingest library. Each
// command prints one JSON object on standard output; a failure prints its
// sentence on standard error and exits with 1.

#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/ingest/chunks.hpp"
#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/hashes.hpp"
#include "kestrabel/ingest/json_forms.hpp"
#include "kestrabel/ingest/survey.hpp"

namespace {

using namespace kestrabel;
using namespace kestrabel::ingest;

constexpr const char* kUsage =
    "usage: kestrabel-ingest-cli COMMAND ARGS\n"
    "  read FILE                     the document's text, regions and note\n"
    "  scan DIR [--flat] [--checksums]\n"
    "                                scan records, skipped files with reasons, hidden count\n"
    "  chunk FILE                    content-defined pieces and the whole-file hash\n"
    "  fingerprint FILE              the file's fingerprint\n"
    "  hash FILE                     the file's content hash\n"
    "  survey DIR [--flat] [--hash-all] [--workers N]\n"
    "                                the folder's manifest; --hash-all hashes every entry\n";

int fail_with(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

void print(json::Writer& w) { std::cout << w.text() << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string_view command = args[0];
  const std::filesystem::path target{std::string(args[1])};
  auto flag = [&](std::string_view name) {
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == name) return true;
    }
    return false;
  };
  json::Writer w;
  if (command == "read") {
    write_document_text(w, read_document(target));
  } else if (command == "scan") {
    ScanOptions options;
    options.recursive = !flag("--flat");
    options.checksums = flag("--checksums");
    auto outcome = scan_folder(target, options);
    if (!outcome) return fail_with(outcome.error().text());
    write_scan_outcome(w, *outcome);
  } else if (command == "chunk") {
    auto chunked = chunk_file(target);
    if (!chunked) return fail_with(chunked.error().text);
    write_chunked(w, *chunked);
  } else if (command == "fingerprint") {
    auto fp = file_fingerprint(target);
    if (!fp) return fail_with(fp.error().text);
    w.begin_object();
    w.key("fingerprint");
    w.string(*fp);
    w.end_object();
  } else if (command == "hash") {
    auto file = open_ordinary_file(target);
    if (!file) return fail_with(file.error().text);
    auto sum = file_sha256(*file);
    if (!sum) return fail_with(sum.error().text);
    w.begin_object();
    w.key("hash");
    w.string(*sum);
    w.end_object();
  } else if (command == "survey") {
    auto manifest = survey_folder(target, Instance{"cli", "cli"}, !flag("--flat"));
    if (flag("--hash-all")) {
      std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
      for (std::size_t i = 2; i + 1 < args.size(); ++i) {
        if (args[i] == "--workers") workers = std::stoul(std::string(args[i + 1]));
      }
      std::set<std::uint64_t> sizes;
      for (const auto& e : manifest.entries) sizes.insert(e.size);
      manifest = hash_entries_of_sizes(manifest, sizes, workers);
    }
    write_manifest(w, manifest);
  } else {
    std::cerr << kUsage;
    return 2;
  }
  print(w);
  return 0;
}
