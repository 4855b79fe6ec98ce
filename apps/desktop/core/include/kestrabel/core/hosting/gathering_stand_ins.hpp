#pragma once

// What hosting needs of discovery and gathering, until that subsystem lands:
// the gathered state with its members, the corpus service (which hands every
// ask back), the joined-machine bookkeeping, the network announcement (which
// registers nothing) and this machine's outgoing address. Each member sits
// behind its own named lock; a poisoned one makes the step that meets it do
// nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "kestrabel/core/discovery/presence.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/gathering/gathering_state.hpp"
#include "kestrabel/network/host/named_lock.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/records/instance.hpp"

namespace kestrabel::core::joining {
struct JoinedSession;
}

namespace kestrabel::core::hosting {

struct HostingRecord;

// One decision's gathering (its expected machines, listings, surveys and
// union), kept by the gathering operations of kestrabel-network.
using Gathering = network::gathering::GatheringState;

struct GatheredState {
  // decision id -> machine ids let go with forget_machine (released
  // machines); a host's join removes the joining machine's
  network::NamedLock machines_lock{"gathered machines"};
  std::map<std::string, std::set<std::string>> machines;
  // decision id -> gathering
  network::NamedLock gatherings_lock{"gatherings"};
  std::map<std::string, Gathering> gatherings;
  // decision id -> peer secret and joined session of a joined decision
  network::NamedLock joined_lock{"joined sessions"};
  std::map<std::string, network::Secret32> peer_secrets;
  std::map<std::string, std::shared_ptr<joining::JoinedSession>> joined_sessions;
  // decision id -> machine id -> the folders it listed or surveyed there
  // (compared as paths; at most MAX_FOLDERS_PER_MACHINE)
  network::NamedLock registry_lock{"surveyed folders"};
  std::map<std::string, std::map<std::string, std::vector<std::string>>> surveyed_folders;
  // decision id -> folder root -> this machine's listing still waiting for
  // the sizes to read (the gathering lock, when both are held, first)
  network::NamedLock waiting_lock{"waiting folders"};
  std::map<std::string, std::map<std::string, network::Manifest>> waiting_folders;
  // content hash -> (path text, kind byte) of a file this machine holds
  network::NamedLock held_lock{"held files"};
  std::map<std::string, std::pair<std::string, std::uint8_t>> held_files;
  // The pause between two hashing asks of a folder contributed to a joined
  // decision; empty: 500 ms on the runtime's timer. Tests replace it.
  std::function<boost::asio::awaitable<void>()> hashing_pause;
};

// This machine's joined session for the decision, none also on a poisoned
// lock; takes and releases the joined-sessions lock itself.
std::shared_ptr<joining::JoinedSession> joined_session(GatheredState& gathered, const std::string& decision);

// The reply to a content-survey ask (listing, hashing, surveyed, who_has,
// peer), or any other ask handed back unchanged (discovery/corpus_service).
std::variant<network::Reply, network::Ask> serve_corpus_ask(GatheredState& gathered, network::Ask ask,
                                                            const std::optional<std::string>& machine);

// A machine joined the decision: its id leaves the decision's machine set,
// and the decision's gathering (made when missing) awaits it in place of a
// promise made for its name. Takes the two locks one after the other.
void note_joined_machine(GatheredState& gathered, const std::string& decision, const records::Instance& machine);

// Removes the machine from the machines the gathering still awaits.
using network::gathering::stop_awaiting_machine;

// The program's network presence (discovery's mDNS responder).
using PresenceState = discovery::PresenceState;

// Brings the announcement in line with the record's offers (list_offers,
// before "presence" is taken) and leaves the outcome in the record's
// advertised and handle.
void advertise_host(HostingRecord& record, PresenceState& presence, const std::string& installation_id);

// This machine's address on its outgoing route (a UDP socket bound to
// 0.0.0.0 and connected towards 192.0.2.1, nothing sent); none when any
// step fails.
std::optional<std::string> local_address();

}  // namespace kestrabel::core::hosting
