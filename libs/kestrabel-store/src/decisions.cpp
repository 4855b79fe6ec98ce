/*
 * Loads a decision from its `decisions` row, either whole through `load_decision_row` or one part
 * at a time, and deletes archived decisions. The part loaders go through one pattern: prepare,
 * bind the id, step once, then decode the column. The whole-row path runs a single joined query
 * and falls back to the part loaders when a column does not decode. Goal and requirements are read
 * strictly, so unreadable JSON there is an error, while pairing, card keys and dimensions turn
 * unreadable JSON into an empty list. Requirements live in a table of their own and are fetched by
 * a second query.
 */
#include "kestrabel/store/decisions.hpp"

#include <limits>

#include "columns.hpp"

namespace kestrabel::store {

namespace {

// Builds the error for an id that matched no row; for id `d1` the message part is "decision d1".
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

// Like `decision_column`, but hands back a plain string, for columns whose text is then parsed as
// JSON. No matching row is NotFound.
StoreResult<std::string> required_decision_column(Connection& connection, const char* sql,
                                                  std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(decision_not_found(decision_id));
  KESTRABEL_TRY(std::string text, statement.text(0));
  return text;
}

// The criterion's text and version in columns `first` and `first` + 1.
StoreResult<Criterion> read_criterion(const Statement& statement, int first) {
  Criterion criterion;
  KESTRABEL_TRY(criterion.text, statement.optional_text(first));
  KESTRABEL_TRY(std::int64_t version, statement.integer(first + 1));
  // The range is checked on the 64-bit value, before the cast. 0 and 4294967295 pass; -1 and
  // 4294967296 fail, where a bare cast would have wrapped the latter to 0.
  if (version < 0 || version > std::numeric_limits<std::uint32_t>::max()) {
    return fail(StoreError::sqlite(SqliteError{20, "criterion_version " + std::to_string(version) +
                                                       " is out of range for an unsigned 32-bit number"}));
  }
  criterion.version = static_cast<std::uint32_t>(version);
  return criterion;
}

// The requirements row of a decision known to exist; none reads as empty.
StoreResult<std::vector<Requirement>> requirements_row(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT requirements FROM decision_requirements WHERE decision_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  // A missing row gives the same empty list whether the decision has no requirements or does not
  // exist, so callers must have established that it exists.
  if (!row) return std::vector<Requirement>();
  KESTRABEL_TRY(std::string text, statement.text(0));
  return detail::read_json_column<std::vector<Requirement>>(text);
}

// Reads a JSON list leniently: text that does not parse becomes an empty list and the parse error
// is dropped. A caller cannot tell that case from a stored `[]`.
template <class T>
std::vector<T> list_or_empty(std::string_view text) {
  auto read = json::read_body<std::vector<T>>(text);
  if (!read) return {};
  return std::move(read).value();
}

}  // namespace

// Unreadable goal text fails the load as Corrupt; there is no fallback value as there is for the
// list columns.
StoreResult<RankingGoal> load_goal(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(std::string text,
                required_decision_column(connection, "SELECT goal FROM decisions WHERE id = ?1", decision_id));
  return detail::read_json_column<RankingGoal>(text);
}

// Returns the decision's name first and its workspace's name second. The inner join means a
// decision without a matching workspace row is also NotFound.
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

// Only the JSON parsing is lenient here: a missing decision or a failing statement is still
// returned as an error.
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
  return read_criterion(statement, 0);
}

// A NULL composition is a success holding an empty optional, while an unknown id is NotFound.
// `load_decision_row` does not include this column.
StoreResult<std::optional<std::string>> load_composition(Connection& connection, std::string_view decision_id) {
  return decision_column(connection, "SELECT composition FROM decisions WHERE id = ?1", decision_id);
}

StoreResult<bool> load_decision_archived(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT archived FROM decisions WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY(bool row, statement.step());
  // An unknown id answers false instead of NotFound, unlike the other loaders of this row.
  if (!row) return false;
  KESTRABEL_TRY(bool archived, statement.flag(0));
  return archived;
}

// Encodes with the same list type that `load_card_keys` and `load_dimensions` decode.
std::string write_string_list_json(const std::vector<std::string>& texts) {
  return detail::write_json_column(texts);
}

StoreResult<void> delete_archived_decision_row(Connection& connection, std::string_view decision_id) {
  // Because an unknown id reads as not archived, deleting one ends in the refusal below, not in
  // NotFound.
  KESTRABEL_TRY(bool archived, load_decision_archived(connection, decision_id));
  if (!archived) return fail(StoreError::refused("Only an archived comparison can be permanently deleted"));
  // The archived condition is repeated in the DELETE, so the row is removed only if it is still
  // archived when the statement runs.
  KESTRABEL_TRY(auto statement, connection.prepare("DELETE FROM decisions WHERE id = ?1 AND archived = 1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  KESTRABEL_TRY_VOID(statement.run());
  // Zero changed rows means that the row went away or stopped being archived after the check
  // above.
  if (connection.changes() == 0) return fail(decision_not_found(decision_id));
  return {};
}

StoreResult<std::vector<Requirement>> load_requirements(Connection& connection, std::string_view decision_id) {
  // Called only for its error: it turns an unknown decision into NotFound, which
  // `requirements_row` alone would report as an empty list.
  KESTRABEL_TRY_VOID(load_decision_names(connection, decision_id));
  return requirements_row(connection, decision_id);
}

namespace {

// The parts of the row one reader at a time, in the order of the record.
StoreResult<DecisionRecord> load_decision_parts(Connection& connection, std::string_view decision_id) {
  // The first part that fails ends the load, so this order decides which fault is reported when
  // several columns are bad.
  DecisionRecord record;
  KESTRABEL_TRY(record.goal, load_goal(connection, decision_id));
  KESTRABEL_TRY(auto names, load_decision_names(connection, decision_id));
  record.name = std::move(names.first);
  record.workspace = std::move(names.second);
  KESTRABEL_TRY(record.criterion, load_criterion(connection, decision_id));
  KESTRABEL_TRY(record.pairing, load_pairing(connection, decision_id));
  KESTRABEL_TRY(record.card_keys, load_card_keys(connection, decision_id));
  KESTRABEL_TRY(record.dimensions, load_dimensions(connection, decision_id));
  KESTRABEL_TRY(record.requirements, load_requirements(connection, decision_id));
  return record;
}

// Decodes the current row by position, so the indexes must follow the SELECT list in
// `load_decision_row`. The criterion takes columns 3 and 4, which is why pairing starts at 5.
// Requirements are left empty for the caller to fill.
StoreResult<DecisionRecord> read_decision_record(const Statement& statement) {
  DecisionRecord record;
  KESTRABEL_TRY(std::string goal, statement.text(0));
  KESTRABEL_TRY(record.goal, detail::read_json_column<RankingGoal>(goal));
  KESTRABEL_TRY(record.name, statement.text(1));
  KESTRABEL_TRY(record.workspace, statement.text(2));
  KESTRABEL_TRY(record.criterion, read_criterion(statement, 3));
  KESTRABEL_TRY(std::string pairing, statement.text(5));
  record.pairing = list_or_empty<Pairing>(pairing);
  KESTRABEL_TRY(std::string card_keys, statement.text(6));
  record.card_keys = list_or_empty<std::string>(card_keys);
  KESTRABEL_TRY(std::string dimensions, statement.text(7));
  record.dimensions = list_or_empty<std::string>(dimensions);
  return record;
}

}  // namespace

StoreResult<DecisionRecord> load_decision_row(Connection& connection, std::string_view decision_id) {
  // Declared outside the block so that the result outlives the statement, which is destroyed
  // before the next queries are prepared. After the block it always holds a result, since the
  // other paths return from inside.
  std::optional<StoreResult<DecisionRecord>> read;
  {
    KESTRABEL_TRY(auto statement,
                  connection.prepare("SELECT d.goal, d.name, w.name, d.criterion, d.criterion_version, d.pairing,"
                                     " d.card_keys, d.dimensions FROM decisions d"
                                     " JOIN workspaces w ON w.id = d.workspace_id WHERE d.id = ?1"));
    KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return fail(decision_not_found(decision_id));
    // A decoding failure is kept here, not returned at once, so that the part-by-part reading can
    // run. Failures to prepare, bind or step return directly.
    read = read_decision_record(statement);
  }
  // A row that does not read is read again part by part, so that its fault
  // is the one that the part's own reader reports.
  if (!*read) return load_decision_parts(connection, decision_id);
  DecisionRecord record = std::move(*read).value();
  // The row was just found, so the existence check in `load_requirements` is skipped. Unreadable
  // requirements fail here directly, without the part-by-part reading.
  KESTRABEL_TRY(record.requirements, requirements_row(connection, decision_id));
  return record;
}

}  // namespace kestrabel::store
