#include "kestrabel/network/host/hosting_state.hpp"

namespace kestrabel::network {

HostingState::HostingState(std::shared_ptr<HostingPart> part, HostConfig cfg, const Clock& clk)
    : config(cfg), hosting(std::move(part)), clock(clk), pairing_code(new_pairing_code(clk)) {}

std::map<std::string, Secret32> HostingState::held_peer_secrets() {
  // A lock poisoned by an earlier holder counts as holding no secret.
  try {
    std::lock_guard lock(peer_secrets_lock);
    return peer_secrets;
  } catch (const PoisonedLock&) {
    return {};
  }
}

}  // namespace kestrabel::network
