/*
 * Lists, searches, creates and writes out the decisions of a workspace. Each call that touches the
 * store takes the workspace lock first and keeps it until it returns, and turns a store error into
 * text for its caller. Rows then go to JSON without the store.
 */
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

store::StoreResult<DecisionRow> insert_new_decision(store::Connection& db, std::string_view name) {
  KESTRABEL_TRY(std::optional<std::string> workspace, store::first_workspace_id(db));
  if (!workspace) return fail(store::StoreError::refused("no workspace to put a decision in"));
  std::string trimmed(oplog::trim_white_space(name));
  if (trimmed.empty()) trimmed = "Untitled comparison";
  // The row is filled in here rather than read back: a new decision starts with 0 candidates and
  // not archived.
  DecisionRow row{store::new_decision_id(), trimmed, 0, false};
  const std::string goal = json::to_json(records::RankingGoal::rank_all());
  KESTRABEL_TRY_VOID(store::insert_decision(db, row.id, *workspace, row.name, goal, now_millis()));
  return row;
}

}  // namespace

// Wraps the text in % so that it matches anywhere, and escapes the wildcards typed by the user:
// 5%_a becomes %5\%\_a%. Going byte by byte is fine in UTF-8, where no byte of a longer character
// equals one of these three. The query has to treat the backslash as its escape character.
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
  // Without a lowered form the trimmed text is searched as typed. A blank query gives %%, which
  // matches any name.
  std::optional<std::string> lowered = store::unicode_lower(oplog::trim_white_space(query));
  // Window arguments arrive as JSON strings, so they are valid UTF-8.
  std::string pattern = like_pattern(lowered ? *lowered : std::string(oplog::trim_white_space(query)));
  auto rows = store::search_decision_rows(held.store(), pattern);
  if (!rows) return fail(error_text(rows.error()));
  return std::move(rows).value();
}

Result<DecisionRow> create_decision(WorkspaceState& workspace, std::string_view name) {
  KESTRABEL_TRY(auto held, workspace.lock());
  auto row = insert_new_decision(held.store(), name);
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
