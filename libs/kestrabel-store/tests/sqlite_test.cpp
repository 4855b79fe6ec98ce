/*
 * Checks the store's SQLite wrapper against real databases: how prepared statements are reused and
 * outlive their connection, how a temporary page cache size ends, and how foreign key checks are
 * switched off for one transaction. Each test opens its own connection, so no rows or settings
 * pass between tests. The statement tests share a two-row table in memory and collect results as
 * text; the cache tests use a database file and read SQLite's own count of cached bytes. Many
 * checks depend on C++ scopes, since it is the end of a block that releases a statement, restores
 * a size or drops a transaction.
 */
#include "kestrabel/store/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::store {
namespace {

// Each open of ":memory:" gives a separate, empty database. The checks here are EXPECT because
// ASSERT returns without a value and so does not compile in a function that returns one.
Connection memory_connection() {
  auto opened = Connection::open(":memory:");
  EXPECT_TRUE(opened.ok());
  Connection connection = std::move(opened).value();
  EXPECT_TRUE(connection.execute_batch("CREATE TABLE t (n INTEGER, s TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');").ok());
  return connection;
}

// Runs the statement to its end, so a caller gets its rows once. Only column 0 is read, and an SQL
// NULL comes out looking the same as the text 'NULL'.
std::vector<std::string> texts(Statement& statement) {
  std::vector<std::string> out;
  while (statement.step().value()) out.push_back(statement.optional_text(0).value().value_or("NULL"));
  return out;
}

// Both ?1 are one parameter, and SQLite reads an unbound parameter as NULL. Bound to 2 this gives
// only "b"; unbound, `n = NULL` is never true but `?1 IS NULL` is, so it gives "a" and "b".
constexpr const char* kByNumber = "SELECT s FROM t WHERE n = ?1 OR ?1 IS NULL ORDER BY n";

// Released statements are kept and handed out again by their text; none of
// that may show: each prepare starts unbound and from the first row.
TEST(Statements, AKeptStatementStartsAfreshEachTime) {
  Connection connection = memory_connection();
  {
    auto first = connection.prepare(kByNumber);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.value().bind(1, std::int64_t{2}).ok());
    ASSERT_TRUE(first.value().step().value());  // left mid-way
  }
  // A binding left over from the block above would give only "b" here, and a position left over
  // would lose rows.
  auto again = connection.prepare(kByNumber);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(texts(again.value()), (std::vector<std::string>{"a", "b"}));  // ?1 is NULL again

  // A text bound in place is gone with its statement, not seen by the next.
  {
    // Declared before the statement so that it is destroyed after it: text bound in place must
    // outlive its use.
    std::string value = "placed";
    auto insert = connection.prepare("INSERT INTO t VALUES (3, ?1)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert.value().bind_in_place(1, value).ok());
    ASSERT_TRUE(insert.value().run().ok());
  }
  auto insert = connection.prepare("INSERT INTO t VALUES (4, ?1)");
  ASSERT_TRUE(insert.ok());
  ASSERT_TRUE(insert.value().run().ok());
  auto read = connection.prepare("SELECT s FROM t WHERE n >= 3 ORDER BY n");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(texts(read.value()), (std::vector<std::string>{"placed", "NULL"}));
}

TEST(Statements, TheSameTextRunsInsideItself) {
  Connection connection = memory_connection();
  auto outer = connection.prepare(kByNumber);
  ASSERT_TRUE(outer.ok());
  std::vector<std::string> pairs;
  while (outer.value().step().value()) {
    std::string left = outer.value().text(0).value();
    // The outer statement is still between rows here, so the inner one needs a position of its
    // own. Sharing one would use up the outer rows during the first pass, and fewer than 2 x 2
    // pairs would come out.
    auto inner = connection.prepare(kByNumber);
    ASSERT_TRUE(inner.ok());
    for (const auto& right : texts(inner.value())) pairs.push_back(left + right);
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"aa", "ab", "ba", "bb"}));
}

TEST(Statements, OneHeldPastItsConnectionStillFinishes) {
  std::optional<Statement> held;
  {
    Connection connection = memory_connection();
    auto kept = connection.prepare(kByNumber);  // one kept idle when the connection closes
    ASSERT_TRUE(kept.ok());
    auto statement = connection.prepare("SELECT n FROM t");
    ASSERT_TRUE(statement.ok());
    held.emplace(std::move(statement).value());
    // Declared last, `moved` is destroyed first at the end of the block, while `held` lives on
    // outside it.
    Connection moved = std::move(connection);  // the statements follow the connection
    ASSERT_TRUE(moved.prepare(kByNumber).ok());
  }
  held.reset();  // finalised, not kept by a connection that is gone
  SUCCEED();
}

TEST(Statements, ATextOfTwoStatementsRunsItsFirstOnly) {
  Connection connection = memory_connection();
  // The second round prepares a text that was already used and released, so the reused statement
  // must also stop after its first part.
  for (int round = 0; round < 2; ++round) {
    auto statement = connection.prepare("SELECT s FROM t WHERE n = 1; SELECT 'never'");
    ASSERT_TRUE(statement.ok());
    EXPECT_EQ(texts(statement.value()), (std::vector<std::string>{"a"}));
  }
}

// The value comes back as SQLite reports it: a negative number is a size in KiB, a positive one a
// number of pages.
std::int64_t cache_size(Connection& connection) {
  auto statement = connection.prepare("PRAGMA cache_size");
  EXPECT_TRUE(statement.ok() && statement.value().step().value());
  return statement.value().integer(0).value();
}

// The connection has its own size back when the scope ends, and the pages
// filled within it are given back.
TEST(CacheSize, AScopedSizeEndsWithTheConnectionsOwn) {
  ::kestrabel::testing::TempFolder folder;
  auto opened = Connection::open(folder.file("cache.db"));
  ASSERT_TRUE(opened.ok());
  Connection connection = std::move(opened).value();
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (n INTEGER, s TEXT);").ok());
  ASSERT_TRUE(connection.execute_batch("PRAGMA cache_size = -3000").ok());
  {
    // 6 * 1024 KiB is above the 3000 KiB set before, so the scope takes effect.
    ScopedCacheSize larger(connection, 6 * 1024);
    EXPECT_TRUE(larger.active());
    EXPECT_EQ(cache_size(connection), -6 * 1024);
    // 20000 texts of 200 characters are at least 4,000,000 bytes: more than 3000 KiB (3,072,000
    // bytes) but within 6 MiB, so the rows fit only in the larger cache.
    ASSERT_TRUE(connection
                    .execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                                   " INSERT INTO t SELECT i, printf('%0200d', i) FROM n;")
                    .ok());
  }
  EXPECT_EQ(cache_size(connection), -3000);
  int used = 0;
  int peak = 0;
  ASSERT_EQ(sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &peak, 0), SQLITE_OK);
  EXPECT_LT(used, 3000 * 1024);
}

// Ended inside a transaction, the pages its rows changed are written to the
// log and given back, and the transaction goes on to commit them all. A
// connection whose own cache is larger keeps it.
TEST(CacheSize, AScopedSizeEndedInsideATransactionGivesItsPagesBack) {
  ::kestrabel::testing::TempFolder folder;
  auto opened = Connection::open(folder.file("cache.db"));
  ASSERT_TRUE(opened.ok());
  Connection connection = std::move(opened).value();
  ASSERT_TRUE(connection.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER, s TEXT);").ok());
  ASSERT_TRUE(connection.execute_batch("PRAGMA cache_size = -8000").ok());
  // The temporary ends with this statement. As 8000 KiB is already more than 6144, it is not
  // active and must leave the size alone.
  EXPECT_FALSE(ScopedCacheSize(connection, 6 * 1024).active());
  EXPECT_EQ(cache_size(connection), -8000);
  ASSERT_TRUE(connection.execute_batch("PRAGMA cache_size = -1000").ok());
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction.ok());
    ScopedCacheSize larger(connection, 6 * 1024);
    ASSERT_TRUE(larger.active());
    ASSERT_TRUE(connection
                    .execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                                   " INSERT INTO t SELECT i, printf('%0200d', i) FROM n;")
                    .ok());
    int used = 0;
    int peak = 0;
    ASSERT_EQ(sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &peak, 0), SQLITE_OK);
    // Shows that the cache really grew; otherwise the small figure after `end()` would prove
    // nothing.
    EXPECT_GT(used, 3000 * 1024);
    ASSERT_TRUE(larger.end().ok());
    EXPECT_FALSE(larger.active());
    EXPECT_EQ(cache_size(connection), -1000);
    ASSERT_EQ(sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &peak, 0), SQLITE_OK);
    EXPECT_LT(used, 1000 * 1024);
    ASSERT_TRUE(connection.execute_batch("INSERT INTO t VALUES (20001, 'last')").ok());
    ASSERT_TRUE(transaction.value().commit().ok());
  }
  // A second connection sees only what was committed, so these totals come from the database and
  // not from the first connection's cache.
  auto reopened = Connection::open(folder.file("cache.db"));
  ASSERT_TRUE(reopened.ok());
  auto statement = reopened.value().prepare("SELECT COUNT(*), SUM(n) FROM t");
  ASSERT_TRUE(statement.ok() && statement.value().step().value());
  EXPECT_EQ(statement.value().integer(0).value(), 20001);
  // The numbers 1 to 20001 add up to 200,030,001; count and sum together show that no row was lost
  // or written twice.
  EXPECT_EQ(statement.value().integer(1).value(), std::int64_t{20001} * 20002 / 2);
}

std::int64_t foreign_keys(Connection& connection) {
  auto statement = connection.prepare("PRAGMA foreign_keys");
  EXPECT_TRUE(statement.ok() && statement.value().step().value());
  return statement.value().integer(0).value();
}

// Within an unchecked transaction a row may name a missing parent and a
// parent's delete takes no child with it; however the transaction ends, the
// connection checks again, and a checked one stays checked.
TEST(UncheckedTransaction, ChecksAreOffWithinItAndBackHoweverItEnds) {
  // `Dropped` has no branch below: the transaction just goes out of scope unfinished.
  enum class End { Commit, Rollback, Dropped, Thrown, FailedStatement };
  const std::pair<End, const char*> ends[] = {{End::Commit, "committed"},
                                              {End::Rollback, "rolled back"},
                                              {End::Dropped, "dropped"},
                                              {End::Thrown, "left by an exception"},
                                              {End::FailedStatement, "after a failed statement"}};
  for (const auto& [end, name] : ends) {
    SCOPED_TRACE(name);
    auto opened = Connection::open(":memory:");
    ASSERT_TRUE(opened.ok());
    Connection connection = std::move(opened).value();
    ASSERT_TRUE(connection
                    .execute_batch("PRAGMA foreign_keys = 1; CREATE TABLE p (id TEXT PRIMARY KEY);"
                                   " CREATE TABLE c (p TEXT NOT NULL REFERENCES p(id) ON DELETE CASCADE);"
                                   " INSERT INTO p VALUES ('a'); INSERT INTO c VALUES ('a');")
                    .ok());
    try {
      // SQLite ignores a change of foreign_keys inside a transaction, so the checks have to go off
      // before it begins and come back after it ends. The `try` block holds the transaction so
      // that it is destroyed before the checks further down, also when the exception unwinds it.
      auto transaction = Transaction::begin_unchecked(connection);
      ASSERT_TRUE(transaction.ok());
      EXPECT_EQ(foreign_keys(connection), 0);
      // With checks on, the insert would be refused and the delete would cascade to the child 'a'.
      // With them off, `c` holds both 'a' and 'missing'.
      ASSERT_TRUE(connection.execute_batch("INSERT INTO c VALUES ('missing'); DELETE FROM p").ok());
      EXPECT_FALSE(Transaction::begin_unchecked(connection).ok());  // not within one
      // The refused second begin must not switch the checks back on for the transaction still
      // open.
      EXPECT_EQ(foreign_keys(connection), 0);
      if (end == End::Commit) {
        ASSERT_TRUE(transaction.value().commit().ok());
      } else if (end == End::Rollback) {
        transaction.value().rollback();
      } else if (end == End::Thrown) {
        throw std::runtime_error("thrown");
      } else if (end == End::FailedStatement) {
        EXPECT_FALSE(connection.execute_batch("INSERT INTO nowhere VALUES (1)").ok());
      }
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(foreign_keys(connection), 1);
    auto count = connection.prepare("SELECT COUNT(*) FROM c");
    ASSERT_TRUE(count.ok() && count.value().step().value());
    // A commit keeps 'a' and 'missing'; every other end rolls back to the single 'a'.
    EXPECT_EQ(count.value().integer(0).value(), end == End::Commit ? 2 : 1);
    EXPECT_FALSE(connection.execute_batch("INSERT INTO c VALUES ('absent')").ok());  // checked again
  }
  // A connection that did not check before does not after.
  auto opened = Connection::open(":memory:");
  ASSERT_TRUE(opened.ok());
  Connection unchecked = std::move(opened).value();
  ASSERT_TRUE(unchecked.execute_batch("PRAGMA foreign_keys = 0").ok());
  ASSERT_TRUE(Transaction::begin_unchecked(unchecked).value().commit().ok());
  EXPECT_EQ(foreign_keys(unchecked), 0);
}

}  // namespace
}  // namespace kestrabel::store
