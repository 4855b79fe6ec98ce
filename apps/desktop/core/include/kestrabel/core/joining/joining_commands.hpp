#pragma once

// The window commands of joining: offered_at, join_host, admitted_yet,
// leave, next_comparison, submit_judgement, joined_standing and
// open_joined_material. They
// take the registered JoinedState, Named (join_host), GatheredLink (none:
// nothing is held here), OwnHost (none: no address is this program's own
// host), PresenceState (none: no machine is found) and FileStreams (none:
// the platform's).

#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core::joining {

std::vector<CommandRow> joining_rows();

}  // namespace kestrabel::core::joining
