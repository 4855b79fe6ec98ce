/*
 * Reads and changes a gathered state whose locks can be poisoned, and supplies the port and
 * address by which a host in this same program is recognised. A poisoned lock is treated as
 * nothing held or nothing to record, so that failure is not passed on to the caller.
 */
#include "kestrabel/core/joining/host_links.hpp"

#include <mutex>

#include "kestrabel/core/hosting/hosting.hpp"
#include "kestrabel/network/host/named_lock.hpp"

namespace kestrabel::core::joining {

std::optional<std::string> HostGathered::held_file(std::string_view hash) {
  try {
    std::lock_guard hold(gathered_.held_lock);
    auto found = gathered_.held_files.find(std::string(hash));
    if (found == gathered_.held_files.end()) return std::nullopt;
    return found->second.first;
  } catch (const network::PoisonedLock&) {
    return std::nullopt;
  }
}

void HostGathered::add_joined(const std::string& decision, const std::optional<network::Secret32>& peer_secret,
                              std::shared_ptr<JoinedSession> session) {
  try {
    std::lock_guard hold(gathered_.joined_lock);
    // Both maps change under one hold of joined_lock, so another holder of it does not see the
    // secret without its session.
    if (peer_secret) gathered_.peer_secrets[decision] = *peer_secret;
    gathered_.joined_sessions[decision] = std::move(session);
  } catch (const network::PoisonedLock&) {
  }
}

void HostGathered::remove_joined(const std::string& decision) {
  try {
    std::lock_guard hold(gathered_.joined_lock);
    gathered_.peer_secrets.erase(decision);
    gathered_.joined_sessions.erase(decision);
  } catch (const network::PoisonedLock&) {
  }
}

OwnHost own_host_of(WorkspaceState& workspace) {
  OwnHost own;
  // The workspace is captured by reference and must outlive the returned OwnHost. Not hosting and
  // a thrown error both read as no port.
  own.hosting_port = [&workspace]() -> std::optional<std::uint16_t> {
    try {
      auto hold = hosting::hosting_hold(workspace);
      if (!hold) return std::nullopt;
      const auto& record = hold->record();
      if (!record) return std::nullopt;
      return record->address.port();
    } catch (...) {
      return std::nullopt;
    }
  };
  own.local_address = [] { return hosting::local_address(); };
  return own;
}

}  // namespace kestrabel::core::joining
