#pragma once

// A temporary folder per test, removed afterwards, and helpers to look at
// workspace files with plain SQL and with the sqlite3 command-line program.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrabel/store/open.hpp"
#include "kestrabel/store/sqlite.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::store::testing {

using ::kestrabel::testing::TempFolder;

using ::kestrabel::testing::read_file;

// Runs the sqlite3 program on the file with one SQL text; answers its
// standard output and error together, or none when the program is missing.
inline std::optional<std::string> sqlite3_program(const std::string& path, const std::string& sql) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) return std::nullopt;
  // The paths are our own temporary files; the SQL is the test's own text.
  const std::string command = "sqlite3 '" + path + "' \"" + sql + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

using ::kestrabel::testing::scalar;

inline void exec(Connection& connection, const std::string& sql) {
  auto done = connection.execute_batch(sql);
  ASSERT_TRUE(done.ok()) << done.error().message << "\n" << sql;
}

inline Connection open_new(const TempFolder& folder, const std::string& name = "workspace.kesta") {
  auto opened = open_workspace(folder.file(name));
  if (!opened.ok()) {
    ADD_FAILURE() << opened.error().display();
    std::abort();
  }
  return std::move(opened).value();
}

}  // namespace kestrabel::store::testing

namespace kestrabel::store::testing {

// A decision row with the columns of migration 1 (the rest take defaults).
inline void add_decision(Connection& connection, const std::string& id, std::int64_t created_at = 1,
                         const std::string& goal = R"({"goal":"rank_all"})") {
  exec(connection, "INSERT INTO decisions (id, workspace_id, name, goal, created_at) VALUES ('" + id +
                       "', 'ws-default', 'Decision " + id + "', '" + goal + "', " + std::to_string(created_at) + ")");
}

inline void add_candidate(Connection& connection, const std::string& decision, const std::string& id,
                          int archived = 0) {
  exec(connection,
       "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at, archived)"
       " VALUES ('" + id + "', '" + decision + "', 'Title " + id + "', 'INBOX', 'ELIGIBLE', 1, 1, " +
           std::to_string(archived) + ")");
}

// An event row written directly, so that tests can store what the writer
// never would.
inline void add_event_row(Connection& connection, const std::string& decision, const std::string& id,
                          const std::string& left, const std::string& right, const std::string& outcome_json,
                          const std::string& source = "USER", const std::string& judged_by = "NULL",
                          const std::string& expectation = "NULL", std::int64_t created_at = 1) {
  exec(connection,
       "INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json, source,"
       " created_at, judged_by, inferred_expectation) VALUES ('" + id + "', '" + decision + "', '" + left + "', '" +
           right + "', '" + outcome_json + "', '" + source + "', " + std::to_string(created_at) + ", " + judged_by +
           ", " + expectation + ")");
}

inline void retire(Connection& connection, const std::string& decision, const std::string& event,
                   const std::string& reason) {
  exec(connection, "INSERT INTO retired_events VALUES ('" + event + "', '" + decision + "', '" + reason + "', 1)");
}

// Rewrites a table's definition in place (a hostile or damaged file): the
// test's own schema text, applied with writable_schema, then the file is
// reopened.
inline Connection loosen_table(const TempFolder& folder, Connection connection, const std::string& table,
                               const std::string& from, const std::string& to) {
  exec(connection, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '" + from + "', '" + to +
                       "') WHERE name = '" + table + "'; PRAGMA writable_schema = OFF;");
  connection.close();
  return open_new(folder);
}

}  // namespace kestrabel::store::testing
