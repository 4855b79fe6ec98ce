#pragma once

// The window commands of the composition of verdicts: layered_view answers
// the layered view of a decision; set_composition states the decision's
// rule as one undoable step and answers the view recomputed under it.

#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core::composition {

// The rows of layered_view and set_composition.
std::vector<CommandRow> composition_commands();

}  // namespace kestrabel::core::composition
