/*
 * Finds other hosts over mDNS and advertises this one. Discovery and advertising share one
 * responder, started by whichever is called first and kept in PresenceState under its lock. A
 * browse thread feeds events into a table of hosts that has its own lock, and start_discovery
 * returns a snapshot of that table.
 */
#include "kestrabel/core/presence/presence.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/mdns/memory_responder.hpp"

namespace kestrabel::core::presence {

namespace mdns = network::mdns;

mdns::ResponderStarter stand_in_responder() {
  // Being static, the link is shared by every starter made here, so their responders are all on
  // the same in-memory link.
  static const auto link = std::make_shared<mdns::MemoryLink>();
  return link->starter({boost::asio::ip::make_address("127.0.0.1")});
}

MdnsPresence::~MdnsPresence() {
  if (responder) {
    // The order matters: services are withdrawn while the responder still runs, and it is shut
    // down before the join because browse_loop returns only when its stream has no more events.
    withdraw_services(*this);
    responder->shutdown();
  }
  if (browse_thread.joinable()) browse_thread.join();
}

Result<std::unique_ptr<MdnsPresence>> start_responder(const mdns::ResponderStarter& starter) {
  if (!starter) return fail("no mDNS responder here");
  KESTRABEL_TRY(auto responder, starter());
  auto presence = std::make_unique<MdnsPresence>();
  presence->responder = std::move(responder);
  return presence;
}

void withdraw_services(MdnsPresence& presence) {
  // The list is emptied before the names are gone through, so a second call withdraws nothing
  // twice.
  for (const auto& name : std::exchange(presence.registered, {})) {
    (void)presence.responder->unregister_service(name);
  }
}

// The thread holds shared pointers of its own, so the stream and the table last as long as the
// loop does.
void browse_loop(std::shared_ptr<mdns::EventStream> events, std::shared_ptr<FoundHosts> found) {
  while (auto event = events->next()) {
    if (event->kind != mdns::MdnsEvent::Kind::ServiceResolved && event->kind != mdns::MdnsEvent::Kind::ServiceRemoved) {
      continue;
    }
    try {
      // Held for one event only and not while waiting for the next, so start_discovery can read
      // the table in between.
      std::lock_guard hold(found->lock);
      mdns::apply_browse_event(found->table, *event);
    } catch (const network::PoisonedLock&) {
      // Nothing more can be recorded; the events are still drained.
    }
  }
}

// The first call starts the browsing and may well return an empty list; later calls pick up what
// the thread has added since. nullopt means that the responder or the browsing could not be
// started, or that the state's lock is poisoned.
std::optional<std::vector<Discovered>> start_discovery(PresenceState& presence) {
  try {
    std::lock_guard hold(presence.lock);
    if (!presence.mdns) {
      auto started = start_responder(presence.starter);
      if (!started) {
        presence.browsing = false;
        return std::nullopt;
      }
      presence.mdns = std::move(*started);
    }
    MdnsPresence& m = *presence.mdns;
    if (!presence.browsing) {
      auto stream = m.responder->browse(mdns::SERVICE_TYPE);
      if (!stream) return std::nullopt;
      // The browsing flag must stay true while this thread exists: assigning to a std::thread that
      // is still joinable ends the program.
      m.browse_thread = std::thread(browse_loop, *stream, m.found);
      presence.browsing = true;
    }
    std::vector<Discovered> hosts;
    try {
      std::lock_guard table(m.found->lock);
      for (const auto& [name, d] : m.found->table) {
        // Services registered by this process turn up in the browse too, and are left out by their
        // full name.
        if (std::find(m.registered.begin(), m.registered.end(), name) == m.registered.end()) hosts.push_back(d);
      }
    } catch (const network::PoisonedLock&) {
      hosts.clear();
    }
    return hosts;
  } catch (const network::PoisonedLock&) {
    return std::nullopt;
  }
}

Advertised advertise_host(PresenceState& presence, bool has_offers, std::uint16_t port,
                          std::string_view installation_id) {
  try {
    std::lock_guard hold(presence.lock);
    if (!presence.mdns) {
      auto started = start_responder(presence.starter);
      if (!started) {
        presence.browsing = false;
        return {};
      }
      presence.mdns = std::move(*started);
    }
    MdnsPresence& m = *presence.mdns;
    // The old service goes first, so at most one is advertised at a time. Without offers the call
    // ends there, as a plain withdrawal.
    withdraw_services(m);
    if (!has_offers) return {};
    const std::string handle = network::discovery_handle(installation_id);
    const auto service = mdns::host_service(handle, port);
    if (!m.responder->register_service(service)) return {};
    // Recorded only after registration succeeded, because this list drives both the withdrawal and
    // the filter in start_discovery.
    m.registered.push_back(service.full_name());
    return Advertised{true, handle};
  } catch (const network::PoisonedLock&) {
    return {};
  }
}

std::optional<std::string> local_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in towards{};
  towards.sin_family = AF_INET;
  towards.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &towards.sin_addr);
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  char text[INET_ADDRSTRLEN] = {};
  // Connecting a UDP socket sends nothing; it makes the system choose a route and with it the
  // local address, which getsockname then reads. If any step fails the rest are skipped, and the
  // socket is still closed below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&towards), sizeof towards) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) == 0 &&
      ::inet_ntop(AF_INET, &mine.sin_addr, text, sizeof text) != nullptr) {
    out = text;
  }
  ::close(fd);
  return out;
}

}  // namespace kestrabel::core::presence
