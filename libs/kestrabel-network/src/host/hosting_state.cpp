/*
 * Builds the host's state with its first pairing code, lends out the shared pool for blocking
 * work, and copies the peer secrets out under their lock so that callers read them without it.
 */
#include "kestrabel/network/host/hosting_state.hpp"

#include <thread>

namespace kestrabel::network {

boost::asio::awaitable<Reply> HostingPart::answer_ask_on(Ask ask, std::optional<AskIdentity> who) {
  co_return answer_ask(std::move(ask), who);
}

boost::asio::thread_pool& host_blocking_pool() {
  static boost::asio::thread_pool pool([] {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may give 0 when the count is unknown; four threads serve then.
    return n == 0 ? 4u : n;
  }());
  return pool;
}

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
