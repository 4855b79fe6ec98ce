/*
 * Answers corpus asks, notes machines that join a gathering, looks up joined sessions and
 * announces the host, handing the discovery work on to other code. The functions that lock the
 * shared gathered state treat a poisoned lock as nothing to do or nothing found.
 */
#include "kestrabel/core/hosting/gathering_stand_ins.hpp"

#include <mutex>

#include "kestrabel/core/discovery/corpus_service.hpp"
#include "kestrabel/core/hosting/hosting.hpp"

namespace kestrabel::core::hosting {

std::variant<network::Reply, network::Ask> serve_corpus_ask(GatheredState& gathered, network::Ask ask,
                                                            const std::optional<std::string>& machine) {
  return discovery::answer_corpus_ask(gathered, std::move(ask), machine);
}

// The two tables are changed under two locks taken one after the other, never together, and a
// poisoned first lock does not stop the second step.
void note_joined_machine(GatheredState& gathered, const std::string& decision, const records::Instance& machine) {
  try {
    std::lock_guard hold(gathered.machines_lock);
    if (auto found = gathered.machines.find(decision); found != gathered.machines.end()) found->second.erase(machine.id);
  } catch (const network::PoisonedLock&) {
  }
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    // The index operator makes an entry when the decision has no gathering yet.
    network::gathering::expect_instance(gathered.gatherings[decision], machine);
  } catch (const network::PoisonedLock&) {
  }
}

// Null stands for both no session and a poisoned lock. The copied shared pointer keeps the session
// alive after the lock is released.
std::shared_ptr<joining::JoinedSession> joined_session(GatheredState& gathered, const std::string& decision) {
  try {
    std::lock_guard hold(gathered.joined_lock);
    auto found = gathered.joined_sessions.find(decision);
    return found == gathered.joined_sessions.end() ? nullptr : found->second;
  } catch (const network::PoisonedLock&) {
    return nullptr;
  }
}

void advertise_host(HostingRecord& record, PresenceState& presence, const std::string& installation_id) {
  const bool has_offers = !record.desk->list_offers().empty();
  const auto outcome = discovery::advertise_host(presence, has_offers, record.address.port(), installation_id);
  record.advertised = outcome.advertised;
  record.handle = outcome.handle;
}

std::optional<std::string> local_address() { return discovery::local_address(); }

}  // namespace kestrabel::core::hosting
