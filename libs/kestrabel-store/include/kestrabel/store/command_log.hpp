#pragma once

// The command log: one row per logged change, its inverse, and its state
// ("applied", "undone" or "discarded"). Discarded is final.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

// One row of load_command_history; the texts are handed over as stored.
struct HistoryRow {
  std::int64_t seq = 0;
  std::string command_json;
  std::string state;
  std::int64_t executed_at = 0;

  bool operator==(const HistoryRow&) const = default;
};

// An undo or redo step: the row and its JSON (the inverse for undo, the
// command for redo).
struct CommandStep {
  std::int64_t seq = 0;
  std::string json;

  bool operator==(const CommandStep&) const = default;
};

// Logs a change as "applied" at now_millis; answers the new seq.
StoreResult<std::int64_t> insert_command(Connection& connection, std::string_view decision_id,
                                         std::string_view command_json,
                                         const std::optional<std::string>& inverse_json);

// Marks the decision's undone rows discarded, then logs the change; a
// failure of the first statement inserts nothing.
StoreResult<std::int64_t> discard_undone_commands(Connection& connection, std::string_view decision_id,
                                                  std::string_view command_json,
                                                  const std::optional<std::string>& inverse_json);

// The decision's rows, oldest first, every state included.
StoreResult<std::vector<HistoryRow>> load_command_history(Connection& connection, std::string_view decision_id);

// Sets a row's state; no such row changes nothing.
StoreResult<void> set_command_state(Connection& connection, std::int64_t seq, std::string_view state);

// The oldest undone row of the decision, or none.
StoreResult<std::optional<CommandStep>> next_redo_command(Connection& connection, std::string_view decision_id);

// The newest applied row of the decision that has an inverse, or none.
StoreResult<std::optional<CommandStep>> next_undo_command(Connection& connection, std::string_view decision_id);

// One (integer key, text) row of a query whose first two columns are those.
struct KeyedJsonRow {
  std::int64_t key = 0;
  std::string text;
};

// Steps the query once: the next row, none after the last; a row that cannot
// be read is the error of the whole reading.
StoreResult<std::optional<KeyedJsonRow>> next_keyed_json_row(Statement& statement);

}  // namespace kestrabel::store
