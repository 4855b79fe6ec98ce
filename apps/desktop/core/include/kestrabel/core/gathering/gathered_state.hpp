#pragma once

// What this machine keeps of the gatherings of decisions' corpora: per
// decision its gathering (expected machines, listings, surveys and union,
// kept by the gathering operations of kestrabel-network), the machines let
// go, the folders surveyed there, this machine's listings waiting for the
// sizes to read, the files it holds by content hash, and the peer secrets
// and sessions of the decisions it has joined. Each member sits behind its
// own named lock; a poisoned one makes the step that meets it do nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kestrabel/network/gathering/gathering_state.hpp"
#include "kestrabel/network/host/named_lock.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/records/instance.hpp"

namespace kestrabel::core::joining {
struct JoinedSession;
}

namespace kestrabel::core::gathering {

struct GatheredState {
  // decision id -> machine ids let go with forget_machine (released
  // machines); a host's join removes the joining machine's
  network::NamedLock machines_lock{"gathered machines"};
  std::map<std::string, std::set<std::string>> machines;
  // decision id -> gathering
  network::NamedLock gatherings_lock{"gatherings"};
  std::map<std::string, network::gathering::GatheringState> gatherings;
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

// A machine joined the decision: its id leaves the decision's machine set,
// and the decision's gathering (made when missing) awaits it in place of a
// promise made for its name. Takes the two locks one after the other.
void note_joined_machine(GatheredState& gathered, const std::string& decision, const records::Instance& machine);

}  // namespace kestrabel::core::gathering
