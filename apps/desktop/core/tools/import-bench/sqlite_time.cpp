// libkestrabel-sqlite-time.so: loaded beside a program (LD_PRELOAD), it adds
// up the time spent inside SQLite's statement calls, by thread and SQL text,
// and the write-ahead log's traffic during each: pages read back (rd), pages
// written (wr), frame headers written (hd), frames read back to redo the
// checksums at a commit (ck). Pages written twice within a transaction are
// listed to the file named by KESTRABEL_REWRITES, with the statement that
// wrote them again. The figures go to standard error when the program ends.
//
//   LD_PRELOAD=build/apps/desktop/core/tools/import-bench/libkestrabel-sqlite-time.so \
//     build/apps/desktop/core/tools/import-bench/kestrabel-import-bench --one csv WORK
//
// Thread CPU time by default; wall time with KESTRABEL_WALL_TIME set. A page
// size of 4096 is assumed.

#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr long kPage = 4096;
constexpr long kFrame = kPage + 24;
constexpr long kLogHeader = 32;
constexpr long kFrames = 1 << 18;
constexpr int kTexts = 512;

struct Figure {
  char sql[120];
  long thread;
  double seconds;
  long calls, read, written, headers, rechecked;
};

std::mutex figures_lock;
Figure figures[kTexts];
int figure_count = 0;

thread_local int depth = 0;
thread_local const char* current = nullptr;
thread_local long read_pages = 0, written_pages = 0, written_headers = 0, rechecked_frames = 0;

// By frame: the page its header named, and whether its page was written.
unsigned frame_page[kFrames];
unsigned char frame_written[kFrames];

double now() {
  timespec ts{};
  clock_gettime(std::getenv("KESTRABEL_WALL_TIME") != nullptr ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void add(const char* sql, double seconds) {
  const long thread = syscall(SYS_gettid);
  std::lock_guard<std::mutex> held(figures_lock);
  int i = 0;
  while (i < figure_count && (figures[i].thread != thread || std::strncmp(figures[i].sql, sql, 119) != 0)) ++i;
  if (i == figure_count && figure_count < kTexts) {
    std::strncpy(figures[i].sql, sql, 119);
    figures[i].thread = thread;
    ++figure_count;
  }
  if (i < kTexts) {
    Figure& f = figures[i];
    f.seconds += seconds;
    ++f.calls;
    f.read += read_pages;
    f.written += written_pages;
    f.headers += written_headers;
    f.rechecked += rechecked_frames;
  }
  read_pages = written_pages = written_headers = rechecked_frames = 0;
}

struct Report {
  ~Report() {
    double total = 0;
    for (int i = 0; i < figure_count; ++i) {
      const Figure& f = figures[i];
      total += f.seconds;
      if (f.seconds < 0.002) continue;
      std::fprintf(stderr, "sqlite-time %8.4f %7ld rd=%ld wr=%ld hd=%ld ck=%ld tid=%ld %.80s\n", f.seconds, f.calls,
                   f.read, f.written, f.headers, f.rechecked, f.thread, f.sql);
    }
    std::fprintf(stderr, "sqlite-time-total %.4f\n", total);
  }
} report;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Times the outermost call only: SQLite's own calls of its API are inside it.
template <class F, class... Args>
int timed(F fn, const char* label, Args... args) {
  if (depth++ > 0) {
    const int rc = fn(args...);
    --depth;
    return rc;
  }
  const double start = now();
  current = label;
  const int rc = fn(args...);
  current = nullptr;
  const double spent = now() - start;
  --depth;
  add(label, spent);
  return rc;
}

}  // namespace

extern "C" {

int sqlite3_step(sqlite3_stmt* statement) {
  static auto fn = real<int (*)(sqlite3_stmt*)>("sqlite3_step");
  const char* sql = sqlite3_sql(statement);
  return timed(fn, sql != nullptr ? sql : "?", statement);
}

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                 char** error) {
  static auto fn = real<int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**)>(
      "sqlite3_exec");
  return timed(fn, sql, db, sql, callback, arg, error);
}

int sqlite3_wal_checkpoint_v2(sqlite3* db, const char* name, int mode, int* log, int* done) {
  static auto fn = real<int (*)(sqlite3*, const char*, int, int*, int*)>("sqlite3_wal_checkpoint_v2");
  return timed(fn, "(checkpoint)", db, name, mode, log, done);
}

ssize_t pread64(int fd, void* buffer, size_t n, off_t offset) {
  static auto fn = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  if (n == static_cast<size_t>(kPage)) ++read_pages;
  if (n == static_cast<size_t>(kFrame)) ++rechecked_frames;
  return fn(fd, buffer, n, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
  static auto fn = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  const long frame = offset >= kLogHeader ? (offset - kLogHeader) / kFrame : -1;
  const long within = offset >= kLogHeader ? (offset - kLogHeader) % kFrame : -1;
  if (n == 24 && within == 0 && frame < kFrames) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    frame_page[frame] = (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | unsigned{p[3]};
    frame_written[frame] = 0;
    ++written_headers;
  }
  if (n == static_cast<size_t>(kPage)) {
    ++written_pages;
    if (within == 24 && frame < kFrames && frame_page[frame] != 0 && frame_written[frame]++ > 0) {
      static std::FILE* rewrites = std::getenv("KESTRABEL_REWRITES") != nullptr
                                       ? std::fopen(std::getenv("KESTRABEL_REWRITES"), "w")
                                       : nullptr;
      if (rewrites != nullptr) std::fprintf(rewrites, "%u %.60s\n", frame_page[frame], current ? current : "?");
    }
  }
  return fn(fd, buffer, n, offset);
}

}  // extern "C"
