/*
 * Wraps SQLite connections, statements, transactions and a temporary cache size, handing failures
 * back as results rather than exceptions. A query goes from prepare(), which reuses an idle
 * statement from the connection's StatementCache or compiles one, through bind and step to the
 * typed column readers; releasing the Statement resets it and puts it back. Connection and its
 * statements share the cache through a shared_ptr, so a statement may outlive close(). Two hooks
 * feed heap-held state owned by the Connection: row-change counters behind the stamps, and flags
 * that let log checkpoints be put off. Transaction and ScopedCacheSize undo their effect in their
 * destructors unless ended earlier.
 */
#include "kestrabel/store/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gathered_writes.hpp"

namespace kestrabel::store {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Puts a backslash before quotes and backslashes so the text can stand between quotes: a"b becomes
// a\"b. Other characters, line breaks included, pass through as they are.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

namespace detail {

// The reset statements of one connection by their SQL text. Only idle
// statements are kept: a statement still being stepped is never handed out
// twice, so a query run inside another of the same text gets its own.
struct StatementCache {
  // Few texts are run often; a text made per call (a list of values spelled
  // out) must not grow the cache without end.
  static constexpr std::size_t kMaxIdle = 256;
  // Several copies of one text are idle together only after nested or parallel use of it, so a
  // short list is enough; further copies are finalised.
  static constexpr std::size_t kMaxIdlePerText = 4;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  sqlite3* db = nullptr;  // null once the connection closed
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle;
  // The sum of the list sizes in `idle`. take(), give_back() and clear() must each keep it in
  // step, since it decides whether another statement may be kept.
  std::size_t idle_count = 0;

  explicit StatementCache(sqlite3* connection) : db(connection) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // Finalises idle statements only; those handed out are not in the lists. It also destroys the
  // lists, so `home` pointers held by live statements dangle afterwards, and close() sets db to
  // null right after it so that they are not followed.
  void clear() {
    for (auto& [text, statements] : idle) {
      for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    }
    idle.clear();
    idle_count = 0;
  }

  // An idle statement of the text, or none; and the list a statement of the
  // text goes back to, found once here rather than again when it does (an
  // import runs tens of thousands of statements of a few long texts). The
  // lists stay where they are until clear().
  std::pair<sqlite3_stmt*, std::vector<sqlite3_stmt*>*> take(std::string_view text) {
    auto found = idle.find(text);
    if (found == idle.end()) {
      // With the map full, an unknown text gets no list. The caller then compiles its statement as
      // usual, and give_back() looks for a place by text.
      if (idle.size() >= kMaxIdle) return {nullptr, nullptr};
      found = idle.emplace(std::string(text), std::vector<sqlite3_stmt*>{}).first;
    }
    if (found->second.empty()) return {nullptr, &found->second};
    // The last one returned is taken first, which makes the removal a plain pop_back.
    sqlite3_stmt* statement = found->second.back();
    found->second.pop_back();
    --idle_count;
    return {statement, &found->second};
  }

  // Resets the statement and keeps it in `home` (its text's list, or none:
  // looked up by its text), or finalises it.
  void give_back(sqlite3_stmt* statement, std::vector<sqlite3_stmt*>* home) {
    // This test must come before `home` is touched: once the connection closed, the list it points
    // to is gone.
    if (db == nullptr || idle_count >= kMaxIdle) {
      sqlite3_finalize(statement);
      return;
    }
    sqlite3_reset(statement);
    // sqlite3_reset keeps the bound values, so they are cleared separately. Otherwise the next
    // user would inherit them, and a value bound in place could point at memory that no longer
    // exists.
    sqlite3_clear_bindings(statement);
    if (home == nullptr) {
      // The view points into the statement's own copy of its SQL, which is valid here because the
      // statement is not finalised before the lookup ends.
      std::string_view text = sqlite3_sql(statement);
      auto found = idle.find(text);
      if (found == idle.end()) found = idle.emplace(std::string(text), std::vector<sqlite3_stmt*>{}).first;
      home = &found->second;
    }
    if (home->size() >= kMaxIdlePerText) {
      sqlite3_finalize(statement);
      return;
    }
    home->push_back(statement);
    ++idle_count;
  }
};

}  // namespace detail

std::string SqliteError::debug() const {
  return "SqliteError { code: " + std::to_string(code) + ", message: \"" + escaped(message) + "\" }";
}

// ---- Connection ----

namespace {

// The connection's one update hook: counts the row changes of the tables a
// ChangeStamp covers, and apart those that are not an appended answer; and
// those of the tables a candidate is read from.
void count_answer_change(void* counter, int operation, const char*, const char* table, sqlite3_int64) {
  static constexpr std::string_view kTables[] = {"candidates", "preference_events", "retired_events",
                                                 "judgement_provenance"};
  static constexpr std::string_view kCandidateTables[] = {"candidates",   "candidate_tags",  "attribute_values",
                                                          "media_items",  "document_blocks", "block_owners"};
  const std::string_view name(table);
  auto& changes = *static_cast<Connection::AnswerChanges*>(counter);
  // No early return here, because "candidates" is in both lists and has to be counted in both
  // ways.
  if (std::find(std::begin(kCandidateTables), std::end(kCandidateTables), name) != std::end(kCandidateTables)) {
    ++changes.candidates;
  }
  if (std::find(std::begin(kTables), std::end(kTables), name) == std::end(kTables)) return;
  ++changes.all;
  const bool appended =
      operation == SQLITE_INSERT && (name == "preference_events" || name == "judgement_provenance");
  if (!appended) ++changes.rewrites;
}

// The connection's log hook in place of SQLite's automatic checkpoint, which
// it does the same way unless checkpoints are deferred.
int after_log_commit(void* state, sqlite3* db, const char* name, int pages) {
  auto& checkpoints = *static_cast<Connection::Checkpoints*>(state);
  if (pages < Connection::kCheckpointPages) return SQLITE_OK;
  if (checkpoints.deferred.load()) {
    checkpoints.due.store(true);
  } else {
    // A checkpoint run here also covers the pages of earlier commits that were put off, so nothing
    // is due any longer.
    checkpoints.due.store(false);
    sqlite3_wal_checkpoint(db, name);
  }
  return SQLITE_OK;
}

}  // namespace

// The hooks get raw pointers to the counters and flags. Both live on the heap behind unique_ptrs,
// so moving the Connection leaves their addresses, and with them the hooks, valid.
Connection::Connection(sqlite3* db)
    : db_(db),
      cache_(std::make_shared<detail::StatementCache>(db)),
      answer_changes_(std::make_unique<AnswerChanges>()),
      checkpoints_(std::make_unique<Checkpoints>()) {
  sqlite3_update_hook(db_, count_answer_change, answer_changes_.get());
  sqlite3_wal_hook(db_, after_log_commit, checkpoints_.get());
}

// Ending the deferral does not run a checkpoint that is already due. It waits for
// checkpoint_if_due() or for the next commit that finds the log over the limit.
void Connection::defer_checkpoints(bool deferred) {
  if (checkpoints_) checkpoints_->deferred.store(deferred);
}

bool Connection::checkpoint_due() const { return checkpoints_ && checkpoints_->due.load(); }

SqlResult<void> Connection::checkpoint_if_due() {
  // The flag is taken down before the work, so a commit that sets it during the checkpoint is not
  // lost. It is tested last in the condition, so a closed connection does not consume it.
  if (db_ == nullptr || !checkpoints_ || !checkpoints_->due.exchange(false)) return {};
  // PASSIVE copies what it can without waiting for readers or writers, and the null name covers
  // the attached databases too.
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // Put back so that a later call tries again.
    checkpoints_->due.store(true);
    return fail(error_of(rc));
  }
  return {};
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      answer_changes_(std::move(other.answer_changes_)),
      checkpoints_(std::move(other.checkpoints_)),
      graph_memo_(std::move(other.graph_memo_)),
      tally_memo_(std::move(other.tally_memo_)),
      candidate_memo_(std::move(other.candidate_memo_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed first; its hooks must be removed while the counters
    // they point to still exist.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    answer_changes_ = std::move(other.answer_changes_);
    checkpoints_ = std::move(other.checkpoints_);
    graph_memo_ = std::move(other.graph_memo_);
    tally_memo_ = std::move(other.tally_memo_);
    candidate_memo_ = std::move(other.candidate_memo_);
  }
  return *this;
}

// May be called repeatedly: the members are emptied as they are dealt with, and a moved-from
// connection has nothing left to close.
void Connection::close() {
  graph_memo_.reset();
  tally_memo_.reset();
  candidate_memo_.reset();
  if (cache_) {
    // Statements still held finalise themselves when released; the
    // connection stays open for them until then (sqlite3_close_v2).
    cache_->clear();
    cache_->db = nullptr;
    cache_.reset();
  }
  if (db_ != nullptr) {
    // With statements outstanding, sqlite3_close_v2 keeps the handle alive, while the counters and
    // flags can be destroyed with this object. The hooks are therefore removed before the handle
    // is let go.
    sqlite3_update_hook(db_, nullptr, nullptr);
    sqlite3_wal_hook(db_, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// Reads the error of the most recent call on the handle, so it has to be called before another
// SQLite call replaces it. The passed code matters only when the connection is closed, where its
// general description is used.
SqliteError Connection::error_of(int code) const {
  if (db_ == nullptr) return SqliteError{code, sqlite3_errstr(code)};
  return SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

SqlResult<Connection> Connection::open_with(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own locking of the handle, so a connection and its statements must not
  // be used by two threads at the same time.
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, detail::gathered_writes_vfs());
  if (rc != SQLITE_OK) {
    // SQLite can hand out a handle even when opening failed. Its message belongs to that handle,
    // so it is read before the handle is closed.
    SqliteError error{rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    if (db != nullptr) sqlite3_close_v2(db);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

SqlResult<Connection> Connection::open(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

SqlResult<Connection> Connection::open_reader(const std::string& path) { return open_with(path, SQLITE_OPEN_READONLY); }

// Runs the statements of the text in order and stops at the first failure. What ran before it
// stays in effect unless a surrounding transaction is rolled back. Rows are discarded.
SqlResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec reads up to a terminating zero, which a string_view need not have.
  const std::string script(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError error{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errmsg(db_)};
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return {};
}

// Compiles the first statement of the text, or reuses an idle one compiled from the very same
// text. The comparison is by characters, so a different space or letter case makes another entry.
SqlResult<Statement> Connection::prepare(std::string_view sql) {
  std::vector<sqlite3_stmt*>* home = nullptr;
  if (cache_) {
    auto [kept, list] = cache_->take(sql);
    if (kept != nullptr) return Statement(db_, kept, cache_, list);
    home = list;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // PERSISTENT tells SQLite that the statement will be kept for long, which suits one that goes
  // back to the cache.
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_of(rc));
  }
  // Only a statement that is the whole text is found again by it.
  const bool whole = stmt != nullptr && tail == sql.data() + sql.size();
  return whole ? Statement(db_, stmt, cache_, home) : Statement(db_, stmt, nullptr);
}

namespace {

// SQLite changes this number when another connection commits to the database, but not for commits
// of this one. The stamps therefore pair it with the counters of the update hook, which see this
// connection's own changes.
SqlResult<std::int64_t> data_version(Connection& connection) {
  KESTRABEL_TRY(auto statement, connection.prepare("PRAGMA data_version"));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(SqliteError{SQLITE_ERROR, "PRAGMA data_version gave no row"});
  return statement.integer(0);
}

}  // namespace

// Two equal stamps taken on one connection mean that the counted tables did not change in between
// as far as either source shows. The version also moves for other tables, so a different stamp
// does not prove a change. Stamps of different connections cannot be compared.
SqlResult<ChangeStamp> Connection::change_stamp() {
  KESTRABEL_TRY(std::int64_t version, data_version(*this));
  return ChangeStamp{version, answer_changes_ ? answer_changes_->all : 0};
}

SqlResult<ChangeStamp> Connection::candidate_stamp() {
  KESTRABEL_TRY(std::int64_t version, data_version(*this));
  return ChangeStamp{version, answer_changes_ ? answer_changes_->candidates : 0};
}

// SQLite switches autocommit off from BEGIN until the transaction ends. Asking it, rather than
// keeping a flag, also notices a transaction that SQLite rolled back by itself after an error.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

// Empty when the connection is closed and for a database without a file, such as one in memory.
std::string Connection::file_path() const {
  if (db_ == nullptr) return {};
  const char* path = sqlite3_db_filename(db_, "main");
  return path != nullptr ? std::string(path) : std::string();
}

SqlResult<void> Connection::set_busy_timeout(int millis) {
  const int rc = sqlite3_busy_timeout(db_, millis);
  if (rc != SQLITE_OK) return fail(error_of(rc));
  return {};
}

// ---- Statement ----

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<detail::StatementCache> cache,
                     std::vector<sqlite3_stmt*>* home)
    : db_(db), stmt_(stmt), cache_(std::move(cache)), home_(home) {}

Statement::~Statement() { release(); }

// Empties the members before giving the statement away, so a second call, or the destructor after
// a move, finds nothing to do. The local shared_ptr keeps the cache alive until give_back() has
// returned, even if this was its last owner.
void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  std::shared_ptr<detail::StatementCache> cache = std::move(cache_);
  cache_.reset();
  std::vector<sqlite3_stmt*>* home = std::exchange(home_, nullptr);
  if (stmt == nullptr) return;
  if (cache) {
    cache->give_back(stmt, home);
  } else {
    sqlite3_finalize(stmt);
  }
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      home_(std::exchange(other.home_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    home_ = std::exchange(other.home_, nullptr);
  }
  return *this;
}

SqlResult<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return fail(SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
  return {};
}

// SQLite copies the text during the call, so the caller's buffer may go at once.
SqlResult<void> Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// Binds without copying: the bytes must stay alive and unchanged until the parameter is bound anew
// or the statement is released. Meant for texts where the copy would cost.
SqlResult<void> Statement::bind_in_place(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

SqlResult<void> Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

SqlResult<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// Only an absent value becomes NULL; an empty string is still bound as text.
SqlResult<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

SqlResult<void> Statement::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

SqlResult<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

// True means a row is ready to be read, false that the statement has finished. Views into the
// previous row stop being valid with this call.
SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
}

// Steps to the end and drops the rows on the way. A statement that returns rows may not have done
// its whole work after the first step.
SqlResult<void> Statement::run() {
  while (true) {
    auto more = step();
    if (!more.ok()) return fail(std::move(more.error()));
    if (!*more) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// The column counts from 0. A NULL in column 2, named score, gives "invalid column type Null at
// index: 2, name: score".
SqliteError Statement::column_type_error(int column, int found) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return SqliteError{SQLITE_MISMATCH, std::string("invalid column type ") + storage_class_name(found) +
                                          " at index: " + std::to_string(column) +
                                          ", name: " + (name != nullptr ? name : "")};
}

// The column readers take each column's value once and read its type and
// bytes from it, rather than one column call for each.
SqlResult<std::string_view> Statement::text_of_value(int column, sqlite3_value* value) const {
  // The type is read before the text, since asking for the text can convert the value, after which
  // its type is no longer dependable.
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_TEXT) return fail(column_type_error(column, type));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // The length comes after the text call, because it then counts the bytes of the UTF-8 form that
  // call returned.
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  std::string_view view(bytes != nullptr ? bytes : "", size);
  if (!is_valid_utf8(view)) {
    const char* name = sqlite3_column_name(stmt_, column);
    return fail(SqliteError{SQLITE_MISMATCH, "invalid UTF-8 text at index: " + std::to_string(column) +
                                                 ", name: " + (name != nullptr ? name : "")});
  }
  return view;
}

// The view points into SQLite's memory for the current row and is valid until the next step or the
// release of the statement. optional_text() and text() return copies for longer use.
SqlResult<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::optional<std::string_view>();
  auto view = text_of_value(column, value);
  if (!view.ok()) return fail(std::move(view.error()));
  return std::optional<std::string_view>(*view);
}

SqlResult<std::string_view> Statement::text_view(int column) const {
  return text_of_value(column, sqlite3_column_value(stmt_, column));
}

SqlResult<std::optional<std::string>> Statement::optional_text(int column) const {
  auto view = optional_text_view(column);
  if (!view.ok()) return fail(std::move(view.error()));
  if (!*view) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**view));
}

SqlResult<std::string> Statement::text(int column) const {
  auto view = text_view(column);
  if (!view.ok()) return fail(std::move(view.error()));
  return std::string(*view);
}

// Nothing is converted: a stored 2.0 is a Real and gives an error rather than 2.
SqlResult<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(column_type_error(column, type));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

SqlResult<std::int64_t> Statement::integer(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_INTEGER) return fail(column_type_error(column, type));
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

SqlResult<bool> Statement::flag(int column) const {
  auto value = integer(column);
  if (!value.ok()) return fail(std::move(value.error()));
  return *value != 0;
}

// Integers are accepted and widened, so a stored 3 reads as 3.0. Text is refused even if it looks
// like a number.
SqlResult<std::optional<double>> Statement::optional_real(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<double>();
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(column_type_error(column, type));
  return std::optional<double>(sqlite3_column_double(stmt_, column));
}

SqlResult<double> Statement::real(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // NULL is turned away here, which is why the double dereference below finds a value.
  if (type == SQLITE_NULL) return fail(column_type_error(column, type));
  auto value = optional_real(column);
  if (!value.ok()) return fail(std::move(value.error()));
  return **value;
}

// ---- Transaction ----

SqlResult<Transaction> Transaction::begin(Connection& connection) {
  // IMMEDIATE takes the write lock at once. If another connection is writing, the failure comes
  // here, before work has been done, rather than at the first write.
  auto begun = connection.execute_batch("BEGIN IMMEDIATE");
  if (!begun.ok()) return fail(std::move(begun.error()));
  return Transaction(connection);
}

namespace {

// Sets the connection's foreign-key checks; answers whether they were on.
// Unlike PRAGMA foreign_keys this cannot fail, and callers change the
// setting outside a transaction only (within one the pragma is ignored).
bool set_foreign_keys(Connection& connection, bool on) {
  // Passing -1 below only asks for the setting. A connection that already has the wanted one is
  // left alone.
  int before = 0;
  (void)sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &before);
  if ((before != 0) != on) {
    (void)sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_ENABLE_FKEY, on ? 1 : 0, nullptr);
  }
  return before != 0;
}

}  // namespace

// Begins a transaction whose writes are not checked against foreign keys. Turning the checks on
// again does not look at rows already written, so the caller answers for their references. Checks
// that were off beforehand stay off afterwards.
SqlResult<Transaction> Transaction::begin_unchecked(Connection& connection) {
  // Refused before the setting is touched, so a failed call leaves the outer transaction and its
  // checks as they were.
  if (connection.in_transaction()) {
    return fail(SqliteError{SQLITE_MISUSE, "cannot begin a transaction within a transaction"});
  }
  const bool were_on = set_foreign_keys(connection, false);
  auto begun = begin(connection);
  if (!begun.ok()) {
    if (were_on) set_foreign_keys(connection, true);
    return begun;
  }
  // From here on the Transaction owes the restoring, which commit() and rollback() both do through
  // restore_checks().
  begun->checks_were_on_ = were_on;
  return begun;
}

// The source is left without a connection, so its destructor neither rolls back nor restores the
// checks.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      checks_were_on_(std::exchange(other.checks_were_on_, false)) {}

Transaction::~Transaction() { rollback(); }

void Transaction::restore_checks(Connection& connection) {
  // Also where a failed ROLLBACK left the transaction open: the rest of it
  // is then checked rather than not.
  if (std::exchange(checks_were_on_, false)) set_foreign_keys(connection, true);
}

SqlResult<void> Transaction::commit() {
  if (connection_ == nullptr) return {};
  // Cleared before the COMMIT, so the transaction counts as ended whatever the outcome: the
  // destructor does nothing more, and a second commit() returns success without running anything.
  Connection* connection = std::exchange(connection_, nullptr);
  auto committed = connection->execute_batch("COMMIT");
  // A COMMIT that failed may leave the transaction open; end it so the
  // connection is never left inside a half-finished change.
  if (connection->in_transaction()) (void)connection->execute_batch("ROLLBACK");
  restore_checks(*connection);
  return committed;
}

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  Connection* connection = std::exchange(connection_, nullptr);
  // SQLite ends a transaction by itself on some errors, such as a full disk, and a ROLLBACK would
  // then fail.
  if (connection->in_transaction()) (void)connection->execute_batch("ROLLBACK");
  restore_checks(*connection);
}

// ---- ScopedCacheSize ----

namespace {

std::optional<std::int64_t> pragma_integer(Connection& connection, const char* sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::nullopt;
  auto row = statement.value().step();
  if (!row || !row.value()) return std::nullopt;
  auto value = statement.value().integer(0);
  if (!value) return std::nullopt;
  return value.value();
}

}  // namespace

ScopedCacheSize::ScopedCacheSize(Connection& connection, int kib) : connection_(connection) {
  const std::optional<std::int64_t> size = pragma_integer(connection, "PRAGMA cache_size");
  if (!size) return;
  // A negative size counts KiB, a positive one pages.
  std::int64_t own_kib = -*size;
  if (*size > 0) {
    const std::optional<std::int64_t> page = pragma_integer(connection, "PRAGMA page_size");
    if (!page) return;
    own_kib = *size * *page / 1024;
  }
  if (own_kib >= kib) return;
  if (!connection.execute_batch("PRAGMA cache_size = -" + std::to_string(kib))) return;
  // Set only once the new size is in force, so an empty value tells end() and the destructor that
  // there is nothing to undo. The old number keeps its sign, and with it its unit.
  before_ = *size;
}

SqlResult<void> ScopedCacheSize::end() {
  if (!before_) return {};
  // Writes out the changed pages before the cache shrinks. The old size is put back even if this
  // fails.
  const int flushed = sqlite3_db_cacheflush(connection_.handle());
  auto restored = restore();
  if (flushed != SQLITE_OK) return fail(connection_.error_of(flushed));
  return restored;
}

SqlResult<void> ScopedCacheSize::restore() {
  if (!before_) return {};
  const std::int64_t before = *before_;
  // Emptied first, so the destructor does not repeat the work after end().
  before_.reset();
  auto restored = connection_.execute_batch("PRAGMA cache_size = " + std::to_string(before));
  (void)sqlite3_db_release_memory(connection_.handle());
  return restored;
}

// Pages changed and not written out stay held until the transaction ends:
// one left by a failure is rolled back rather than written.
ScopedCacheSize::~ScopedCacheSize() { (void)restore(); }

// Joins `rows` copies of `row` with commas behind `head`: "INSERT INTO t VALUES ", "(?,?)" and 2
// give "INSERT INTO t VALUES (?,?),(?,?)". The row text is repeated unchanged, so numbered
// parameters such as ?1 would mean the same value in each row. Zero rows give the head alone.
std::string many_rows_sql(std::string_view head, std::string_view row, std::size_t rows) {
  std::string text(head);
  text.reserve(head.size() + rows * (row.size() + 1));
  for (std::size_t k = 0; k < rows; ++k) {
    if (k > 0) text += ',';
    text += row;
  }
  return text;
}

}  // namespace kestrabel::store
