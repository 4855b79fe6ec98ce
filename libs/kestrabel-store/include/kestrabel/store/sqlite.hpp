#pragma once

#include "kestrabel/foundation/utf8.hpp"
// The one SQLite wrapper of the system: a connection, a prepared statement
// with typed column readers, and the BEGIN IMMEDIATE transaction guard.
//
// Column readers refuse what SQLite would silently convert: a NULL, a value
// of another storage class, or text that is not valid UTF-8 is an error, never
// a coerced value. Every statement is prepared, bound by position, run and
// finalised by the caller's one function; no statement is cached. What the
// store derives from a decision's answers may be kept on the connection
// while they are unchanged (ChangeStamp; graph_memo.hpp, answer_tallies.hpp),
// and so may its candidates (candidate_memo.hpp).

#include <cstdint>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrabel/foundation/result.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace kestrabel::store {

// An error of SQLite or of this wrapper, with SQLite's (extended) result code
// and its message as SQLite words it.
struct SqliteError {
  int code = 0;
  std::string message;

  // "SqliteError { code: 19, message: \"...\" }".
  std::string debug() const;
  bool operator==(const SqliteError&) const = default;
};

template <class T>
using SqlResult = Result<T, SqliteError>;

class Statement;
struct GraphMemo;
struct TallyMemo;
struct CandidateMemo;

// Where a decision's answers stand as one connection sees them: PRAGMA
// data_version, which moves when another connection commits, and the rows
// this connection has inserted, updated or deleted since it opened in the
// tables the answers and the graph are read from (candidates,
// preference_events, retired_events, judgement_provenance; counted by
// SQLite's update hook, which sees every row change of those tables: they
// have rowids, and with foreign keys on a DELETE of one never takes the
// truncate path that passes the hook by). Every change of that content moves
// one of the two, whether it is committed or rolled back; so two equal
// stamps taken outside a transaction see the same answers, whatever else was
// written in between. (Within a transaction a change may be rolled back
// after a stamp was taken, and the content go back while the stamp stays.)
struct ChangeStamp {
  std::int64_t data_version = 0;
  std::int64_t changes = 0;
  bool operator==(const ChangeStamp&) const = default;
};

namespace detail {
struct StatementCache;
}

// Owns one sqlite3 connection; closed when destroyed. Movable, not copyable.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the file for reading and writing, creating it when missing.
  static SqlResult<Connection> open(const std::string& path);
  // Opens an existing file for reading only, as one more reader beside a
  // connection that writes it.
  static SqlResult<Connection> open_reader(const std::string& path);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs a script of one or more statements as one batch.
  SqlResult<void> execute_batch(std::string_view sql);
  SqlResult<Statement> prepare(std::string_view sql);

  // True while a transaction is open (the connection is not in autocommit).
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Rows changed by this connection since it opened: only grows.
  std::int64_t total_changes() const;
  // The main database's file; empty for one in memory or a closed connection.
  std::string file_path() const;
  SqlResult<void> set_busy_timeout(int millis);
  // Closes now; later calls fail. Closing twice is harmless.
  void close();

  // The connection's current error as an SqliteError with `code`.
  SqliteError error_of(int code) const;

  // Counted by the update hook.
  struct AnswerChanges {
    std::int64_t all = 0;
    std::int64_t rewrites = 0;
    std::int64_t candidates = 0;  // rows changed in the tables a candidate is read from
  };
  SqlResult<ChangeStamp> change_stamp();
  // The same for the tables a candidate is read from (candidates,
  // candidate_tags, attribute_values, media_items, document_blocks,
  // block_owners): `changes` counts this connection's row changes of those.
  SqlResult<ChangeStamp> candidate_stamp();
  // Of the changes a ChangeStamp counts, those that are not a row appended
  // to the answers (preference_events) or their provenance: only grows.
  std::int64_t rewrites() const { return answer_changes_ ? answer_changes_->rewrites : 0; }
  // Checkpoints of the write-ahead log. As SQLite's own, the commit that
  // leaves the log at kCheckpointPages or more copies it into the file. While
  // deferred (set and read from any thread, without the workspace lock) that
  // commit only notes the checkpoint as due, and checkpoint_if_due runs it
  // later. A commit is as durable either way: under synchronous NORMAL the
  // log is synced at checkpoints only.
  static constexpr int kCheckpointPages = 1000;
  void defer_checkpoints(bool deferred);
  bool checkpoint_due() const;
  // A passive checkpoint, when one is due; outside a transaction.
  SqlResult<void> checkpoint_if_due();
  struct Checkpoints {
    std::atomic<bool> deferred{false};
    std::atomic<bool> due{false};
  };

  // The current graph kept by shared_current_graph (graph_memo.hpp).
  std::shared_ptr<GraphMemo>& graph_memo() { return graph_memo_; }
  // The answer tallies kept by answer_tallies (answer_tallies.hpp).
  std::shared_ptr<TallyMemo>& tally_memo() { return tally_memo_; }
  // The candidates kept by shared_candidates (candidate_memo.hpp).
  std::shared_ptr<CandidateMemo>& candidate_memo() { return candidate_memo_; }

 private:
  explicit Connection(sqlite3* db);
  static SqlResult<Connection> open_with(const std::string& path, int flags);
  sqlite3* db_ = nullptr;
  // Shared with the statements it hands out, so that one released after the
  // connection closed is finalised rather than kept.
  std::shared_ptr<detail::StatementCache> cache_;
  // Rows changed in the answers' tables (ChangeStamp); on the heap, where
  // the update hook finds it however the connection is moved.
  std::unique_ptr<AnswerChanges> answer_changes_;
  // On the heap for the log hook, as answer_changes_.
  std::unique_ptr<Checkpoints> checkpoints_;
  std::shared_ptr<GraphMemo> graph_memo_;
  std::shared_ptr<TallyMemo> tally_memo_;
  std::shared_ptr<CandidateMemo> candidate_memo_;
};

// One prepared statement; finalised when destroyed. Parameters and columns
// are numbered as SQL numbers them: parameters from 1, columns from 0.
class Statement {
 public:
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SqlResult<void> bind(int index, std::string_view text);
  // Without a copy: the text must outlive every step of this binding.
  SqlResult<void> bind_in_place(int index, std::string_view text);
  SqlResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, std::int64_t value);
  SqlResult<void> bind(int index, double value);
  SqlResult<void> bind_null(int index);
  // An absent optional is bound as NULL.
  SqlResult<void> bind(int index, const std::optional<std::string>& text);
  SqlResult<void> bind(int index, const std::optional<double>& value);
  SqlResult<void> bind(int index, const std::optional<std::int64_t>& value);

  // Binds every argument in order to ?1, ?2, ...; the first failure wins.
  template <class... Args>
  SqlResult<void> bind_all(const Args&... args) {
    SqlResult<void> result{};
    int index = 0;
    auto one = [&](const auto& arg) {
      ++index;
      if (result.ok()) result = bind(index, arg);
    };
    (one(args), ...);
    return result;
  }

  // bind_all with texts bound without a copy: each must outlive every step
  // of this binding, as the arguments of a call that runs the statement to
  // its end and releases it do.
  template <class... Args>
  SqlResult<void> bind_all_in_place(const Args&... args) {
    SqlResult<void> result{};
    int index = 0;
    auto one = [&](const auto& arg) {
      using Arg = std::decay_t<decltype(arg)>;
      ++index;
      if (!result.ok()) return;
      if constexpr (std::is_convertible_v<const Arg&, std::string_view>) {
        result = bind_in_place(index, std::string_view(arg));
      } else if constexpr (std::is_same_v<Arg, std::optional<std::string>>) {
        result = arg ? bind_in_place(index, *arg) : bind_null(index);
      } else {
        result = bind(index, arg);
      }
    };
    (one(args), ...);
    return result;
  }

  // One step: true when a row is ready, false when the statement is done.
  SqlResult<bool> step();
  // Steps to the end, for statements that return no rows of interest.
  SqlResult<void> run();

  // Typed readers of the current row. NULL, another storage class and
  // invalid UTF-8 are errors.
  SqlResult<std::string> text(int column) const;
  SqlResult<std::optional<std::string>> optional_text(int column) const;
  // The same checks without a copy: the bytes stay valid until the next
  // step, reset or finalisation.
  SqlResult<std::string_view> text_view(int column) const;
  SqlResult<std::optional<std::string_view>> optional_text_view(int column) const;
  SqlResult<std::int64_t> integer(int column) const;
  SqlResult<std::optional<std::int64_t>> optional_integer(int column) const;
  // A flag column: true for every integer other than 0.
  SqlResult<bool> flag(int column) const;
  // A REAL column; a stored integer is converted to a float.
  SqlResult<double> real(int column) const;
  SqlResult<std::optional<double>> optional_real(int column) const;

  int column_count() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<detail::StatementCache> cache,
            std::vector<sqlite3_stmt*>* home = nullptr);
  // Back to the connection's cache, or finalised when it has no room.
  void release();
  SqliteError column_type_error(int column, int found) const;
  // The text of column `column`'s value; another storage class (NULL
  // included) and invalid UTF-8 are errors.
  SqlResult<std::string_view> text_of_value(int column, sqlite3_value* value) const;
  SqlResult<void> check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;  // none: finalised when released
  std::vector<sqlite3_stmt*>* home_ = nullptr;     // in cache_: where it goes back to
};

// BEGIN IMMEDIATE ... COMMIT: the write lock is taken when the transaction
// begins, not at its first write. Rolled back when destroyed uncommitted.
class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& connection);
  // The same with the connection's foreign-key checks off, and with them
  // their ON DELETE and ON CONFLICT REPLACE actions: for a change that only
  // inserts rows whose references are known to hold (a DELETE may then also
  // pass by the update hook that ChangeStamp counts on). The checks are off
  // only while the transaction is open; however it ends (committed, rolled
  // back, failed, dropped) they are as they were before it began.
  static SqlResult<Transaction> begin_unchecked(Connection& connection);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  SqlResult<void> commit();
  // Rolls back now; an error of the ROLLBACK itself is dropped.
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  // The connection's checks back on once the transaction has ended.
  void restore_checks(Connection& connection);

  Connection* connection_ = nullptr;
  bool checks_were_on_ = false;  // begun unchecked, with the checks on before
};

// Inserts of many rows go in runs of this many to a statement: each run of
// a statement costs, beside its rows, the opening and closing of its cursors.
constexpr std::size_t kRowsPerStatement = 64;

// `head` followed by `rows` copies of `row`, commas between: the text of an
// INSERT of `rows` rows whose parameters are numbered in order.
std::string many_rows_sql(std::string_view head, std::string_view row, std::size_t rows);

// A page cache of `kib` KiB for the connection while it lives, where the
// connection's own is smaller; the connection's own size is back when it ends
// and the pages it held are given back. One that could not read or set the
// size, or was not needed, leaves the connection as it was.
class ScopedCacheSize {
 public:
  ScopedCacheSize(Connection& connection, int kib);
  ~ScopedCacheSize();
  ScopedCacheSize(const ScopedCacheSize&) = delete;
  ScopedCacheSize& operator=(const ScopedCacheSize&) = delete;

  bool active() const { return before_.has_value(); }

  // Ends the larger cache now, within a transaction too: the pages changed
  // so far are written to the log (they would be by the commit), so that
  // they can be given back rather than stay held until the commit. A failed
  // write leaves the transaction to be rolled back.
  SqlResult<void> end();

 private:
  SqlResult<void> restore();

  Connection& connection_;
  std::optional<std::int64_t> before_;  // PRAGMA cache_size as it was
};

using ::kestrabel::is_valid_utf8;

}  // namespace kestrabel::store
