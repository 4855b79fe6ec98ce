/*
 * Brings a workspace file up to a given format by running numbered migrations in order, with the
 * number reached kept in SQLite's user_version. Each step has a transaction of its own, so a
 * failure at step 5 leaves steps 1 to 4 in place and a later call resumes at 5. The steps are SQL
 * scripts, apart from 21, which rewrites stored JSON row by row in code and relies on the
 * transaction that migrate_to has opened.
 */
#include "kestrabel/store/schema.hpp"

#include <string>
#include <utility>
#include <vector>

#include "jpy_scan.hpp"
#include "kestrabel/store/command_log.hpp"

namespace kestrabel::store {

// SQLite reports 0 for a file whose version was never set, and the same 0 is returned if no row
// comes back, so migrations then start from the first.
SqlResult<std::int64_t> read_user_version(Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  if (!statement.ok()) return fail(std::move(statement.error()));
  auto row = statement->step();
  if (!row.ok()) return fail(std::move(row.error()));
  if (!*row) return std::int64_t{0};
  return statement->integer(0);
}

namespace {

SqlResult<void> set_user_version(Connection& connection, std::int64_t version) {
  // A pragma takes no bound parameters; the number is ours, never outside text.
  return connection.execute_batch("PRAGMA user_version = " + std::to_string(version));
}

// SQLite ends the transaction itself on some errors, and a ROLLBACK with none open would fail. Its
// result is dropped so that the caller still reports the first error.
void rollback_if_open(Connection& connection) {
  if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
}

Result<void, StoreError> run_migration(Connection& connection, int number) {
  if (number == 21) return fix_jpy_minor_units(connection);
  auto done = connection.execute_batch(migration_script(number));
  if (!done.ok()) return fail(StoreError::sqlite(std::move(done.error())));
  return {};
}

}  // namespace

Result<void, StoreError> migrate_to(Connection& connection, std::int64_t last) {
  auto before = read_user_version(connection);
  if (!before.ok()) return fail(StoreError::sqlite(std::move(before.error())));
  const std::int64_t n = *before;
  for (int i = 1; i <= kWorkspaceFormat && i <= last; ++i) {
    if (n >= i) continue;
    // IMMEDIATE takes the write lock now, so no other connection can change the version between
    // the next read and the commit.
    auto begun = connection.execute_batch("BEGIN IMMEDIATE");
    if (!begun.ok()) return fail(StoreError::sqlite(std::move(begun.error())));
    // Read again under the write lock: another program may have applied it.
    auto inside = read_user_version(connection);
    if (!inside.ok()) {
      rollback_if_open(connection);
      return fail(StoreError::sqlite(std::move(inside.error())));
    }
    if (*inside >= i) {
      rollback_if_open(connection);
      continue;
    }
    auto migrated = run_migration(connection, i);
    if (migrated.ok()) {
      // Set inside the same transaction, so the changes and their number are committed or undone
      // together.
      auto versioned = set_user_version(connection, i);
      if (!versioned.ok()) migrated = fail(StoreError::sqlite(std::move(versioned.error())));
    }
    if (!migrated.ok()) {
      rollback_if_open(connection);
      return migrated;
    }
    auto committed = connection.execute_batch("COMMIT");
    // A COMMIT refused as busy leaves the transaction open, and this closes it. After a successful
    // one it does nothing.
    rollback_if_open(connection);
    if (!committed.ok()) return fail(StoreError::sqlite(std::move(committed.error())));
  }
  return {};
}

Result<void, StoreError> migrate(Connection& connection) { return migrate_to(connection, kWorkspaceFormat); }

std::optional<std::string> corrected_jpy_text(std::string_view text) { return detail::correct_jpy_amounts(text); }

Result<void, StoreError> fix_jpy_minor_units(Connection& connection) {
  struct Target {
    const char* select;
    const char* update;
  };
  // Fixed table and column names; the row's text and key are bound.
  static constexpr Target kTargets[] = {
      {"SELECT rowid, value_json FROM attribute_values WHERE value_json LIKE '%JPY%'",
       "UPDATE attribute_values SET value_json = ?1 WHERE rowid = ?2"},
      {"SELECT rowid, override_json FROM attribute_values WHERE override_json LIKE '%JPY%'",
       "UPDATE attribute_values SET override_json = ?1 WHERE rowid = ?2"},
      {"SELECT seq, command_json FROM command_log WHERE command_json LIKE '%JPY%'",
       "UPDATE command_log SET command_json = ?1 WHERE seq = ?2"},
      {"SELECT seq, inverse_json FROM command_log WHERE inverse_json LIKE '%JPY%'",
       "UPDATE command_log SET inverse_json = ?1 WHERE seq = ?2"},
  };
  for (const Target& target : kTargets) {
    // All matching rows are read before the first update, so the select does not run over a table
    // that is being changed.
    std::vector<KeyedJsonRow> rows;
    {
      auto statement = connection.prepare(target.select);
      if (!statement.ok()) return fail(StoreError::sqlite(std::move(statement.error())));
      while (true) {
        auto row = next_keyed_json_row(*statement);
        if (!row.ok()) return fail(std::move(row.error()));
        if (!*row) break;
        rows.push_back(std::move(**row));
      }
    }
    for (const KeyedJsonRow& row : rows) {
      auto corrected = detail::correct_jpy_amounts(row.text);
      if (!corrected) continue;
      auto statement = connection.prepare(target.update);
      if (!statement.ok()) return fail(StoreError::sqlite(std::move(statement.error())));
      auto bound = statement->bind_all(*corrected, row.key);
      if (bound.ok()) bound = statement->run();
      if (!bound.ok()) return fail(StoreError::sqlite(std::move(bound.error())));
    }
  }
  return {};
}

}  // namespace kestrabel::store
