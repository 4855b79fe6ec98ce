#pragma once

// Finding hosts and machines on the local network, through discovery's
// shared presence (kestrabel/core/discovery/presence.hpp).

#include <cstdint>
#include <string>
#include <vector>

#include "kestrabel/core/discovery/presence.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core::joining {

// This program's network presence (the command state `presence`).
using PresenceState = discovery::PresenceState;

// One machine found, by its discovery handle.
struct FoundMachine {
  std::string handle;
  std::string host;
  std::uint16_t port = 0;
};

// The machines found so far (browsing starts on first use), or why
// discovery cannot run.
Result<std::vector<FoundMachine>> start_discovery(PresenceState& presence);

// discover_hosts (discovery's own command).
std::vector<CommandRow> discovery_rows();

}  // namespace kestrabel::core::joining
