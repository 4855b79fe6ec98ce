// kestrabel-import-bench [WORK_DIR]: one run of the import paths, each phase
// timed apart, with the process's peak memory, beside sqlite3's own CSV
// import of the same rows into a bare table.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kestrabel/core/decision_list.hpp"
#include "kestrabel/core/decision_view.hpp"
#include "kestrabel/core/import/folder_import.hpp"
#include "kestrabel/core/import/record_import.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/store/open.hpp"

namespace fs = std::filesystem;
using namespace kestrabel;
using namespace kestrabel::core;
using namespace kestrabel::core::importing;

namespace {

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void line(const char* what, double seconds) { std::printf("%-52s %9.3f s  peak %7ld KiB\n", what, seconds, peak_kib()); }

// Runs a shell command under /usr/bin/time and prints its time and peak.
void anchor(const char* what, const std::string& command) {
  std::string full = "/usr/bin/time -f '%e %M' sh -c '" + command + "' 2>&1 >/dev/null | tail -1";
  FILE* p = popen(full.c_str(), "r");
  double secs = 0;
  long kib = 0;
  if (p != nullptr && std::fscanf(p, "%lf %ld", &secs, &kib) == 2) {
    std::printf("%-52s %9.3f s  peak %7ld KiB\n", what, secs, kib);
  } else {
    std::printf("%-52s (could not run)\n", what);
  }
  if (p != nullptr) pclose(p);
}

void folder_phases(WorkspaceState& workspace, const std::string& decision, const fs::path& folder, const char* round) {
  ImportEnv env{[](const fs::path& p) { return ingest::read_document(p); }, std::nullopt};
  ingest::ScanOutcome scan;
  line((std::string(round) + ": scan").c_str(), seconds_of([&] {
         scan = ingest::scan_folder(folder, ingest::ScanOptions{2147483648, true, false}).value();
       }));
  line((std::string(round) + ": reading (each file's text, alone)").c_str(), seconds_of([&] {
         for (const auto& r : scan.records) read_candidate_documents(r, {}, env.read_document);
       }));
  line((std::string(round) + ": carrying out (reading + recording)").c_str(), seconds_of([&] {
         auto held = workspace.lock();
         auto report = carry_out_import(held.value().store(), decision, scan, ImportAs::FLAT_CANDIDATES, {}, env);
         if (!report) std::printf("  failed: %s\n", report.error().c_str());
       }));
  line((std::string(round) + ": view").c_str(), seconds_of([&] { (void)build_decision_view(workspace, decision, std::nullopt); }));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kestrabel-import-bench";
  fs::remove_all(work);
  fs::create_directories(work / "texts");
  for (int i = 0; i < 10000; ++i) {
    std::ofstream(work / "texts" / ("note-" + std::to_string(i) + ".txt"))
        << "Note " << i << " about a desk.\n\nIt is made of oak and costs " << i << " euros.\n";
  }
  {
    std::ofstream rows(work / "rows.csv");
    std::ofstream few(work / "few.csv");
    rows << "name,price,colour\n";
    few << "name,price,colour\n";
    for (int i = 0; i < 100000; ++i) {
      std::string row = "Desk " + std::to_string(i) + "," + std::to_string(100 + i % 900) + " EUR,oak\n";
      rows << row;
      if (i < 10000) few << row;
    }
    std::ofstream texts(work / "texts.csv");
    texts << "name,text\n";
    for (int i = 0; i < 10000; ++i) {
      texts << "note-" << i << ",\"Note " << i << " about a desk.\n\nIt is made of oak and costs " << i << " euros.\n\"\n";
    }
  }

  auto opened = store::open_workspace((work / "workspace.kesta").string());
  if (!opened) {
    std::fprintf(stderr, "cannot open the workspace: %s\n", opened.error().display().c_str());
    return 1;
  }
  WorkspaceState workspace(std::move(opened).value());
  std::string decision = create_decision(workspace, "Bench").value().id;
  std::printf("ingest_folder, 10,000 small .txt files\n");
  folder_phases(workspace, decision, work / "texts", "first import");
  folder_phases(workspace, decision, work / "texts", "again, nothing changed");

  std::printf("\nrecord files\n");
  line("CSV reader, 100,000 rows (refused at the record cap)", seconds_of([&] {
         auto read = read_structured_file(work / "rows.csv");
         if (read) std::printf("  unexpectedly read\n");
       }));
  std::string records_decision = create_decision(workspace, "Records").value().id;
  line("import_structured_file, 10,000 rows", seconds_of([&] {
         ImportEnv env{[](const fs::path& p) { return ingest::read_document(p); }, std::nullopt};
         auto done = import_structured_work(workspace, records_decision, work / "few.csv", "name", false, false, env);
         if (!done) std::printf("  failed: %s\n", done.error().c_str());
       }));

  std::printf("\nanchors\n");
  std::string db = (work / "bench.db").string();
  anchor("sqlite3 .import --csv, 10,000 rows", "rm -f " + db + "; sqlite3 " + db + " \".import --csv " +
                                                     (work / "few.csv").string() + " t\"");
  anchor("sqlite3 .import --csv, 100,000 rows", "rm -f " + db + "; sqlite3 " + db + " \".import --csv " +
                                                      (work / "rows.csv").string() + " t\"");
  anchor("sqlite3 .import --csv, the 10,000 texts as one CSV", "rm -f " + db + "; sqlite3 " + db +
                                                                   " \".import --csv " + (work / "texts.csv").string() +
                                                                   " t\"");
  fs::remove_all(work);
  return 0;
}
