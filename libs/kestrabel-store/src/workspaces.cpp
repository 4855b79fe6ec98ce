#include "kestrabel/store/workspaces.hpp"

#include <string>

#include "kestrabel/foundation/clock.hpp"

namespace kestrabel::store {

StoreResult<bool> count_workspaces(Connection& connection) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT COUNT(*) FROM workspaces"));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return true;
  KESTRABEL_TRY(std::int64_t count, statement.integer(0));
  return count == 0;
}

StoreResult<std::optional<std::string>> first_workspace_id(Connection& connection) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT id FROM workspaces ORDER BY created_at, id LIMIT 1"));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  KESTRABEL_TRY(std::string id, statement.text(0));
  return std::optional<std::string>(std::move(id));
}

StoreResult<void> insert_default_workspace(Connection& connection) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("INSERT INTO workspaces (id, name, created_at) VALUES (?1, ?2, ?3)"));
  KESTRABEL_TRY_VOID(statement.bind_all("ws-default", "Kestrabel", now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

StoreResult<std::optional<DecisionRow>> read_decision_row(Statement& statement) {
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<DecisionRow>();
  DecisionRow out;
  KESTRABEL_TRY(out.id, statement.text(0));
  KESTRABEL_TRY(out.name, statement.text(1));
  KESTRABEL_TRY(out.candidates, statement.integer(2));
  KESTRABEL_TRY(out.archived, statement.flag(3));
  return std::optional<DecisionRow>(std::move(out));
}

StoreResult<std::vector<DecisionRow>> load_decision_rows(Connection& connection) {
  KESTRABEL_TRY(auto statement, connection.prepare(std::string(kDecisionRowSelect) + kDecisionRowOrder));
  std::vector<DecisionRow> rows;
  while (true) {
    KESTRABEL_TRY(auto row, read_decision_row(statement));
    if (!row) return rows;
    rows.push_back(std::move(*row));
  }
}

}  // namespace kestrabel::store
