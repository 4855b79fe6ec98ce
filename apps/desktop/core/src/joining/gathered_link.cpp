/*
 * Keeps held files, peer secrets and joined sessions in memory, behind one mutex that each method
 * takes for its whole body. Secrets and sessions share the decision as key, so a join is recorded
 * or removed in both maps under one hold, while files are found by hash.
 */
#include "kestrabel/core/joining/gathered_link.hpp"

namespace kestrabel::core::joining {

std::optional<std::string> PlainGathered::held_file(std::string_view hash) {
  std::lock_guard hold(mutex_);
  auto found = held_.find(hash);
  if (found == held_.end()) return std::nullopt;
  return found->second;
}

void PlainGathered::add_joined(const std::string& decision, const std::optional<network::Secret32>& peer_secret,
                               std::shared_ptr<JoinedSession> session) {
  std::lock_guard hold(mutex_);
  // A join without a peer secret adds its session only.
  if (peer_secret) peer_secrets_[decision] = *peer_secret;
  sessions_[decision] = std::move(session);
}

void PlainGathered::remove_joined(const std::string& decision) {
  std::lock_guard hold(mutex_);
  peer_secrets_.erase(decision);
  sessions_.erase(decision);
}

void PlainGathered::hold_file(const std::string& hash, const std::string& path) {
  std::lock_guard hold(mutex_);
  held_[hash] = path;
}

bool PlainGathered::has_session(const std::string& decision) {
  std::lock_guard hold(mutex_);
  return sessions_.contains(decision);
}

bool PlainGathered::has_peer_secret(const std::string& decision) {
  std::lock_guard hold(mutex_);
  return peer_secrets_.contains(decision);
}

}  // namespace kestrabel::core::joining
