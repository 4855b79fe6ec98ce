/*
 * Reads and inserts workspaces and decisions through prepared statements, passing the first error
 * on to the caller. The list and the search of decisions share one SELECT and one ORDER BY, with
 * the search putting its condition between them, and both feed the same row reader. That reader
 * takes columns by position, so the SELECT and the reader have to change together.
 */
#include "kestrabel/store/workspaces.hpp"

#include <string>

#include "kestrabel/foundation/clock.hpp"

namespace kestrabel::store {

// Answers whether the table is empty, not how many rows it has: true for 0 workspaces, false for 1
// or more.
StoreResult<bool> count_workspaces(Connection& connection) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT COUNT(*) FROM workspaces"));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return true;
  KESTRABEL_TRY(std::int64_t count, statement.integer(0));
  return count == 0;
}

// The oldest workspace, or nothing if there is none. The id decides between equal times, so the
// answer does not vary from call to call.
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

// Steps the statement itself, so the caller must not step beforehand or a row would be skipped.
// Nothing is returned once the rows have run out.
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

namespace {

// An error in one row fails the whole list; rows read before it are dropped.
StoreResult<std::vector<DecisionRow>> read_decision_rows(Statement& statement) {
  std::vector<DecisionRow> rows;
  while (true) {
    KESTRABEL_TRY(auto row, read_decision_row(statement));
    if (!row) return rows;
    rows.push_back(std::move(*row));
  }
}

// Follows a SELECT that names the decisions table `d` and has no WHERE of its own. Matching by id
// keeps a decision to one result even if its name, a candidate and a note all match. Of the notes,
// just those not superseded within the same decision count: if n3 replaces n2, the old wording of
// n2 is not found.
constexpr const char* kSearchCondition =
    " WHERE d.id IN ("
    "SELECT id FROM decisions WHERE unicode_lower(name) LIKE ?1 ESCAPE '\\'"
    " OR unicode_lower(COALESCE(criterion, '')) LIKE ?1 ESCAPE '\\'"
    " UNION SELECT decision_id FROM candidates WHERE unicode_lower(title) LIKE ?1 ESCAPE '\\'"
    " OR unicode_lower(COALESCE(subtitle, '')) LIKE ?1 ESCAPE '\\'"
    " OR unicode_lower(notes) LIKE ?1 ESCAPE '\\'"
    " OR unicode_lower(COALESCE(content, '')) LIKE ?1 ESCAPE '\\'"
    " UNION SELECT a.decision_id FROM annotations a WHERE unicode_lower(a.note) LIKE ?1 ESCAPE '\\'"
    " AND NOT EXISTS (SELECT 1 FROM annotations s WHERE s.supersedes = a.id AND s.decision_id = a.decision_id)"
    " UNION SELECT decision_id FROM document_blocks WHERE unicode_lower(text) LIKE ?1 ESCAPE '\\'"
    ")";

}  // namespace

StoreResult<std::vector<DecisionRow>> load_decision_rows(Connection& connection) {
  KESTRABEL_TRY(auto statement, connection.prepare(std::string(kDecisionRowSelect) + kDecisionRowOrder));
  return read_decision_rows(statement);
}

// The pattern is bound as given, so the caller lowers it in the same way and adds the wildcards. A
// backslash makes a wildcard literal: %50\%% finds texts containing "50%".
StoreResult<std::vector<DecisionRow>> search_decision_rows(Connection& connection, std::string_view pattern) {
  KESTRABEL_TRY(auto statement,
                connection.prepare(std::string(kDecisionRowSelect) + kSearchCondition + kDecisionRowOrder));
  KESTRABEL_TRY_VOID(statement.bind_all(pattern));
  return read_decision_rows(statement);
}

StoreResult<void> insert_decision(Connection& connection, std::string_view id, std::string_view workspace_id,
                                  std::string_view name, std::string_view goal_json, std::int64_t created_at) {
  KESTRABEL_TRY(auto statement, connection.prepare("INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
                                                   " VALUES (?1, ?2, ?3, ?4, ?5)"));
  KESTRABEL_TRY_VOID(statement.bind_all(id, workspace_id, name, goal_json, created_at));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

}  // namespace kestrabel::store
