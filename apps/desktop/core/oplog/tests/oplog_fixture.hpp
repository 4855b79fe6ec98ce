#pragma once

// A workspace file per test with two decisions ("dec-1", "dec-2"), commands
// written as their JSON, and plain-SQL looks at the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrabel/oplog/record.hpp"
#include "kestrabel/testing/temp_workspace.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::oplog::testing {

using ::kestrabel::testing::TempFolder;

inline Command command(std::string_view json) {
  auto read = records::read_command_json(json);
  if (!read) {
    ADD_FAILURE() << "test command does not read: " << read.error().message() << "\n" << json;
    return Command{Command::NoteBlind{false}};
  }
  return std::move(read).value();
}

inline std::string command_text(const Command& c) { return records::write_command_json(c).value(); }

// A workspace file at `path` holding decision "dec-1" and its candidates
// "c-0", "c-1", …, added through the log; left open in `db`.
inline void open_desks(const std::string& path, store::Connection& db, int candidates = 0) {
  auto opened = store::open_workspace(path);
  ASSERT_TRUE(opened.ok());
  db = std::move(opened).value();
  ASSERT_TRUE(db.execute_batch("INSERT INTO decisions (id, workspace_id, name, goal, created_at) VALUES"
                               " ('dec-1', 'ws-default', 'Desks', '{\"goal\":\"rank_all\"}', 1)")
                  .ok());
  for (int i = 0; i < candidates; ++i) {
    ASSERT_TRUE(record_command(db, "dec-1",
                               command(R"({"op":"add_candidate","candidate":"c-)" + std::to_string(i) +
                                       R"(","title":"T"})"))
                    .ok());
  }
}

// The first column of the first row as a number; -1 where there is none.
inline std::int64_t count_of(store::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement.ok() || !statement->step().value_or(false)) return -1;
  return statement->integer(0).value_or(-1);
}

class WorkspaceTest : public ::testing::Test {
 public:
  void SetUp() override { open_fresh(); }

  // A new file in place of the current one.
  void open_fresh() {
    db.close();
    path_ = folder_.file("workspace-" + std::to_string(++files_) + ".kesta");
    auto opened = store::open_workspace(path_);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    db = std::move(opened).value();
    exec("INSERT INTO decisions (id, workspace_id, name, goal, created_at) VALUES"
         " ('dec-1', 'ws-default', 'Desks', '{\"goal\":\"rank_all\"}', 1),"
         " ('dec-2', 'ws-default', 'Chairs', '{\"goal\":\"rank_all\"}', 2)");
  }

  // Records a command given as JSON on dec-1 (or the decision named).
  StoreResult<void> record(std::string_view json, std::string_view decision = "dec-1") {
    return record_command(db, decision, command(json));
  }
  // Records and requires success.
  void must(std::string_view json, std::string_view decision = "dec-1") {
    auto done = record(json, decision);
    ASSERT_TRUE(done.ok()) << done.error().display() << "\n" << json;
  }
  // Adds a candidate of dec-1 (or the decision named) through the log.
  void add(const std::string& id, const std::string& title, std::string_view decision = "dec-1") {
    must(R"({"op":"add_candidate","candidate":")" + id + R"(","title":")" + title + R"("})", decision);
  }
  void prefer(const std::string& event, const std::string& left, const std::string& right, const std::string& winner,
              std::string_view decision = "dec-1") {
    must(R"({"op":"record_preference","event":")" + event + R"(","left":")" + left + R"(","right":")" + right +
             R"(","outcome":{"kind":"preferred","candidate":")" + winner + R"("},"source":"USER","blind":false})",
         decision);
  }

  void exec(const std::string& sql) {
    auto done = db.execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error().message << "\n" << sql;
  }

  // The first column of the first row as text; "<null>" or "<none>".
  std::string scalar(const std::string& sql) { return ::kestrabel::testing::scalar(db, sql); }

  // Every row of a query, columns joined by "|" and rows by "\n".
  std::string rows(const std::string& sql) {
    auto statement = db.prepare(sql);
    if (!statement.ok()) return "<error: " + statement.error().message + ">";
    std::string out;
    while (true) {
      auto row = statement->step();
      if (!row.ok()) return out + "<error: " + row.error().message + ">";
      if (!*row) break;
      if (!out.empty()) out += "\n";
      for (int c = 0; c < statement->column_count(); ++c) {
        if (c > 0) out += "|";
        if (auto i = statement->integer(c); i.ok()) {
          out += std::to_string(*i);
        } else if (auto t = statement->optional_text(c); t.ok()) {
          out += t->value_or("<null>");
        } else {
          out += "<other>";
        }
      }
    }
    return out;
  }

  // The whole file as the sqlite3 program dumps it.
  std::string dump() const {
    // The path is this test's own temporary file.
    const std::string shell = "sqlite3 '" + path_ + "' .dump 2>&1";
    FILE* pipe = popen(shell.c_str(), "r");
    if (pipe == nullptr) return "<no sqlite3>";
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  const std::string& path() const { return path_; }

  TempFolder folder_;
  int files_ = 0;
  std::string path_;
  store::Connection db;
};

}  // namespace kestrabel::oplog::testing
