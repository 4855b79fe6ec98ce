#pragma once

// The window commands of the composition of verdicts: layered_view answers
// the layered view of a decision; set_composition states the decision's
// rule as one undoable step and answers the view recomputed under it.

#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/composition/layered_view.hpp"
#include "kestrabel/core/composition/policy.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/workspace_state.hpp"

namespace kestrabel::core::composition {

// Records set_composition with the rule's stored form (none for unanimous)
// and recomputes the view, both under one hold of the workspace lock, so the
// answer shows exactly the recorded state. A failure of the recomputation
// leaves the recorded step in place.
Result<Layered> record_composition(WorkspaceState& workspace, std::string_view decision, const Policy& policy);

// The rows of layered_view and set_composition.
std::vector<CommandRow> composition_commands();

}  // namespace kestrabel::core::composition
