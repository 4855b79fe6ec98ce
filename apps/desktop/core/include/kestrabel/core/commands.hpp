#pragma once

// The rows of the decision commands, the history commands and the small
// queries of the window, for the dispatcher's table.

#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core {

std::vector<CommandRow> decision_commands();

// Adds decision_commands() to the dispatcher.
void add_decision_commands(Dispatcher& dispatcher);

// The program's version text.
inline constexpr const char* kAppVersion = "1.0.3";

}  // namespace kestrabel::core
