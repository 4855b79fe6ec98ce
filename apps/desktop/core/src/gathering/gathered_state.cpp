/*
 * Notes a machine that joins a decision and finds the session through which this machine joined
 * one elsewhere; a poisoned lock means the step is skipped or no session is found.
 */
#include "kestrabel/core/gathering/gathered_state.hpp"

#include <mutex>

namespace kestrabel::core::gathering {

void note_joined_machine(GatheredState& gathered, const std::string& decision, const records::Instance& machine) {
  try {
    std::lock_guard hold(gathered.machines_lock);
    // Clears the mark forget_machine set; find avoids creating an empty set.
    if (auto found = gathered.machines.find(decision); found != gathered.machines.end()) found->second.erase(machine.id);
  } catch (const network::PoisonedLock&) {
  }
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    network::gathering::expect_instance(gathered.gatherings[decision], machine);
  } catch (const network::PoisonedLock&) {
  }
}

std::shared_ptr<joining::JoinedSession> joined_session(GatheredState& gathered, const std::string& decision) {
  try {
    std::lock_guard hold(gathered.joined_lock);
    auto found = gathered.joined_sessions.find(decision);
    // The shared_ptr is copied under the lock, so the session outlives its removal from the map.
    return found == gathered.joined_sessions.end() ? nullptr : found->second;
  } catch (const network::PoisonedLock&) {
    return nullptr;
  }
}

}  // namespace kestrabel::core::gathering
