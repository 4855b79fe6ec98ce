#pragma once

// Workspaces and the decision list.

#include <cstdint>
#include <optional>
#include <string>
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
