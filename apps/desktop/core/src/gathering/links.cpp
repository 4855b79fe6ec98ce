/*
 * Ties the joining and hosting sides to the shared gathering state, in which held files, joined
 * sessions and gatherings are guarded by separate locks. Where a method here takes a lock itself,
 * a poisoned one is caught: a lookup then finds nothing and a change is dropped. Corpus asks and
 * newly joined machines are handed on to the gathering functions.
 */
#include "kestrabel/core/gathering/links.hpp"

#include <mutex>

#include "kestrabel/core/gathering/corpus_service.hpp"

namespace kestrabel::core::gathering {

std::optional<std::string> JoiningLink::held_file(std::string_view hash) {
  try {
    std::lock_guard hold(gathered_.held_lock);
    auto found = gathered_.held_files.find(std::string(hash));
    if (found == gathered_.held_files.end()) return std::nullopt;
    return found->second.first;
  } catch (const network::PoisonedLock&) {
    return std::nullopt;
  }
}

void JoiningLink::add_joined(const std::string& decision, const std::optional<network::Secret32>& peer_secret,
                             std::shared_ptr<joining::JoinedSession> session) {
  try {
    std::lock_guard hold(gathered_.joined_lock);
    // Joining again without a peer secret leaves the decision's earlier secret in place, while its
    // session is replaced.
    if (peer_secret) gathered_.peer_secrets[decision] = *peer_secret;
    gathered_.joined_sessions[decision] = std::move(session);
  } catch (const network::PoisonedLock&) {
  }
}

void JoiningLink::remove_joined(const std::string& decision) {
  try {
    std::lock_guard hold(gathered_.joined_lock);
    gathered_.peer_secrets.erase(decision);
    gathered_.joined_sessions.erase(decision);
  } catch (const network::PoisonedLock&) {
  }
}

std::variant<network::Reply, network::Ask> HostingLink::serve_corpus_ask(network::Ask ask,
                                                                         const std::optional<std::string>& machine) {
  return gathering::serve_corpus_ask(gathered_, std::move(ask), machine);
}

void HostingLink::machine_joined(const std::string& decision, const records::Instance& machine) {
  note_joined_machine(gathered_, decision, machine);
}

void HostingLink::offer_reopened(const std::string& decision, const std::vector<records::Instance>& machines) {
  for (const auto& machine : machines) {
    bool known = false;
    try {
      // Held for the lookup only; note_joined_machine runs with this lock released.
      std::lock_guard hold(gathered_.gatherings_lock);
      if (auto g = gathered_.gatherings.find(decision); g != gathered_.gatherings.end()) {
        known = g->second.expected.contains(machine.id);
      }
    } catch (const network::PoisonedLock&) {
    }
    // With no gathering yet, or a poisoned lock, the machine counts as unknown and is noted. If A
    // and B reopen and only A is expected, just B is passed on.
    if (!known) note_joined_machine(gathered_, decision, machine);
  }
}

void HostingLink::offer_closed(const std::string& decision, const std::vector<std::string>& machines) {
  try {
    std::lock_guard hold(gathered_.gatherings_lock);
    // The gathering's entry stays in the map.
    if (auto g = gathered_.gatherings.find(decision); g != gathered_.gatherings.end()) {
      for (const auto& m : machines) network::gathering::stop_awaiting_machine(g->second, m);
    }
  } catch (const network::PoisonedLock&) {
  }
}

}  // namespace kestrabel::core::gathering
