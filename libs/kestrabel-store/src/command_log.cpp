#include "kestrabel/store/command_log.hpp"

#include <string>

#include "kestrabel/foundation/clock.hpp"

namespace kestrabel::store {

StoreResult<std::int64_t> insert_command(Connection& connection, std::string_view decision_id,
                                         std::string_view command_json,
                                         const std::optional<std::string>& inverse_json) {
  KESTRABEL_TRY(auto statement, connection.prepare("INSERT INTO command_log"
                                                   " (decision_id, command_json, inverse_json, state, executed_at)"
                                                   " VALUES (?1, ?2, ?3, 'applied', ?4)"));
  // The texts are bound in place: an import's command runs to megabytes.
  KESTRABEL_TRY_VOID(statement.bind(1, decision_id));
  KESTRABEL_TRY_VOID(statement.bind_in_place(2, command_json));
  if (inverse_json) {
    KESTRABEL_TRY_VOID(statement.bind_in_place(3, *inverse_json));
  } else {
    KESTRABEL_TRY_VOID(statement.bind_null(3));
  }
  KESTRABEL_TRY_VOID(statement.bind(4, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return connection.last_insert_rowid();
}

// Where a decision's undone rows can lie. Every undone row of a decision
// comes after every applied row of it that still has an inverse:
//   - a row logged by discard_undone_commands finds no undone row left;
//   - insert_command logs note_blind only, whose inverse is always NULL;
//   - undo takes the newest applied row with an inverse, so the rows it
//     leaves applied with an inverse all lie before it;
//   - redo takes the oldest undone row back, so the undone rows left all lie
//     after it;
//   - inverses are only narrowed or cleared, and only on applied rows.
// So both statements below look only past the newest applied row with an
// inverse: the decision's (decision_id, seq) index is walked back from its
// end to that row, then forward over what follows it. After an answer
// (which has an inverse) that is a constant number of rows at any length of
// the log. Files of every format obey the same rules; nothing in them
// changes.
constexpr const char* kAfterNewestUndoable =
    " seq > coalesce((SELECT seq FROM command_log WHERE decision_id = ?1 AND state = 'applied'"
    " AND inverse_json IS NOT NULL ORDER BY seq DESC LIMIT 1), 0)";

StoreResult<std::int64_t> discard_undone_commands(Connection& connection, std::string_view decision_id,
                                                  std::string_view command_json,
                                                  const std::optional<std::string>& inverse_json) {
  {
    KESTRABEL_TRY(auto statement,
                  connection.prepare(std::string("UPDATE command_log SET state = 'discarded'"
                                                 " WHERE decision_id = ?1 AND state = 'undone' AND") +
                                     kAfterNewestUndoable));
    KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
    KESTRABEL_TRY_VOID(statement.run());
  }
  return insert_command(connection, decision_id, command_json, inverse_json);
}

StoreResult<std::vector<HistoryRow>> load_command_history(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT seq, command_json, state, executed_at FROM command_log"
                                                   " WHERE decision_id = ?1 ORDER BY seq"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::vector<HistoryRow> rows;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) return rows;
    HistoryRow row;
    KESTRABEL_TRY(row.seq, statement.integer(0));
    KESTRABEL_TRY(row.command_json, statement.text(1));
    KESTRABEL_TRY(row.state, statement.text(2));
    KESTRABEL_TRY(row.executed_at, statement.integer(3));
    rows.push_back(std::move(row));
  }
}

StoreResult<void> set_command_state(Connection& connection, std::int64_t seq, std::string_view state) {
  KESTRABEL_TRY(auto statement, connection.prepare("UPDATE command_log SET state = ?2 WHERE seq = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(seq, state));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

namespace {

StoreResult<std::optional<CommandStep>> one_step(Connection& connection, const char* sql,
                                                 std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<CommandStep>();
  CommandStep step;
  KESTRABEL_TRY(step.seq, statement.integer(0));
  KESTRABEL_TRY(step.json, statement.text(1));
  return std::optional<CommandStep>(std::move(step));
}

}  // namespace

StoreResult<std::optional<CommandStep>> next_redo_command(Connection& connection, std::string_view decision_id) {
  static const std::string sql =
      std::string("SELECT seq, command_json FROM command_log WHERE decision_id = ?1 AND state = 'undone' AND") +
      kAfterNewestUndoable + " ORDER BY seq ASC LIMIT 1";
  return one_step(connection, sql.c_str(), decision_id);
}

StoreResult<std::optional<CommandStep>> next_undo_command(Connection& connection, std::string_view decision_id) {
  return one_step(connection,
                  "SELECT seq, inverse_json FROM command_log WHERE decision_id = ?1 AND state = 'applied'"
                  " AND inverse_json IS NOT NULL ORDER BY seq DESC LIMIT 1",
                  decision_id);
}

StoreResult<std::optional<KeyedJsonRow>> next_keyed_json_row(Statement& statement) {
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<KeyedJsonRow>();
  KeyedJsonRow out;
  KESTRABEL_TRY(out.key, statement.integer(0));
  KESTRABEL_TRY(out.text, statement.text(1));
  return std::optional<KeyedJsonRow>(std::move(out));
}

}  // namespace kestrabel::store
