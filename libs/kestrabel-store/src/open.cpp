#include "kestrabel/store/open.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "kestrabel/store/schema.hpp"
#include "kestrabel/store/workspaces.hpp"

namespace kestrabel::store {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Switching a file to the write-ahead log needs an exclusive lock, and
// SQLite does not wait for that one through the busy handler: while another
// program reads or migrates the file the switch fails at once with
// SQLITE_BUSY. It is tried again until the busy timeout has passed.
SqlResult<void> use_write_ahead_log(Connection& connection) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto switched = connection.execute_batch("PRAGMA journal_mode = WAL");
    if (switched.ok() || (switched.error().code & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= give_up) {
      return switched;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string newer_format_sentence(std::int64_t found) {
  return "this file was saved by a newer version of Kestrabel (format " + std::to_string(found) +
         "; this version reads up to " + std::to_string(kWorkspaceFormat) + "). Update Kestrabel to open it.";
}

StoreResult<Connection> open_workspace(const std::string& path) {
  KESTRABEL_TRY(Connection connection, Connection::open(path));
  KESTRABEL_TRY_VOID(connection.set_busy_timeout(kBusyTimeoutMs));
  KESTRABEL_TRY(std::int64_t format, read_user_version(connection));
  if (format > kWorkspaceFormat) {
    // Nothing has been written yet, and nothing is.
    connection.close();
    return fail(StoreError::refused(newer_format_sentence(format)));
  }
  KESTRABEL_TRY_VOID(register_unicode_lower(connection));
  KESTRABEL_TRY_VOID(connection.execute_batch("PRAGMA foreign_keys = 1"));
  KESTRABEL_TRY_VOID(use_write_ahead_log(connection));
  KESTRABEL_TRY_VOID(connection.execute_batch("PRAGMA synchronous = NORMAL"));
  KESTRABEL_TRY_VOID(migrate(connection));
  {
    // One transaction for the check and the insert, so that of two programs
    // opening a new file at once only the first adds the workspace.
    KESTRABEL_TRY(Transaction transaction, Transaction::begin(connection));
    KESTRABEL_TRY(bool empty, count_workspaces(connection));
    if (empty) KESTRABEL_TRY_VOID(insert_default_workspace(connection));
    KESTRABEL_TRY_VOID(transaction.commit());
  }
  return connection;
}

}  // namespace kestrabel::store
