#pragma once

// A workspace file in a temporary folder of its own, for a test to open
// (only tests that link the store include this).

#include <string>

#include "kestrabel/store/open.hpp"
#include "kestrabel/store/sqlite.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::testing {

class TempWorkspace : public TempFolder {
 public:
  static constexpr const char* kFileName = "workspace.kesta";

  // The workspace file's path.
  std::string workspace_file() const { return file(kFileName); }
  // Opens (and on first use creates) the workspace file.
  store::StoreResult<store::Connection> open() const { return store::open_workspace(workspace_file()); }
};

// The first column of the first row of a query, as text (integers written
// in decimal), "<null>", or "<none>" when there is no row.
inline std::string scalar(store::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return "<error: " + statement.error().message + ">";
  auto row = statement->step();
  if (!row.ok()) return "<error: " + row.error().message + ">";
  if (!*row) return "<none>";
  if (auto i = statement->integer(0); i.ok()) return std::to_string(*i);
  if (auto t = statement->optional_text(0); t.ok()) return t->value_or("<null>");
  return "<other>";
}

// SQLite's own check of the file: "ok" when it is whole.
inline std::string integrity(store::Connection& connection) { return scalar(connection, "PRAGMA integrity_check"); }

}  // namespace kestrabel::testing
