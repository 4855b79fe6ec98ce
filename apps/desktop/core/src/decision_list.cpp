#include "kestrabel/core/decision_list.hpp"

#include <optional>
#include <utility>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/oplog/validate.hpp"
#include "kestrabel/records/goal.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core {

namespace {

// A decision matches through any of four sources; each text is compared as
// unicode_lower(text) LIKE ?1 ESCAPE '\'. A note matches only in its current
// version (no other note supersedes it).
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

store::StoreResult<std::vector<DecisionRow>> read_rows(store::Statement& statement) {
  std::vector<DecisionRow> rows;
  while (true) {
    KESTRABEL_TRY(auto row, store::read_decision_row(statement));
    if (!row) break;
    rows.push_back(std::move(*row));
  }
  return rows;
}

store::StoreResult<std::vector<DecisionRow>> search_rows(store::Connection& db, const std::string& pattern) {
  std::string sql = store::kDecisionRowSelect;
  sql += kSearchCondition;
  sql += store::kDecisionRowOrder;
  KESTRABEL_TRY(auto statement, db.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind(1, pattern));
  return read_rows(statement);
}

store::StoreResult<DecisionRow> insert_decision(store::Connection& db, std::string_view name) {
  KESTRABEL_TRY(std::optional<std::string> workspace, store::first_workspace_id(db));
  if (!workspace) return fail(store::StoreError::refused("no workspace to put a decision in"));
  std::string trimmed(oplog::trim_white_space(name));
  if (trimmed.empty()) trimmed = "Untitled comparison";
  DecisionRow row{store::new_decision_id(), trimmed, 0, false};
  std::string goal = json::to_json(records::RankingGoal::rank_all());
  KESTRABEL_TRY(auto statement,
                db.prepare("INSERT INTO decisions (id, workspace_id, name, goal, created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  KESTRABEL_TRY_VOID(statement.bind_all(row.id, *workspace, row.name, goal, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return row;
}

}  // namespace

std::string like_pattern(std::string_view lowered) {
  std::string pattern = "%";
  for (char c : lowered) {
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

Result<std::vector<DecisionRow>> list_decisions(WorkspaceState& workspace) {
  KESTRABEL_TRY(auto held, workspace.lock());
  auto rows = store::load_decision_rows(held.store());
  if (!rows) return fail(error_text(rows.error()));
  return std::move(rows).value();
}

Result<std::vector<DecisionRow>> search_decisions(WorkspaceState& workspace, std::string_view query) {
  KESTRABEL_TRY(auto held, workspace.lock());
  std::optional<std::string> lowered = store::unicode_lower(oplog::trim_white_space(query));
  // Window arguments arrive as JSON strings, so they are valid UTF-8.
  std::string pattern = like_pattern(lowered ? *lowered : std::string(oplog::trim_white_space(query)));
  auto rows = search_rows(held.store(), pattern);
  if (!rows) return fail(error_text(rows.error()));
  return std::move(rows).value();
}

Result<DecisionRow> create_decision(WorkspaceState& workspace, std::string_view name) {
  KESTRABEL_TRY(auto held, workspace.lock());
  auto row = insert_decision(held.store(), name);
  if (!row) return fail(error_text(row.error()));
  return std::move(row).value();
}

void write_decision_row(json::Writer& w, const DecisionRow& row) {
  w.begin_object();
  w.member("id", row.id);
  w.member("name", row.name);
  w.key("candidates");
  w.unsigned_integer(static_cast<std::uint64_t>(row.candidates));
  w.member("archived", row.archived);
  w.end_object();
}

void write_decision_rows(json::Writer& w, const std::vector<DecisionRow>& rows) {
  w.begin_array();
  for (const auto& row : rows) write_decision_row(w, row);
  w.end_array();
}

}  // namespace kestrabel::core
