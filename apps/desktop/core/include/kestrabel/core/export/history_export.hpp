#pragma once

// export_history: the decision's whole recorded history as CSV at a path
// the person chose, written under the workspace lock.

#include <string>

#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/core/workspace_state.hpp"

namespace kestrabel::core::exports {

Result<ExportOutcome> export_history(WorkspaceState& workspace, const std::string& decision, const std::string& path);

}  // namespace kestrabel::core::exports
