#include "kestrabel/store/decisions.hpp"

#include <limits>

#include "columns.hpp"

namespace kestrabel::store {

namespace {

StoreError decision_not_found(std::string_view decision_id) {
  return StoreError::not_found("decision " + std::string(decision_id));
}

// One column of the decision's row as text (NULL allowed), or NotFound.
StoreResult<std::optional<std::string>> decision_column(Connection& connection, const char* sql,
                                                        std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(decision_not_found(decision_id));
  KESTRABEL_TRY(std::optional<std::string> text, statement.optional_text(0));
  return text;
}

StoreResult<std::string> required_decision_column(Connection& connection, const char* sql,
                                                  std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(decision_not_found(decision_id));
  KESTRABEL_TRY(std::string text, statement.text(0));
  return text;
}

template <class T>
std::vector<T> list_or_empty(std::string_view text) {
  auto read = json::read_body<std::vector<T>>(text);
  if (!read) return {};
  return std::move(read).value();
}

}  // namespace

StoreResult<RankingGoal> load_goal(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(std::string text,
                required_decision_column(connection, "SELECT goal FROM decisions WHERE id = ?1", decision_id));
  return detail::read_json_column<RankingGoal>(text);
}

StoreResult<std::pair<std::string, std::string>> load_decision_names(Connection& connection,
                                                                     std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT d.name, w.name FROM decisions d"
                                                   " JOIN workspaces w ON w.id = d.workspace_id WHERE d.id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(decision_not_found(decision_id));
  KESTRABEL_TRY(std::string decision, statement.text(0));
  KESTRABEL_TRY(std::string workspace, statement.text(1));
  return std::pair<std::string, std::string>(std::move(decision), std::move(workspace));
}

StoreResult<std::vector<Pairing>> load_pairing(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(std::string text,
                required_decision_column(connection, "SELECT pairing FROM decisions WHERE id = ?1", decision_id));
  return list_or_empty<Pairing>(text);
}

StoreResult<std::vector<std::string>> load_card_keys(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(std::string text,
                required_decision_column(connection, "SELECT card_keys FROM decisions WHERE id = ?1", decision_id));
  return list_or_empty<std::string>(text);
}

StoreResult<std::vector<std::string>> load_dimensions(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(std::string text,
                required_decision_column(connection, "SELECT dimensions FROM decisions WHERE id = ?1", decision_id));
  return list_or_empty<std::string>(text);
}

StoreResult<Criterion> load_criterion(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT criterion, criterion_version FROM decisions WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(decision_not_found(decision_id));
  Criterion criterion;
  KESTRABEL_TRY(criterion.text, statement.optional_text(0));
  KESTRABEL_TRY(std::int64_t version, statement.integer(1));
  if (version < 0 || version > std::numeric_limits<std::uint32_t>::max()) {
    return fail(StoreError::sqlite(SqliteError{20, "criterion_version " + std::to_string(version) +
                                                       " is out of range for an unsigned 32-bit number"}));
  }
  criterion.version = static_cast<std::uint32_t>(version);
  return criterion;
}

StoreResult<std::optional<std::string>> load_composition(Connection& connection, std::string_view decision_id) {
  return decision_column(connection, "SELECT composition FROM decisions WHERE id = ?1", decision_id);
}

StoreResult<bool> load_decision_archived(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT archived FROM decisions WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return false;
  KESTRABEL_TRY(bool archived, statement.flag(0));
  return archived;
}

std::string write_string_list_json(const std::vector<std::string>& texts) {
  return detail::write_json_column(texts);
}

StoreResult<void> delete_archived_decision_row(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(bool archived, load_decision_archived(connection, decision_id));
  if (!archived) return fail(StoreError::refused("Only an archived comparison can be permanently deleted"));
  KESTRABEL_TRY(auto statement, connection.prepare("DELETE FROM decisions WHERE id = ?1 AND archived = 1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY_VOID(statement.run());
  if (connection.changes() == 0) return fail(decision_not_found(decision_id));
  return {};
}

StoreResult<std::vector<Requirement>> load_requirements(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY_VOID(load_decision_names(connection, decision_id));
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT requirements FROM decision_requirements WHERE decision_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::vector<Requirement>();
  KESTRABEL_TRY(std::string text, statement.text(0));
  return detail::read_json_column<std::vector<Requirement>>(text);
}

}  // namespace kestrabel::store
