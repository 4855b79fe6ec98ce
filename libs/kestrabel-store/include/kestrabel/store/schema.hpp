#pragma once

// The workspace file's layout: format 21, reached by 21 migrations. The
// format is kept in PRAGMA user_version and equals the number of migrations
// applied. Migrations 1 to 20 are SQL scripts; 21 is code (the JPY
// correction).

#include <cstdint>
#include <string_view>

#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

inline constexpr std::int64_t kWorkspaceFormat = 21;

// The SQL script of migration `number` (1 to 20); empty for any other number.
std::string_view migration_script(int number);

// PRAGMA user_version.
SqlResult<std::int64_t> read_user_version(Connection& connection);

// Runs the migrations the file lacks, each with its new format number in one
// BEGIN IMMEDIATE transaction of its own; migrations committed before a
// failure stay. Re-reads user_version inside each transaction, so two
// programs migrating one file at once are safe.
Result<void, StoreError> migrate(Connection& connection);

// Like `migrate`, but stops after migration `last`. Tests build a file at
// every older format with it.
Result<void, StoreError> migrate_to(Connection& connection, std::int64_t last);

// Migration 21: multiplies by 100 the minor units of every JPY currency value
// in attribute_values.value_json / override_json and command_log.command_json
// / inverse_json, splicing the new digits into the stored text so that
// everything else stays byte for byte. Runs inside migrate's transaction.
Result<void, StoreError> fix_jpy_minor_units(Connection& connection);

// The JPY correction of one JSON text: the corrected text, or none when the
// text is left unchanged (not one JSON value, nested too deep, no JPY amount
// with a plain integer that can be multiplied without overflow).
std::optional<std::string> corrected_jpy_text(std::string_view text);

}  // namespace kestrabel::store
