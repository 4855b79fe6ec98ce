/*
 * Turns the host list from discovery into FoundMachine values of id, host and port, and replaces
 * whatever error it gave with one fixed message.
 */
#include "kestrabel/core/joining/discovery.hpp"

namespace kestrabel::core::joining {

Result<std::vector<FoundMachine>> start_discovery(PresenceState& presence) {
  auto hosts = discovery::start_discovery(presence);
  if (!hosts) return fail("discovery cannot run on this network");
  std::vector<FoundMachine> out;
  for (const auto& h : *hosts) out.push_back(FoundMachine{h.id, h.at.host, h.at.port});
  return out;
}

std::vector<CommandRow> discovery_rows() { return discovery::discovery_rows(); }

}  // namespace kestrabel::core::joining
