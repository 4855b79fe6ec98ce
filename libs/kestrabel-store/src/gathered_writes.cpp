#include "gathered_writes.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <new>
#include <string>

namespace kestrabel::store::detail {

namespace {

// SQLite writes each page of a transaction to the log as two writes, the
// frame's 24-byte header and then the page: a large import makes some 25,000
// system calls that way, about three times the time of the same bytes
// written a hundred kilobytes at a time. A log file here keeps consecutive writes in a
// buffer and writes them out together.
//
// What must stay true: every byte SQLite wrote is in the file before anything
// can see it, and the file's bytes end up as the unbuffered writes would
// leave them.
//   - A frame whose header names a database size ends a transaction: the
//     writes up to and including its page go out before the write of that
//     page returns, so a commit is in the file (with any failure reported as
//     the write's) before SQLite makes it visible in the log's index. Only
//     frames of a transaction not yet committed are ever held, and no other
//     connection reads those.
//   - This connection reads its own held frames back (a page the cache let
//     go, a checkpoint): a read, sync, truncation, size, file control or
//     close writes the held bytes out first.
//   - A write that does not follow the held ones writes them out first, so
//     writes reach the file in the order they were made.
//   - Nothing is held once the connection lets go of the log's write lock:
//     frames of a transaction given up, written after another writer's,
//     would overwrite that one's. They are written out as the lock goes, or,
//     where that fails, dropped (they belong to no commit).
// A process that ends with frames held loses only a transaction that was
// never committed, as one that ends before writing them would.
// The system layer writes at most this many bytes in one call.
constexpr std::size_t kGatherLimit = 0x1ffff;
constexpr int kFrameHeaderSize = 24;
constexpr sqlite3_int64 kLogHeaderSize = 32;
constexpr const char* kName = "kestrabel-gathered";

sqlite3_vfs* system_vfs = nullptr;

// A log, or a database whose log is the one its connection writes.
struct LogFile {
  sqlite3_file base;  // its methods are ours
  sqlite3_file* real = nullptr;
  std::string* held = nullptr;  // a log's writes not yet made, from held_at on
  sqlite3_int64 held_at = 0;
  bool commit_page_next = false;  // the last write was a transaction's last frame's header
  LogFile* log = nullptr;         // a database's open log
  LogFile* database = nullptr;    // a log's database
};

// The log's write lock is the first of the shared-memory locks.
constexpr int kWriteLock = 0;

// Where the system layer's file lies within the memory SQLite gives xOpen.
constexpr std::size_t kRealAt = (sizeof(LogFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                alignof(std::max_align_t);

LogFile* log_of(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }

int write_held(LogFile* log) {
  if (log->held->empty()) return SQLITE_OK;
  const int rc = log->real->pMethods->xWrite(log->real, log->held->data(), static_cast<int>(log->held->size()),
                                             log->held_at);
  // Held on a failure: SQLite reports it, and the next call tries again.
  if (rc == SQLITE_OK) log->held->clear();
  return rc;
}

bool overlaps_held(const LogFile* log, sqlite3_int64 at, int amount) {
  if (log->held->empty()) return false;
  const sqlite3_int64 end = log->held_at + static_cast<sqlite3_int64>(log->held->size());
  return at < end && at + amount > log->held_at;
}

int log_close(sqlite3_file* file) {
  LogFile* log = log_of(file);
  const int written = write_held(log);
  const int closed = log->real->pMethods != nullptr ? log->real->pMethods->xClose(log->real) : SQLITE_OK;
  if (log->database != nullptr) log->database->log = nullptr;
  delete log->held;
  log->held = nullptr;
  return written != SQLITE_OK ? written : closed;
}

int log_read(sqlite3_file* file, void* into, int amount, sqlite3_int64 at) {
  LogFile* log = log_of(file);
  if (overlaps_held(log, at, amount)) {
    if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
  }
  return log->real->pMethods->xRead(log->real, into, amount, at);
}

bool names_database_size(const void* data, int amount, sqlite3_int64 at) {
  if (amount != kFrameHeaderSize || at < kLogHeaderSize) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 at) {
  LogFile* log = log_of(file);
  // Without its database, the end of the write lock is not seen.
  if (log->database == nullptr) {
    if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xWrite(log->real, data, amount, at);
  }
  const bool follows = at == log->held_at + static_cast<sqlite3_int64>(log->held->size());
  if (!log->held->empty() && (!follows || log->held->size() + static_cast<std::size_t>(amount) > kGatherLimit)) {
    if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
  }
  const bool commit_page = log->commit_page_next;
  const bool commit_header = names_database_size(data, amount, at);
  log->commit_page_next = commit_header;
  if (static_cast<std::size_t>(amount) >= kGatherLimit) {
    return log->real->pMethods->xWrite(log->real, data, amount, at);
  }
  try {
    if (log->held->empty()) log->held_at = at;
    log->held->append(static_cast<const char*>(data), static_cast<std::size_t>(amount));
  } catch (const std::bad_alloc&) {
    if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
    return log->real->pMethods->xWrite(log->real, data, amount, at);
  }
  // A header that names the size is written at once too: checksums are
  // rewritten after the last frame, with no page following the header.
  return commit_page || commit_header ? write_held(log) : SQLITE_OK;
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile* log = log_of(file);
  if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
  return log->real->pMethods->xTruncate(log->real, size);
}

int log_sync(sqlite3_file* file, int flags) {
  LogFile* log = log_of(file);
  if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
  return log->real->pMethods->xSync(log->real, flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
  LogFile* log = log_of(file);
  if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
  return log->real->pMethods->xFileSize(log->real, size);
}

int log_lock(sqlite3_file* file, int level) { return log_of(file)->real->pMethods->xLock(log_of(file)->real, level); }

int log_unlock(sqlite3_file* file, int level) {
  return log_of(file)->real->pMethods->xUnlock(log_of(file)->real, level);
}

int log_check_reserved_lock(sqlite3_file* file, int* out) {
  return log_of(file)->real->pMethods->xCheckReservedLock(log_of(file)->real, out);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
  LogFile* log = log_of(file);
  if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
  return log->real->pMethods->xFileControl(log->real, op, arg);
}

int log_sector_size(sqlite3_file* file) { return log_of(file)->real->pMethods->xSectorSize(log_of(file)->real); }

int log_device_characteristics(sqlite3_file* file) {
  return log_of(file)->real->pMethods->xDeviceCharacteristics(log_of(file)->real);
}

int log_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return log_of(file)->real->pMethods->xShmMap(log_of(file)->real, region, size, extend, out);
}

int log_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return log_of(file)->real->pMethods->xShmLock(log_of(file)->real, offset, n, flags);
}

void log_shm_barrier(sqlite3_file* file) { log_of(file)->real->pMethods->xShmBarrier(log_of(file)->real); }

int log_shm_unmap(sqlite3_file* file, int delete_flag) {
  return log_of(file)->real->pMethods->xShmUnmap(log_of(file)->real, delete_flag);
}

int log_fetch(sqlite3_file* file, sqlite3_int64 at, int amount, void** out) {
  LogFile* log = log_of(file);
  if (const int rc = write_held(log); rc != SQLITE_OK) return rc;
  return log->real->pMethods->xFetch(log->real, at, amount, out);
}

int log_unfetch(sqlite3_file* file, sqlite3_int64 at, void* page) {
  return log_of(file)->real->pMethods->xUnfetch(log_of(file)->real, at, page);
}

const sqlite3_io_methods kLogMethods = {
    3,           log_close,         log_read,          log_write,       log_truncate,
    log_sync,    log_file_size,     log_lock,          log_unlock,      log_check_reserved_lock,
    log_file_control, log_sector_size, log_device_characteristics, log_shm_map, log_shm_lock,
    log_shm_barrier, log_shm_unmap, log_fetch,         log_unfetch,
};

// A database's methods are the system layer's, but for the end of its log's
// write lock.
int database_close(sqlite3_file* file) {
  LogFile* database = log_of(file);
  if (database->log != nullptr) database->log->database = nullptr;
  return database->real->pMethods->xClose(database->real);
}
int database_read(sqlite3_file* file, void* into, int amount, sqlite3_int64 at) {
  return log_of(file)->real->pMethods->xRead(log_of(file)->real, into, amount, at);
}
int database_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 at) {
  return log_of(file)->real->pMethods->xWrite(log_of(file)->real, data, amount, at);
}
int database_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return log_of(file)->real->pMethods->xTruncate(log_of(file)->real, size);
}
int database_sync(sqlite3_file* file, int flags) {
  return log_of(file)->real->pMethods->xSync(log_of(file)->real, flags);
}
int database_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return log_of(file)->real->pMethods->xFileSize(log_of(file)->real, size);
}
int database_file_control(sqlite3_file* file, int op, void* arg) {
  return log_of(file)->real->pMethods->xFileControl(log_of(file)->real, op, arg);
}
int database_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  LogFile* database = log_of(file);
  const bool write_lock_ends = (flags & SQLITE_SHM_UNLOCK) != 0 && offset <= kWriteLock && kWriteLock < offset + n;
  if (write_lock_ends && database->log != nullptr && write_held(database->log) != SQLITE_OK) {
    database->log->held->clear();
  }
  return database->real->pMethods->xShmLock(database->real, offset, n, flags);
}
int database_fetch(sqlite3_file* file, sqlite3_int64 at, int amount, void** out) {
  return log_of(file)->real->pMethods->xFetch(log_of(file)->real, at, amount, out);
}

const sqlite3_io_methods kDatabaseMethods = {
    3,           database_close,    database_read,     database_write,  database_truncate,
    database_sync, database_file_size, log_lock,       log_unlock,      log_check_reserved_lock,
    database_file_control, log_sector_size, log_device_characteristics, log_shm_map, database_shm_lock,
    log_shm_barrier, log_shm_unmap, database_fetch,    log_unfetch,
};

// Files other than databases and their logs are the system layer's own, in
// the same memory.
int gathered_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const bool is_log = (flags & SQLITE_OPEN_WAL) != 0;
  if (!is_log && (flags & SQLITE_OPEN_MAIN_DB) == 0) return system_vfs->xOpen(system_vfs, name, file, flags, out_flags);
  auto* opened = new (file) LogFile{};
  opened->base.pMethods = nullptr;
  opened->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
  if (is_log) {
    try {
      opened->held = new std::string();
    } catch (const std::bad_alloc&) {
      return SQLITE_NOMEM;
    }
  }
  const int rc = system_vfs->xOpen(system_vfs, name, opened->real, flags, out_flags);
  // The system layer's methods must have every method these forward to.
  if (rc != SQLITE_OK || opened->real->pMethods == nullptr || opened->real->pMethods->iVersion < 3) {
    if (opened->real->pMethods != nullptr) opened->real->pMethods->xClose(opened->real);
    delete opened->held;
    opened->held = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  if (is_log) {
    // The database this connection opened before its log, through this layer.
    auto* database = reinterpret_cast<LogFile*>(sqlite3_database_file_object(name));
    if (database != nullptr && database->base.pMethods == &kDatabaseMethods) {
      database->log = opened;
      opened->database = database;
    }
    opened->base.pMethods = &kLogMethods;
  } else {
    opened->base.pMethods = &kDatabaseMethods;
  }
  return SQLITE_OK;
}

int gathered_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return system_vfs->xDelete(system_vfs, name, sync_dir);
}
int gathered_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return system_vfs->xAccess(system_vfs, name, flags, out);
}
int gathered_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return system_vfs->xFullPathname(system_vfs, name, size, out);
}
void* gathered_dl_open(sqlite3_vfs*, const char* name) { return system_vfs->xDlOpen(system_vfs, name); }
void gathered_dl_error(sqlite3_vfs*, int size, char* out) { system_vfs->xDlError(system_vfs, size, out); }
void (*gathered_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return system_vfs->xDlSym(system_vfs, handle, symbol);
}
void gathered_dl_close(sqlite3_vfs*, void* handle) { system_vfs->xDlClose(system_vfs, handle); }
int gathered_randomness(sqlite3_vfs*, int size, char* out) { return system_vfs->xRandomness(system_vfs, size, out); }
int gathered_sleep(sqlite3_vfs*, int micros) { return system_vfs->xSleep(system_vfs, micros); }
int gathered_current_time(sqlite3_vfs*, double* out) { return system_vfs->xCurrentTime(system_vfs, out); }
int gathered_last_error(sqlite3_vfs*, int size, char* out) {
  return system_vfs->xGetLastError(system_vfs, size, out);
}
int gathered_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return system_vfs->xCurrentTimeInt64(system_vfs, out);
}
int gathered_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return system_vfs->xSetSystemCall(system_vfs, name, call);
}
sqlite3_syscall_ptr gathered_get_system_call(sqlite3_vfs*, const char* name) {
  return system_vfs->xGetSystemCall(system_vfs, name);
}
const char* gathered_next_system_call(sqlite3_vfs*, const char* name) {
  return system_vfs->xNextSystemCall(system_vfs, name);
}

sqlite3_vfs gathered_vfs{};

bool set_up() {
  // Nothing here asks SQLite how much memory it holds, and counting it takes
  // one lock for every allocation of every connection: connections reading
  // side by side would wait on it. Refused (and so left counting) where
  // SQLite was started before.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (sqlite3_initialize() != SQLITE_OK) return false;
  system_vfs = sqlite3_vfs_find(nullptr);
  // Every method forwarded to is there from version 3 on.
  if (system_vfs == nullptr || system_vfs->iVersion < 3) return false;
  gathered_vfs.iVersion = 3;
  gathered_vfs.szOsFile = static_cast<int>(kRealAt) + system_vfs->szOsFile;
  gathered_vfs.mxPathname = system_vfs->mxPathname;
  gathered_vfs.zName = kName;
  gathered_vfs.xOpen = gathered_open;
  gathered_vfs.xDelete = gathered_delete;
  gathered_vfs.xAccess = gathered_access;
  gathered_vfs.xFullPathname = gathered_full_pathname;
  gathered_vfs.xDlOpen = gathered_dl_open;
  gathered_vfs.xDlError = gathered_dl_error;
  gathered_vfs.xDlSym = gathered_dl_sym;
  gathered_vfs.xDlClose = gathered_dl_close;
  gathered_vfs.xRandomness = gathered_randomness;
  gathered_vfs.xSleep = gathered_sleep;
  gathered_vfs.xCurrentTime = gathered_current_time;
  gathered_vfs.xGetLastError = gathered_last_error;
  gathered_vfs.xCurrentTimeInt64 = gathered_current_time_int64;
  gathered_vfs.xSetSystemCall = gathered_set_system_call;
  gathered_vfs.xGetSystemCall = gathered_get_system_call;
  gathered_vfs.xNextSystemCall = gathered_next_system_call;
  return sqlite3_vfs_register(&gathered_vfs, 0) == SQLITE_OK;
}

}  // namespace

const char* gathered_writes_vfs() {
  static const bool ready = set_up();
  return ready ? kName : nullptr;
}

}  // namespace kestrabel::store::detail
