// kestrabel-import-bench: the import paths as the window runs them, each
// figure beside its floor measured in the same run.
//
//   kestrabel-import-bench [--runs N] [--files N] [WORK_DIR]
//       N runs (3) of each import in a fresh process and workspace; medians
//       of the wall times, the peak memory and the peak above the process's
//       idle memory (open workspace, decision made, nothing imported).
//   kestrabel-import-bench --dump OUT_DIR [WORK_DIR]
//       ids, clock and file times made deterministic; every workspace row
//       (sqlite3 .dump) and every view and report written to OUT_DIR, so
//       that two builds can be compared byte for byte.
//   kestrabel-import-bench --one WHAT WORK_DIR
//       one measured import in this process (what the runs above start).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrabel/core/decision_list.hpp"
#include "kestrabel/core/decision_view.hpp"
#include "kestrabel/core/import/folder_import.hpp"
#include "kestrabel/core/import/record_import.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/random.hpp"
#include "kestrabel/store/open.hpp"

namespace fs = std::filesystem;
using namespace kestrabel;
using namespace kestrabel::core;
using namespace kestrabel::core::importing;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A /proc/self/status figure in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    // The colon check keeps a field that merely begins with the wanted name from matching. atol
    // skips the padding before the number and stops at the unit after it.
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  // Without the file or the field the figure is 0, not an error.
  return 0;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Inside single quotes the shell takes everything literally but the quote itself, so a quote
      // closes the string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// ---- fixtures ---------------------------------------------------------------

std::string note_text(int i) {
  // Two paragraphs split by a blank line, with the number in both, so no two notes have the same
  // text or share a paragraph.
  return "Note " + std::to_string(i) + " about a desk.\n\nIt is made of oak and costs " + std::to_string(i) +
         " euros.\n";
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the bytes are handed to the
  // system before the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The folder of small text files, the CSV of rows, and both as the one CSV
// the floor imports.
void make_fixtures(const fs::path& work, int files) {
  // Made here and not left to write_file, because the CSV streams below need the work folder to
  // exist even when there are no notes.
  fs::create_directories(work / "texts");
  for (int i = 0; i < files; ++i) write_file(work / "texts" / ("note-" + std::to_string(i) + ".txt"), note_text(i));
  std::ofstream rows(work / "rows.csv");
  std::ofstream few(work / "few.csv");
  rows << "name,price,colour\n";
  few << "name,price,colour\n";
  // The row count is fixed whatever --files says, since the refused read needs a file this long.
  // Prices run from 100 to 999 and start again: row 899 costs 999 EUR, row 900 costs 100 EUR.
  for (int i = 0; i < 100000; ++i) {
    std::string row = "Desk " + std::to_string(i) + "," + std::to_string(100 + i % 900) + " EUR,oak\n";
    rows << row;
    // few.csv is the start of rows.csv, cut after the first files rows.
    if (i < files) few << row;
  }
  std::ofstream texts(work / "texts.csv");
  texts << "name,text\n";
  // The text field is quoted because a note contains line breaks. The notes hold no double quotes,
  // so nothing inside needs doubling.
  for (int i = 0; i < files; ++i) texts << "note-" << i << ",\"" << note_text(i) << "\"\n";
}

ImportEnv plain_env() { return ImportEnv{[](const fs::path& p) { return ingest::read_document(p); }, std::nullopt}; }

// ---- one measured import, in its own process -------------------------------

struct Opened {
  std::unique_ptr<WorkspaceState> workspace;
  std::string decision;
};

Opened open_fresh(const fs::path& file, const char* name) {
  // The side files go with the database: a write-ahead log left by an earlier run belongs to the
  // old file and must not meet a new one of the same name. Removing a file that is not there is no
  // error.
  fs::remove(file);
  fs::remove(fs::path(file.string() + "-wal"));
  fs::remove(fs::path(file.string() + "-shm"));
  auto opened = store::open_workspace(file.string());
  if (!opened) {
    std::fprintf(stderr, "cannot open the workspace: %s\n", opened.error().display().c_str());
    std::exit(1);
  }
  // The state lives on the heap so that Opened can be returned and moved while the workspace stays
  // at one address.
  auto workspace = std::make_unique<WorkspaceState>(std::move(opened).value());
  std::string decision = create_decision(*workspace, name).value().id;
  return Opened{std::move(workspace), std::move(decision)};
}

std::string view_of(WorkspaceState& workspace, const std::string& decision) {
  auto view = build_decision_view(workspace, decision, std::nullopt);
  // No figure or dump is worth having without its view, so a failure ends the process, and the
  // parent run sees it in the exit status.
  if (!view) {
    std::fprintf(stderr, "no view: %s\n", view.error().c_str());
    std::exit(1);
  }
  return decision_view_json(std::move(view).value());
}

// Prints "name seconds import_seconds view_seconds checkpoint_seconds"
// lines, then "idle" and "peak" in KiB.
int run_one(const std::string& what, const fs::path& work) {
  Opened o = open_fresh(work / ("one-" + what + ".kesta"), "Bench");
  // Read after the workspace is open and the decision made but before any import, so that
  // subtracting it leaves what the import itself added.
  long idle = status_kib("VmRSS");
  ImportEnv env = plain_env();
  long imported_peak = 0;  // after the first import, before its view
  // As the window's dispatcher does: the log's checkpoint that the import's
  // commit makes due runs after the answer, and is timed apart.
  auto timed = [&](const char* name, const std::function<bool()>& import) {
    auto start = Clock::now();
    // Deferral covers the import alone and is lifted before the view is built. The checkpoint then
    // runs at the explicit call below, where it has its own timer.
    o.workspace->defer_checkpoints(true);
    bool done = import();
    o.workspace->defer_checkpoints(false);
    // The import has already printed its error to stderr; the exit status tells the parent to
    // stop.
    if (!done) std::exit(1);
    double imported = seconds_since(start);
    // VmHWM only ever rises, so it has to be read before the view is built. A second import in the
    // same process leaves the figure alone, as by then the mark includes the first view.
    if (imported_peak == 0) imported_peak = status_kib("VmHWM");
    auto viewed_from = Clock::now();
    std::string view = view_of(*o.workspace, o.decision);
    double viewed = seconds_since(viewed_from);
    auto checkpoint_from = Clock::now();
    // The lock is declared in the if, so it is held through the checkpoint and released when the
    // statement ends. Failing to get it or to checkpoint ends the run.
    if (auto held = o.workspace->lock(); !held || !held.value().store().checkpoint_if_due()) std::exit(1);
    double checkpointed = seconds_since(checkpoint_from);
    // The total is import plus view, the wait for the answer; the checkpoint stands only in the
    // last column.
    std::printf("%s %.6f %.6f %.6f %.6f\n", name, imported + viewed, imported, viewed, checkpointed);
  };
  // Used twice below on the same decision and folder: the first call records the files, the second
  // finds them unchanged.
  auto folder = [&] {
    auto done = ingest_folder_work(*o.workspace, o.decision, work / "texts", ImportAs::FLAT_CANDIDATES, false, env);
    if (!done) std::fprintf(stderr, "failed: %s\n", done.error().c_str());
    return done.ok();
  };
  if (what == "csv") {
    timed("csv", [&] {
      auto done = import_structured_work(*o.workspace, o.decision, work / "few.csv", "name", false, false, env);
      if (!done) std::fprintf(stderr, "failed: %s\n", done.error().c_str());
      return done.ok();
    });
  } else if (what == "csv-refused") {
    auto start = Clock::now();
    // Calls the reader directly and not through timed, since a refused file gives nothing to
    // import or view. The zeros printed below fill the columns the parent expects after each name.
    auto read = read_structured_file(work / "rows.csv");
    if (read) std::fprintf(stderr, "unexpectedly read\n");
    std::printf("csv-refused %.6f 0 0 0\n", seconds_since(start));
  } else if (what == "folder") {
    timed("folder-first", folder);
    timed("folder-again", folder);
    // The scan alone, as warm as the imports found the folder.
    auto start = Clock::now();
    // Takes its options from folder_scan_options and runs last, after two imports have gone
    // through the same folder.
    auto scanned = ingest::scan_folder(work / "texts", folder_scan_options());
    if (!scanned) std::exit(1);
    std::printf("folder-scan %.6f 0 0 0\n", seconds_since(start));
  } else {
    std::fprintf(stderr, "no such measurement: %s\n", what.c_str());
    return 2;
  }
  // import-peak stays 0 for csv-refused, which never goes through timed. The parent knows these
  // three names and reads one number after each, not four.
  std::printf("idle %ld\npeak %ld\nimport-peak %ld\n", idle, status_kib("VmHWM"), imported_peak);
  return 0;
}

// ---- the runs ---------------------------------------------------------------

struct Child {
  std::string out;
  double seconds = 0;
  long peak_kib = 0;
  // Stays false until the child has been reaped with exit status 0, so a failed pipe or fork also
  // comes back as a failed run.
  bool ok = false;
};

// Runs argv, its standard output kept, timed and its peak memory (the
// largest of it and its descendants) taken from wait4.
Child run_child(const std::vector<std::string>& argv) {
  Child child;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return child;
  // Started before the fork, so the time includes starting the program as well as running it.
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // execvp wants an array of char pointers ending in null. The pointers borrow from argv, which
    // lives until the exec replaces the process.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  // Drain the pipe before waiting: a child that fills it would block on its write and never exit.
  // The end is seen only once every write end is closed, which is why the parent closes its own
  // copy first.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    child.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  // After a failed fork pid is -1, which wait4 would take to mean any child, so it is checked
  // first.
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    child.seconds = seconds_since(start);
    child.peak_kib = usage.ru_maxrss;
    // A child killed by a signal is not ok, nor is one whose exec failed and which left with 127.
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return child;
}

Child run_shell(const std::string& command) { return run_child({"/bin/sh", "-c", command}); }

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 4, 10 gives
// 3. No values give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Every figure of every run: name -> values.
using Figures = std::map<std::string, std::vector<double>>;

std::string runs_text(const std::vector<double>& v) {
  std::string out;
  for (double x : v) {
    char b[32];
    // The separator goes before each value but the first: 0.120 0.131 0.118, in the order the runs
    // were made.
    std::snprintf(b, sizeof b, "%s%.3f", out.empty() ? "" : " ", x);
    out += b;
  }
  return out;
}

void figure(const char* what, const std::vector<double>& runs) {
  std::printf("  %-46s %8.3f s   (%s)\n", what, median(runs), runs_text(runs).c_str());
}

void beside(const char* what, const std::vector<double>& runs, const std::vector<double>& floor) {
  double m = median(runs);
  double f = median(floor);
  // A run of 0.6 s beside a floor of 0.2 s prints 3.0x. A floor of zero prints 0.0x and avoids the
  // division.
  std::printf("  %-46s %8.3f s   (%s)   %6.1fx the floor\n", what, m, runs_text(runs).c_str(), f > 0 ? m / f : 0.0);
}

void memory(const char* what, const std::vector<double>& peak, const std::vector<double>& idle) {
  std::vector<double> above;
  // Each peak is paired with the idle figure of the same process before the median is taken. Peaks
  // 100, 120, 110 with idles 20, 50, 10 give 80, 70, 100 and so 80, where the difference of the
  // medians would be 90.
  for (std::size_t i = 0; i < peak.size() && i < idle.size(); ++i) above.push_back(peak[i] - idle[i]);
  std::printf("  %-46s peak %6.1f MiB, %6.1f MiB above the idle process (%.1f MiB)\n", what, median(peak) / 1024,
              median(above) / 1024, median(idle) / 1024);
}

// The peak of the import before its view was built, above the idle process.
void import_memory(const std::vector<double>& peak, const std::vector<double>& idle) {
  std::vector<double> above;
  // Paired run by run as in memory, so both figures rest on the same idle values.
  for (std::size_t i = 0; i < peak.size() && i < idle.size(); ++i) above.push_back(peak[i] - idle[i]);
  std::printf("  %-46s peak %6.1f MiB, %6.1f MiB above the idle process\n", "  of which the first import, before its view",
              median(peak) / 1024, median(above) / 1024);
}

int run_all(const fs::path& self, const fs::path& work, int runs, int files) {
  // Whatever WORK_DIR held is deleted here, and the folder goes again at the end, so it must be
  // one the bench may own.
  fs::remove_all(work);
  make_fixtures(work, files);
  std::string db = (work / "floor.db").string();
  auto sqlite_of = [&](const fs::path& csv) {
    // The database is removed first because sqlite3 takes the header line as column names only
    // when it creates the table; with t already there the header would go in as a row. The whole
    // dot-command is quoted as one shell argument.
    return "rm -f " + shell_quote(db) + " && sqlite3 " + shell_quote(db) + " " +
           shell_quote(".import --csv " + csv.string() + " t");
  };
  // Names are separated by null bytes, so spaces in a path do not split it. Reading every byte
  // once is the least a folder import can do.
  std::string find_cat = "find " + shell_quote((work / "texts").string()) + " -type f -print0 | xargs -0 cat >/dev/null";

  std::map<std::string, Figures> measured;  // by measurement
  Figures floors;
  // Each round makes every measurement and every floor once, so a slow spell of the machine falls
  // on both sides of a comparison.
  for (int r = 0; r < runs; ++r) {
    // The file cache is warm for everyone: each floor and import reads what
    // the one before read.
    for (const char* what : {"csv", "csv-refused", "folder"}) {
      // Starts this same program with --one, so each import has a new process, and its idle and
      // peak memory owe nothing to the one before.
      Child child = run_child({self.string(), "--one", what, work.string()});
      if (!child.ok) {
        std::fprintf(stderr, "the %s run failed\n%s", what, child.out.c_str());
        return 1;
      }
      Figures& f = measured[what];
      std::istringstream lines(child.out);
      std::string name;
      // A line is a name and then one number or four. "folder-first 0.5 0.4 0.1 0.02" adds 0.5 to
      // folder-first, 0.4 to folder-first:import, 0.1 to folder-first:view and 0.02 to
      // folder-first:checkpoint.
      while (lines >> name) {
        if (name == "idle" || name == "peak" || name == "import-peak") {
          double kib = 0;
          lines >> kib;
          f[name].push_back(kib);
          continue;
        }
        double total = 0, imported = 0, viewed = 0, checkpointed = 0;
        lines >> total >> imported >> viewed >> checkpointed;
        f[name].push_back(total);
        f[name + ":import"].push_back(imported);
        f[name + ":view"].push_back(viewed);
        f[name + ":checkpoint"].push_back(checkpointed);
      }
    }
    // Floors are timed from outside, from fork to exit, so they include starting the shell and
    // sqlite3.
    floors["sqlite csv"].push_back(run_shell(sqlite_of(work / "few.csv")).seconds);
    floors["sqlite rows"].push_back(run_shell(sqlite_of(work / "rows.csv")).seconds);
    floors["find cat"].push_back(run_shell(find_cat).seconds);
    // Reading the texts and then importing them as one CSV stands for the two halves of a folder
    // import, reading and recording.
    floors["find cat import"].push_back(run_shell(find_cat + " && " + sqlite_of(work / "texts.csv")).seconds);
  }

  std::string n = std::to_string(files);
  std::printf("%d runs each, medians (the runs in brackets)\n\n", runs);
  Figures& csv = measured["csv"];
  std::printf("import a CSV of %s rows, view included\n", n.c_str());
  beside("import_structured_file + view", csv["csv"], floors["sqlite csv"]);
  figure("  of which the import", csv["csv:import"]);
  figure("  of which the view", csv["csv:view"]);
  figure("after the answer: the log's checkpoint", csv["csv:checkpoint"]);
  figure(("floor: sqlite3 .import --csv, " + n + " rows").c_str(), floors["sqlite csv"]);
  memory("memory", csv["peak"], csv["idle"]);
  import_memory(csv["import-peak"], csv["idle"]);

  Figures& refused = measured["csv-refused"];
  std::printf("\nread a CSV of 100,000 rows (refused at the record cap)\n");
  beside("read_structured_file", refused["csv-refused"], floors["sqlite rows"]);
  figure("floor: sqlite3 .import --csv, 100,000 rows", floors["sqlite rows"]);

  Figures& folder = measured["folder"];
  std::printf("\nimport a folder of %s text files, view included\n", n.c_str());
  beside("first time: ingest_folder + view", folder["folder-first"], floors["find cat import"]);
  figure("  of which scan, read and record", folder["folder-first:import"]);
  figure("  of which the view", folder["folder-first:view"]);
  figure("after the answer: the log's checkpoint", folder["folder-first:checkpoint"]);
  // Set against the same floor as the first import, so the two ratios can be compared directly.
  beside("nothing changed: ingest_folder + view", folder["folder-again"], floors["find cat import"]);
  figure("  of which scan, compare (nothing recorded)", folder["folder-again:import"]);
  figure("  of which the view", folder["folder-again:view"]);
  figure("the scan alone (listing, checks, fingerprints)", folder["folder-scan"]);
  figure("floor: find, cat and sqlite3 .import of the texts", floors["find cat import"]);
  figure("  of which find and cat alone", floors["find cat"]);
  // The peak is read at the end of the process, so it covers both imports, their views and the
  // scan that follows.
  memory("memory (both imports)", folder["peak"], folder["idle"]);
  import_memory(folder["import-peak"], folder["idle"]);
  fs::remove_all(work);
  return 0;
}

// ---- the deterministic dump -------------------------------------------------

// Ids from a counter, so that two builds making the same ids in the same
// order write the same rows.
class CountingRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    // The ids of many candidates drawn at once (more bytes than any key) are
    // counted as drawn one at a time.
    const std::size_t each = out.size() >= kManyIds && out.size() % 16 == 0 ? 16 : out.size();
    // The block size divides the request exactly, so the last subspan ends at its end. An empty
    // request never enters the loop.
    for (std::size_t from = 0; from < out.size(); from += each) fill_one(out.subspan(from, each));
  }

 private:
  static constexpr std::size_t kManyIds = 1024;

  void fill_one(std::span<std::uint8_t> out) {
    for (auto& b : out) b = 0;
    std::uint64_t n = ++count_;
    // The counter is written big-endian into the last bytes with zeros before it, so draw 258 ends
    // in 01 02 and blocks of one length sort in the order drawn. A block under eight bytes keeps
    // only the low ones.
    for (std::size_t i = 0; i < 8 && i < out.size(); ++i) out[out.size() - 1 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  }

  std::uint64_t count_ = 0;
};

// Every file under the folder gets the same modification time.
void settle_times(const fs::path& folder) {
  // The first entry is the access time, the second the modification time.
  const timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) ::utimensat(AT_FDCWD, entry.path().c_str(), when, 0);
  }
}

void write_out(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string report_text(const Result<IngestReport>& report) {
  // A refused import is written out as text as well, so a changed error message shows up in the
  // comparison.
  if (!report) return "error: " + report.error() + "\n";
  json::Writer w;
  write_ingest_report(w, report.value());
  return w.take() + "\n";
}

// The small folders of the layouts and refreshes: loose text files, files
// that leave no passage, record files, pictures and files of other kinds,
// then the same folders changed.
void make_dump_fixtures(const fs::path& work, int files) {
  fs::path flat = work / "flat";
  for (int i = 0; i < files; ++i) write_file(flat / ("note-" + std::to_string(i) + ".txt"), note_text(i));
  write_file(flat / "empty.txt", "");
  write_file(flat / "blank.txt", " \n\n  \n");
  // The byte e9 followed by a line break is not valid UTF-8, so the reader has to cope with
  // another encoding.
  write_file(flat / "latin1.txt", "caf\xe9\n");
  // The first paragraph comes twice, so the dump shows how a repeat within one file is recorded.
  write_file(flat / "two.txt", "First paragraph.\n\nSecond paragraph.\n\nFirst paragraph.\n");
  write_file(flat / "list.csv", "name,price\nOak,100 EUR\nPine,80 EUR\n");
  write_file(flat / "picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\0'));
  write_file(flat / "song.mp3", "not really a song");
  write_file(flat / "deep" / "inner.txt", "Inside a folder.\n");
  fs::path grouped = work / "grouped";
  // One group for every four notes: 400 files give 100 groups, and the minimum of 4 gives just
  // Desk 0.
  for (int i = 0; i < files / 4; ++i) {
    fs::path group = grouped / ("Desk " + std::to_string(i));
    write_file(group / "about.txt", note_text(i));
    write_file(group / "sheet.csv", "name,price\nDesk " + std::to_string(i) + "," + std::to_string(i) + " EUR\n");
    // The number is appended at run time; digits written straight after the last escape would be
    // read as part of it.
    write_file(group / "photo.jpg", "\xff\xd8\xff" + std::to_string(i));
    if (i % 3 == 0) write_file(group / "notes.txt", "Second note on " + std::to_string(i) + ".\n");
  }
  write_file(grouped / "loose.txt", "Not in a group.\n");
  fs::path stems = work / "stems";
  for (int i = 0; i < files / 4; ++i) {
    std::string stem = "chair-" + std::to_string(i);
    write_file(stems / (stem + ".txt"), note_text(i));
    write_file(stems / (stem + ".jpg"), "\xff\xd8\xff" + stem);
    // Every second stem also has a file of the same stem one folder down, so the grouping meets
    // names that match across folders.
    if (i % 2 == 0) write_file(stems / "more" / (stem + ".md"), "More on " + stem + ".\n");
  }
  settle_times(work);
}

void change_dump_fixtures(const fs::path& work) {
  write_file(work / "flat" / "note-1.txt", "Note 1, rewritten.\n");
  // note-2 loses its text while empty.txt below gains some, so both directions are covered.
  write_file(work / "flat" / "note-2.txt", "");
  write_file(work / "flat" / "empty.txt", "Now it says something.\n");
  write_file(work / "flat" / "added.txt", "A new note.\n");
  // The same name with 40 trailing bytes where there were 20, so a picture changes as well as the
  // texts.
  write_file(work / "flat" / "picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'));
  fs::remove(work / "flat" / "note-3.txt");
  write_file(work / "grouped" / "Desk 1" / "about.txt", "Desk 1, rewritten.\n");
  write_file(work / "grouped" / "Desk 2" / "sheet.csv", "name,price\nDesk 2,999 EUR\n");
  // The space ends the hex escape; the c of the next word is a hex digit and would otherwise be
  // read into it.
  write_file(work / "grouped" / "Desk 3" / "photo.jpg", "\xff\xd8\xff changed");
  write_file(work / "grouped" / "Desk 4" / "new.png", std::string("\x89PNG\r\n\x1a\n", 8));
  write_file(work / "grouped" / "New desk" / "about.txt", "A new desk.\n");
  write_file(work / "stems" / "chair-1.txt", "Chair 1, rewritten.\n");
  write_file(work / "stems" / "chair-2.png", std::string("\x89PNG\r\n\x1a\n", 8));
  // The rewritten files get the same modification time as the untouched ones, so that time cannot
  // tell the refresh what changed.
  settle_times(work);
}

int run_dump(const fs::path& out, const fs::path& work, int files) {
  CountingRandom random;
  // The counter and the fixed clock are put in place before any id is drawn or time read. Declared
  // before the workspace, they also outlive it.
  ScopedRandom ids(random);
  // In milliseconds, the same instant settle_times gives the files in seconds.
  ManualClock clock(1700000000000);
  ScopedClock time(clock);
  // WORK_DIR is emptied here and removed at the end, so OUT_DIR must lie outside it. OUT_DIR is
  // not emptied; files of the same name are overwritten.
  fs::remove_all(work);
  fs::create_directories(out);
  make_fixtures(work, files);
  // Comes after make_fixtures because its settle_times walks the whole work folder and so fixes
  // the times of those files too.
  make_dump_fixtures(work, files);
  ImportEnv env = plain_env();

  fs::path file = work / "dump.kesta";
  auto opened = store::open_workspace(file.string());
  if (!opened) return 1;
  WorkspaceState workspace(std::move(opened).value());
  // Each folder into its own decision: first, again with nothing changed,
  // then again after the folders changed.
  struct Target {
    std::string name;
    fs::path folder;
    ImportAs plan;
    std::string decision;
  };
  // flat and sources read the same folder under different plans, so their output differs only by
  // how the files are imported. The order of this list fixes the order in which ids are drawn.
  std::vector<Target> targets{{"texts", work / "texts", ImportAs::FLAT_CANDIDATES, {}},
                              {"flat", work / "flat", ImportAs::FLAT_CANDIDATES, {}},
                              {"sources", work / "flat", ImportAs::FLAT_SOURCES, {}},
                              {"grouped", work / "grouped", ImportAs::FOLDERS, {}},
                              {"stems", work / "stems", ImportAs::STEMS, {}}};
  for (auto& t : targets) t.decision = create_decision(workspace, t.name).value().id;
  for (int round = 0; round < 3; ++round) {
    if (round == 2) change_dump_fixtures(work);
    for (const auto& t : targets) {
      auto report = ingest_folder_work(workspace, t.decision, t.folder, t.plan, false, env);
      // The round is part of the name: flat-0 is the first import, flat-1 the unchanged one,
      // flat-2 the one after the changes.
      std::string tag = t.name + "-" + std::to_string(round);
      write_out(out / (tag + ".report.json"), report_text(report));
      write_out(out / (tag + ".view.json"), view_of(workspace, t.decision) + "\n");
      // Time moves only here, one second after each import, so every import has its own timestamp
      // and each build gets the same ones.
      clock.advance_millis(1000);
    }
  }
  {
    std::string decision = create_decision(workspace, "records").value().id;
    auto done = import_structured_work(workspace, decision, work / "few.csv", "name", false, false, env);
    write_out(out / "records.report.txt", done ? "ok\n" : "error: " + done.error() + "\n");
    write_out(out / "records.view.json", view_of(workspace, decision) + "\n");
  }
  // A separate sqlite3 process reads the committed rows while the workspace is still open here.
  Child dump = run_shell("sqlite3 " + shell_quote(file.string()) + " .dump");
  write_out(out / "rows.sql", dump.out);
  fs::remove_all(work);
  return dump.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The path of the running program itself, so the child runs work whatever the current folder or
  // however it was called.
  fs::path self = fs::read_symlink("/proc/self/exe");
  int runs = 3;
  int files = 10000;
  std::optional<fs::path> dump;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--one" && i + 2 < args.size()) return run_one(args[i + 1], args[i + 2]);
    if (args[i] == "--runs" && i + 1 < args.size()) {
      // atoi gives 0 for text that is no number, so a bad value ends up as one run.
      runs = std::max(1, std::atoi(args[++i].c_str()));
    } else if (args[i] == "--files" && i + 1 < args.size()) {
      // At least 4, so that note-1 to note-3, which the dump rewrites, empties and removes, exist
      // and files / 4 gives one group.
      files = std::max(4, std::atoi(args[++i].c_str()));
    } else if (args[i] == "--dump" && i + 1 < args.size()) {
      dump = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  fs::path work = !rest.empty() ? fs::path(rest.front()) : fs::temp_directory_path() / "kestrabel-import-bench";
  // The dump takes at most 400 files, so without --files it uses 400 and not 10000.
  if (dump) return run_dump(*dump, work, std::min(files, 400));
  return run_all(self, work, runs, files);
}
