#pragma once

// This program's presence on the local network: one mDNS responder shared
// by browsing (for hosts to join, the browse thread, discover_hosts) and
// announcing (a hosted decision), used by joining and hosting alike.
//
// Lock order: "presence" before "found hosts"; the browse thread takes only
// "found hosts", one insert or delete at a time. Callers release the store
// and desks locks before anything here takes "presence". A poisoned
// "presence" makes discovery answer not listening and advertising answer not
// advertised, for the life of the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/host/named_lock.hpp"
#include "kestrabel/network/mdns/discovery.hpp"
#include "kestrabel/network/mdns/responder.hpp"

namespace kestrabel::core::presence {

using network::mdns::Discovered;
using network::mdns::Found;

// The found-hosts table, shared by the presence and the browse thread.
struct FoundHosts {
  network::NamedLock lock{"found hosts"};
  network::mdns::FoundTable table;
};

// The responder with what this program registered on it. Discarding it
// withdraws every registered service and shuts the responder down, which
// ends the browse thread.
struct MdnsPresence {
  std::vector<std::string> registered;  // full names, in the order registered
  std::unique_ptr<network::mdns::MdnsResponder> responder;
  std::shared_ptr<FoundHosts> found = std::make_shared<FoundHosts>();
  std::thread browse_thread;

  MdnsPresence() = default;
  MdnsPresence(const MdnsPresence&) = delete;
  MdnsPresence& operator=(const MdnsPresence&) = delete;
  ~MdnsPresence();
};

// The in-memory responder, on one link for the whole process: what a
// program that does not announce on the network (kestrabel-invoke without
// --mdns, the tests) uses.
network::mdns::ResponderStarter stand_in_responder();

struct PresenceState {
  // The in-memory stand-in unless a starter is given; kestrabel-desktop
  // gives network::mdns::start_socket_responder.
  explicit PresenceState(network::mdns::ResponderStarter start = stand_in_responder()) : starter(std::move(start)) {}

  network::NamedLock lock{"presence"};
  std::unique_ptr<MdnsPresence> mdns;  // absent until started, and after a failed start
  bool browsing = false;
  network::mdns::ResponderStarter starter;
};

// The responder with an empty registered list and found table, or why it
// cannot start.
Result<std::unique_ptr<MdnsPresence>> start_responder(const network::mdns::ResponderStarter& starter);

// Unregisters every registered name in order, forgetting them all; refusals
// are ignored and nothing waits for the responder.
void withdraw_services(MdnsPresence& mdns);

// The body of the browse thread: applies each event of the stream to the
// table until the stream ends.
void browse_loop(std::shared_ptr<network::mdns::EventStream> events, std::shared_ptr<FoundHosts> found);

// Starts the responder and the browse on first use and answers the hosts
// found so far in byte order of their full names, this program's own
// announcements left out; nothing when discovery cannot run.
std::optional<std::vector<Discovered>> start_discovery(PresenceState& presence);

// What the last advertisement came to.
struct Advertised {
  bool advertised = false;
  std::optional<std::string> handle;  // the discovery handle while advertised
};

// Brings the announcement in line with the host's offers: withdraws what is
// registered and, while there is an offer, registers the host's service
// (the handle of the installation id, port `port`) again.
Advertised advertise_host(PresenceState& presence, bool has_offers, std::uint16_t port,
                          std::string_view installation_id);

// This machine's IPv4 address towards the network (a UDP socket bound to
// 0.0.0.0:0 and connected to 192.0.2.1:9, nothing sent), or nothing.
std::optional<std::string> local_address();

}  // namespace kestrabel::core::presence
