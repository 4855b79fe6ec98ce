#pragma once

// The decision list: listing, searching and creating decisions. None of it
// goes through the operation log, so none of it can be undone.

#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/store/workspaces.hpp"

namespace kestrabel::core {

using store::DecisionRow;

// Unarchived first, newest first, equal times by ascending id.
Result<std::vector<DecisionRow>> list_decisions(WorkspaceState& workspace);

// The decisions whose name, criterion, candidates' texts, current notes or
// read blocks hold the query as one piece of text, compared in the store's
// unicode_lower form; a blank query lists every decision.
Result<std::vector<DecisionRow>> search_decisions(WorkspaceState& workspace, std::string_view query);

// A new decision in the oldest workspace, named by the trimmed name or
// "Untitled comparison", with the goal rank all.
Result<DecisionRow> create_decision(WorkspaceState& workspace, std::string_view name);

// The query as a LIKE pattern with the backslash as escape character:
// "%" + escaped + "%". The query is already trimmed and lowered.
std::string like_pattern(std::string_view lowered);

void write_decision_row(json::Writer& w, const DecisionRow& row);
void write_decision_rows(json::Writer& w, const std::vector<DecisionRow>& rows);

}  // namespace kestrabel::core
