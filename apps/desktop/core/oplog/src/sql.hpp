#pragma once

// Small statement helpers over the store's wrapper: every value bound as a
// parameter, nothing spliced into SQL text. Each runs its statement and lets
// it go before it returns, so texts are bound without a copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::oplog::sql {

using store::Connection;
using store::StoreResult;

// Runs a statement that returns no rows of interest; answers the rows changed.
template <class... Args>
StoreResult<std::int64_t> execute(Connection& connection, std::string_view text, const Args&... args) {
  KESTRABEL_TRY(auto statement, connection.prepare(text));
  KESTRABEL_TRY_VOID(statement.bind_all_in_place(args...));
  KESTRABEL_TRY_VOID(statement.run());
  return connection.changes();
}

// The integer of the first column of the first row (0 when there is none).
template <class... Args>
StoreResult<std::int64_t> integer(Connection& connection, std::string_view text, const Args&... args) {
  KESTRABEL_TRY(auto statement, connection.prepare(text));
  KESTRABEL_TRY_VOID(statement.bind_all_in_place(args...));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::int64_t{0};
  KESTRABEL_TRY(auto value, statement.integer(0));
  return value;
}

// The first column of the first row as optional text; none without a row.
// `found` tells a row holding NULL from no row.
template <class... Args>
StoreResult<std::optional<std::optional<std::string>>> text_row(Connection& connection, std::string_view text,
                                                               const Args&... args) {
  KESTRABEL_TRY(auto statement, connection.prepare(text));
  KESTRABEL_TRY_VOID(statement.bind_all_in_place(args...));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<std::optional<std::string>>{};
  KESTRABEL_TRY(auto value, statement.optional_text(0));
  return std::optional<std::optional<std::string>>{std::move(value)};
}

inline std::int64_t flag(bool value) { return value ? 1 : 0; }

}  // namespace kestrabel::oplog::sql
