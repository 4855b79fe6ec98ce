// kestrabel-ingest-cli: a developer tool over the ingest library. Each
// command prints one JSON object on standard output; a failure prints its
// sentence on standard error and exits with 1.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/ingest/audio/audio_analysis.hpp"
#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/files/chunks.hpp"
#include "kestrabel/ingest/files/hashes.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/json_forms.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/pictures/pictures.hpp"
#include "kestrabel/ingest/sheets/biff.hpp"
#include "kestrabel/ingest/survey.hpp"

namespace {

using namespace kestrabel;
using namespace kestrabel::ingest;

// Goes to standard output when asked for, and to standard error with exit code 2 when the
// arguments are wrong.
constexpr const char* kUsage =
    "usage: kestrabel-ingest-cli COMMAND ARGS\n"
    "  read FILE                     the document's (text, PDF, picture, workbook...) text, regions,\n"
    "                                tables and note\n"
    "  recognise FILE [--page N]     the picture's recognised text and regions (page 1 by default)\n"
    "  analyse FILE                  the audio file's envelope, gated level and peak level\n"
    "  scan DIR [--flat] [--checksums]\n"
    "                                scan records, skipped files with reasons, hidden count\n"
    "  chunk FILE                    content-defined pieces and the whole-file hash\n"
    "  fingerprint FILE              the file's fingerprint\n"
    "  hash FILE                     the file's content hash\n"
    "  survey DIR [--flat] [--hash-all] [--workers N]\n"
    "                                the folder's manifest; --hash-all hashes every entry\n"
    "  xls-survey FILE               the old-style workbook's survey: nothing, a refusal or its sheets\n";

// Returns the exit code so that a command can report and leave in one statement.
int fail_with(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

void print(json::Writer& w) { std::cout << w.text() << "\n"; }

}  // namespace

// Each command fills the shared writer and falls through to the single print at the end. Failures
// return earlier, so they leave no partial JSON on standard output.
int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // Every command needs a target, so a command word alone also gets the usage text.
  if (args.size() < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string_view command = args[0];
  const std::filesystem::path target{std::string(args[1])};
  // The search starts after the command and the target, so a folder named like a flag is not taken
  // for one.
  auto flag = [&](std::string_view name) {
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == name) return true;
    }
    return false;
  };
  // The first match wins. A name that is the last word has no value and counts as not given, so a
  // trailing --page leaves page 1.
  auto option = [&](std::string_view name) -> std::optional<std::string_view> {
    for (std::size_t i = 2; i + 1 < args.size(); ++i) {
      if (args[i] == name) return args[i + 1];
    }
    return std::nullopt;
  };
  json::Writer w;
  if (command == "read") {
    write_document_text(w, read_document(target));
  } else if (command == "recognise") {
    std::uint64_t page = 1;
    if (auto text = option("--page")) {
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), page);
      // Parsing stops at the first character that is no digit, so "3x" yields 3 without an error;
      // comparing the end pointer is what refuses it.
      if (ec != std::errc() || end != text->data() + text->size()) {
        std::cerr << kUsage;
        return 2;
      }
    }
    auto bytes = read_picture_bytes(target);
    if (!bytes) return fail_with(bytes.error());
    const Recogniser& recogniser = shared_recogniser();
    // The engine is dereferenced below, so this check must come first.
    if (!recogniser.ok()) return fail_with(recogniser.failure);
    auto recognised = recognise_picture(*recogniser.engine, *bytes, page);
    if (recognised) {
      write_recognised_text(w, *recognised);
    } else {
      // No result is not a failure here: the output is null and the exit code 0.
      w.null();
    }
  } else if (command == "analyse") {
    auto analysis = analyse_audio(target);
    if (analysis) {
      write_audio_analysis(w, *analysis);
    } else {
      w.null();
    }
  } else if (command == "scan") {
    ScanOptions options;
    // Subfolders are included unless --flat is given, hence the negation.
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
  } else if (command == "xls-survey") {
    auto file = open_ordinary_file(target);
    if (!file) return fail_with(file.error().text);
    // The size is read before the call below, which moves the file away.
    auto facts = file->facts();
    if (!facts) return fail_with(facts.error().text);
    // This form is already finished text, so it bypasses the writer; returning here keeps the
    // unused writer from being printed as well.
    std::cout << survey_outcome_json(read_biff_workbook(std::move(*file), facts->size, SurveyBudget{})) << "\n";
    return 0;
  } else if (command == "survey") {
    auto manifest = survey_folder(target, Instance{"cli", "cli"}, !flag("--flat"));
    if (flag("--hash-all")) {
      // hardware_concurrency may return 0 when the count is unknown, so at least one worker is
      // used.
      std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
      if (auto text = option("--workers")) workers = std::stoul(std::string(*text));
      // Hashing selects entries by size, so collecting the size of each entry selects them all.
      // Entries of 10, 10 and 25 bytes give the set 10 and 25, which covers the three.
      std::set<std::uint64_t> sizes;
      for (const auto& e : manifest.entries) sizes.insert(e.size);
      // The returned manifest replaces the first one, so the output below carries the hashes.
      manifest = hash_entries_of_sizes(manifest, sizes, workers);
    }
    write_manifest(w, manifest);
  } else {
    // An unknown command is noticed only here, after the argument count has passed.
    std::cerr << kUsage;
    return 2;
  }
  print(w);
  return 0;
}
