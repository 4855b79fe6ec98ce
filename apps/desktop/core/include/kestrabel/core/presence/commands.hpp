#pragma once

// The command of the presence: discover_hosts, a plain command answering
// the Found of start_discovery over the registered PresenceState.

#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core::presence {

std::vector<CommandRow> presence_rows();

}  // namespace kestrabel::core::presence
