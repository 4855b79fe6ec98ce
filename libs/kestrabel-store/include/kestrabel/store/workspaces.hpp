#pragma once

// Workspaces and the decision list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

// One decision as the list shows it.
struct DecisionRow {
  std::string id;
  std::string name;
  std::int64_t candidates = 0;  // archived candidates included
  bool archived = false;

  bool operator==(const DecisionRow&) const = default;
};

// True when the file has no workspace (SELECT COUNT(*) FROM workspaces is 0).
StoreResult<bool> count_workspaces(Connection& connection);

// The oldest workspace (ties by id), or none when there is none.
StoreResult<std::optional<std::string>> first_workspace_id(Connection& connection);

// The default workspace row: "ws-default", named Kestrabel, created now.
StoreResult<void> insert_default_workspace(Connection& connection);

// Every decision of the file: unarchived first, newest first, ties by id.
StoreResult<std::vector<DecisionRow>> load_decision_rows(Connection& connection);

// The decisions matching a LIKE pattern (ESCAPE '\', over lowered texts) in
// the list's order. A decision matches through its name or criterion, a
// candidate's title, subtitle, notes or content, a note in its current
// version (no other note supersedes it), or a document block's text; each
// text is compared as unicode_lower(text) LIKE pattern.
StoreResult<std::vector<DecisionRow>> search_decision_rows(Connection& connection, std::string_view pattern);

// A new decision row in the workspace, created at `created_at`.
StoreResult<void> insert_decision(Connection& connection, std::string_view id, std::string_view workspace_id,
                                  std::string_view name, std::string_view goal_json, std::int64_t created_at);

// The one reader of the row shape (id, name, candidate count, archived) that
// the list and the decision search share: steps once; none at the end.
StoreResult<std::optional<DecisionRow>> read_decision_row(Statement& statement);

// The select list, grouping and order of the list, for the search to reuse
// with its own condition between them.
inline constexpr const char* kDecisionRowSelect =
    "SELECT d.id, d.name, COUNT(c.id), d.archived FROM decisions d "
    "LEFT JOIN candidates c ON c.decision_id = d.id";
inline constexpr const char* kDecisionRowOrder = " GROUP BY d.id ORDER BY d.archived, d.created_at DESC, d.id";

}  // namespace kestrabel::store
