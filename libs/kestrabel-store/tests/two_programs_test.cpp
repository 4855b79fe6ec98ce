// Two programs opening one older-format workspace file at the same moment:
// both migrate it, and the file ends at the current format with every
// migration applied once.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestrabel/store/open.hpp"
#include "kestrabel/store/schema.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using testing::TempFolder;

std::string scalar(Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return "prepare failed: " + statement.error().message;
  auto row = statement->step();
  if (!row.ok() || !*row) return "no row";
  auto text = statement->text(0);
  return text.ok() ? *text : "not text";
}

// Every table, index and trigger of a file, in name order.
std::string schema_of(Connection& connection) {
  return scalar(connection,
                "SELECT group_concat(type || ' ' || name || ': ' || COALESCE(sql, ''), char(10)) FROM"
                " (SELECT type, name, sql FROM sqlite_master ORDER BY type, name)");
}

// Forks a child that waits for the start signal on `start`, opens the file
// and exits 0, or writes the refusal to `report` and exits 1.
pid_t opener(const std::string& path, int start, int report) {
  const pid_t child = fork();
  if (child != 0) return child;
  pollfd waiting{start, POLLIN, 0};
  poll(&waiting, 1, 30000);
  auto opened = open_workspace(path);
  if (opened.ok()) _exit(0);
  const std::string text = opened.error().display();
  (void)!write(report, text.data(), text.size());
  _exit(1);
}

TEST(TwoPrograms, MigrateOneOlderFileAtOnce) {
  TempFolder folder;
  std::string current_schema;
  {
    auto fresh = open_workspace(folder.file("fresh.kesta"));
    ASSERT_TRUE(fresh.ok());
    current_schema = schema_of(*fresh);
  }
  // From format 1 every migration runs; from 20 only the JPY correction,
  // which must multiply once, not once per program.
  // The race is narrow: a few files of each format make one run likely to
  // meet it.
  for (int round = 0; round < 16; ++round) {
    const std::int64_t format = round % 2 == 0 ? 1 : 20;
    SCOPED_TRACE("from format " + std::to_string(format));
    const std::string path = folder.file("old-" + std::to_string(round) + ".kesta");
    {
      auto connection = Connection::open(path);
      ASSERT_TRUE(connection.ok());
      ASSERT_TRUE(migrate_to(*connection, format).ok());
      if (format >= 2) {  // the log came with migration 2
        ASSERT_TRUE(connection
                      ->execute_batch("INSERT INTO command_log (decision_id, command_json, inverse_json, state,"
                                      " executed_at) VALUES (NULL, '{\"op\":\"set_attribute\",\"value\":{\"value\":"
                                      "{\"type\":\"currency\",\"value\":{\"minor_units\":15,\"code\":\"JPY\"}}}}',"
                                      " NULL, 'applied', 1)")
                        .ok());
      }
    }
    int start[2], report[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> children = {opener(path, start[0], report[1]), opener(path, start[0], report[1])};
    close(report[1]);
    ASSERT_EQ(write(start[1], "go", 2), 2);
    close(start[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    std::string refusals;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) refusals.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    close(start[0]);
    EXPECT_EQ(refusals, "");

    auto connection = open_workspace(path);
    ASSERT_TRUE(connection.ok()) << connection.error().display();
    EXPECT_EQ(scalar(*connection, "SELECT CAST(user_version AS TEXT) FROM pragma_user_version"), "21");
    EXPECT_EQ(scalar(*connection, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(*connection, "SELECT CAST(COUNT(*) AS TEXT) FROM workspaces"), "1");
    if (format >= 2) {
      EXPECT_EQ(scalar(*connection, "SELECT CAST(json_extract(command_json, '$.value.value.value.minor_units') AS TEXT) FROM"
                                  " command_log"),
                "1500");
    }
    EXPECT_EQ(schema_of(*connection), current_schema);
  }
}

}  // namespace
}  // namespace kestrabel::store
