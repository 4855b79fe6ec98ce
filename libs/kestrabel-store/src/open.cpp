#include "kestrabel/store/open.hpp"

#include "kestrabel/store/schema.hpp"
#include "kestrabel/store/workspaces.hpp"

namespace kestrabel::store {

std::string newer_format_sentence(std::int64_t found) {
  return "this file was saved by a newer version of Kestrabel (format " + std::to_string(found) +
         "; this version reads up to " + std::to_string(kWorkspaceFormat) + "). Update Kestrabel to open it.";
}

StoreResult<Connection> open_workspace(const std::string& path) {
  KESTRABEL_TRY(Connection connection, Connection::open(path));
  KESTRABEL_TRY_VOID(connection.set_busy_timeout(5000));
  KESTRABEL_TRY(std::int64_t format, read_user_version(connection));
  if (format > kWorkspaceFormat) {
    // Nothing has been written yet, and nothing is.
    connection.close();
    return fail(StoreError::refused(newer_format_sentence(format)));
  }
  KESTRABEL_TRY_VOID(register_unicode_lower(connection));
  KESTRABEL_TRY_VOID(connection.execute_batch("PRAGMA foreign_keys = 1"));
  KESTRABEL_TRY_VOID(connection.execute_batch("PRAGMA journal_mode = WAL"));
  KESTRABEL_TRY_VOID(connection.execute_batch("PRAGMA synchronous = NORMAL"));
  KESTRABEL_TRY_VOID(migrate(connection));
  KESTRABEL_TRY(bool empty, count_workspaces(connection));
  if (empty) KESTRABEL_TRY_VOID(insert_default_workspace(connection));
  return connection;
}

}  // namespace kestrabel::store
