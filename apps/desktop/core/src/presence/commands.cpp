/*
 * Offers host discovery as a command that runs on the main thread and answers with the hosts found
 * so far.
 */
#include "kestrabel/core/presence/commands.hpp"

#include "kestrabel/core/presence/presence.hpp"

namespace kestrabel::core::presence {

namespace mdns = network::mdns;

std::vector<CommandRow> presence_rows() {
  return {CommandRow{"discover_hosts", Runs::main, [](AppStates& states, const Args&) {
                       PresenceState* presence = states.state<PresenceState>();
                       if (presence == nullptr) return Answer::error(unregistered_state("presence", "discover_hosts"));
                       auto hosts = start_discovery(*presence);
                       // The flag keeps a discovery that could not run apart from one that ran and
                       // has found no hosts yet.
                       Found found{hosts.has_value(), hosts ? std::move(*hosts) : std::vector<Discovered>{}};
                       return Answer::value(mdns::write_found(found));
                     }}};
}

}  // namespace kestrabel::core::presence
