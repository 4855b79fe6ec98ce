// The write-ahead log's gathered writes: whatever SQLite wrote is what the
// file holds once anything can see it, in this process or another, and a
// program that ends mid-transaction leaves the last commit whole.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kestrabel/store/sqlite.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using testing::TempFolder;
using ::kestrabel::testing::integrity;
using ::kestrabel::testing::scalar;

// A connection whose pages leave its small cache for the log long before a
// large transaction ends, so that it reads back frames it has just written.
Connection small_cache_connection(const std::string& path, const std::string& synchronous) {
  auto connection = Connection::open(path);
  EXPECT_TRUE(connection.ok());
  EXPECT_TRUE(connection
                ->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = " + synchronous +
                                "; PRAGMA cache_size = 8;"
                                " CREATE TABLE IF NOT EXISTS t (k INTEGER PRIMARY KEY, v TEXT NOT NULL);"
                                " CREATE INDEX IF NOT EXISTS t_by_v ON t(v)")
                .ok());
  return std::move(connection).value();
}

// Rows [from, from + n) with texts long enough to take pages of their own,
// each changed again once written, and the rows of a large text.
bool write_rows(Connection& connection, int from, int n) {
  const std::string sql = "WITH RECURSIVE r(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM r"
                          " WHERE i < " + std::to_string(from + n - 1) + ")"
                          " INSERT INTO t SELECT i, printf('%08d', i) || hex(randomblob(300)) FROM r;"
                          " UPDATE t SET v = 'again ' || v WHERE k >= " + std::to_string(from) + " AND k % 7 = 0;"
                          " INSERT INTO t VALUES (" + std::to_string(-from - 1) + ", hex(randomblob(200000)))";
  return connection.execute_batch(sql).ok();
}

std::string count_of(Connection& connection) { return scalar(connection, "SELECT CAST(count(*) AS TEXT) FROM t"); }

TEST(GatheredWrites, LargeTransactionsReadBackAndCommitWhole) {
  // NORMAL writes a commit's frames alone; FULL pads and syncs them.
  for (const std::string synchronous : {"NORMAL", "FULL"}) {
    SCOPED_TRACE(synchronous);
    TempFolder folder;
    const std::string path = folder.file("w.db");
    Connection writer = small_cache_connection(path, synchronous);
    Connection reader = small_cache_connection(path, synchronous);
    ASSERT_NE(sqlite3_vfs_find("kestrabel-gathered"), nullptr);
    ASSERT_TRUE(writer.execute_batch("BEGIN").ok());
    ASSERT_TRUE(write_rows(writer, 0, 3000));
    EXPECT_EQ(count_of(reader), "0");
    ASSERT_TRUE(writer.execute_batch("COMMIT").ok());
    EXPECT_EQ(count_of(reader), "3001");
    // A transaction given up leaves frames behind that the next one writes over.
    ASSERT_TRUE(writer.execute_batch("BEGIN").ok());
    ASSERT_TRUE(write_rows(writer, 10000, 2000));
    ASSERT_TRUE(writer.execute_batch("ROLLBACK").ok());
    ASSERT_TRUE(writer.execute_batch("BEGIN").ok());
    ASSERT_TRUE(write_rows(writer, 20000, 500));
    ASSERT_TRUE(writer.execute_batch("COMMIT").ok());
    EXPECT_EQ(count_of(reader), "3502");
    // Given up while another connection is the next to write: what it wrote
    // is not written over once the first goes on.
    ASSERT_TRUE(writer.execute_batch("BEGIN").ok());
    ASSERT_TRUE(write_rows(writer, 30000, 500));
    ASSERT_TRUE(writer.execute_batch("ROLLBACK").ok());
    ASSERT_TRUE(reader.execute_batch("BEGIN").ok());
    ASSERT_TRUE(write_rows(reader, 40000, 2000));
    ASSERT_TRUE(reader.execute_batch("COMMIT").ok());
    EXPECT_EQ(count_of(writer), "5503");
    writer.close();
    {
      // The files as they stand, as a power cut would leave them: the log's
      // recovery finds every commit.
      for (const char* part : {"", "-wal"}) {
        std::filesystem::copy_file(path + part, folder.file(std::string("copy.db") + part),
                                   std::filesystem::copy_options::overwrite_existing);
      }
      Connection copy = small_cache_connection(folder.file("copy.db"), synchronous);
      EXPECT_EQ(count_of(copy), "5503");
      EXPECT_EQ(integrity(copy), "ok");
    }
    EXPECT_EQ(integrity(reader), "ok");
    EXPECT_EQ(scalar(reader, "SELECT CAST(count(*) AS TEXT) FROM t WHERE v LIKE 'again %'"), "785");
    ASSERT_TRUE(reader.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    Connection reopened = small_cache_connection(path, synchronous);
    EXPECT_EQ(count_of(reopened), "5503");
    EXPECT_EQ(integrity(reopened), "ok");
  }
}

// Forks a writer that commits `committed` rows, then, unless `stop_after_commit`,
// starts a transaction of many more; it says "ready" on `told` and waits on
// `wait` until it is killed.
pid_t writer_process(const std::string& path, int wait, int told, bool stop_after_commit) {
  const pid_t child = fork();
  if (child != 0) return child;
  Connection writer = small_cache_connection(path, "NORMAL");
  bool ok = writer.execute_batch("BEGIN").ok() && write_rows(writer, 0, 1000) &&
            writer.execute_batch("COMMIT").ok();
  if (ok && !stop_after_commit) ok = writer.execute_batch("BEGIN").ok() && write_rows(writer, 5000, 3000);
  if (!ok || write(told, "ready", 5) != 5) _exit(1);
  pollfd waiting{wait, POLLIN, 0};
  poll(&waiting, 1, -1);
  _exit(0);
}

TEST(GatheredWrites, AnotherProgramSeesEachCommitAndNoUnfinishedTransaction) {
  for (const bool stop_after_commit : {true, false}) {
    SCOPED_TRACE(stop_after_commit ? "killed after its commit" : "killed inside a transaction");
    TempFolder folder;
    const std::string path = folder.file("w.db");
    int wait[2], told[2];
    ASSERT_EQ(pipe(wait), 0);
    ASSERT_EQ(pipe(told), 0);
    const pid_t child = writer_process(path, wait[0], told[1], stop_after_commit);
    char said[5] = {};
    ASSERT_EQ(read(told[0], said, sizeof said), 5);
    {
      // While the writer still runs, its commit is in the file.
      auto reader = Connection::open(path);
      ASSERT_TRUE(reader.ok());
      EXPECT_EQ(count_of(*reader), "1001");
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {wait[0], wait[1], told[0], told[1]}) close(fd);
    Connection reopened = small_cache_connection(path, "NORMAL");
    EXPECT_EQ(count_of(reopened), "1001");
    EXPECT_EQ(integrity(reopened), "ok");
  }
}

}  // namespace
}  // namespace kestrabel::store
