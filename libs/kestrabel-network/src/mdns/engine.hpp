#pragma once

// The responder and querier as a state machine without sockets or clocks:
// packets go in with the time they arrived, timers run when asked, and the
// packets to send are taken out. The socket responder drives one with real
// sockets; tests drive several over a simulated link.
//
//   Responder: probing (three queries 250 ms apart, RFC 6762 8.1), then two
//   announcements one second apart (8.3); answers with DNS-SD's additional
//   records (RFC 6763 12), known-answer suppression honoured, legacy unicast
//   answers to queries from other ports than 5353 (6.7); goodbyes on
//   unregister (10.1). A probe lost to a conflicting answer drops the
//   registration: the names are derived from the installation, so another
//   holder of them is not renamed around. A simultaneous probe (8.2) that
//   wins the tie-break restarts probing one second later.
//
//   Querier: queries at 1 s and then doubling intervals up to an hour (5.2),
//   known answers listed (7.1), cached records queried again at 80, 85, 90
//   and 95 % of their lifetime and dropped when they lapse; a cache-flush
//   record replaces older ones of its name and type (10.2); goodbyes drop a
//   record one second later. A service is resolved once its SRV and an
//   address of its host are known, again whenever addresses, port or TXT
//   change, and removed when its PTR or SRV goes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kestrabel/network/mdns/dns_message.hpp"
#include "kestrabel/network/mdns/responder.hpp"

namespace kestrabel::network::mdns {

using Millis = std::int64_t;

inline constexpr std::uint16_t MDNS_PORT = 5353;
inline constexpr std::uint32_t HOST_RECORD_TTL = 120;    // SRV and addresses
inline constexpr std::uint32_t OTHER_RECORD_TTL = 4500;  // PTR and TXT

struct Peer {
  IpAddress address;
  std::uint16_t port = MDNS_PORT;
};

struct Outgoing {
  std::vector<std::uint8_t> bytes;
  std::optional<Peer> to;  // none: multicast on every interface
};

class Engine {
 public:
  explicit Engine(std::uint32_t seed);

  Result<void> add_service(const AdvertisedService& advertised, const std::vector<IpAddress>& addresses, Millis now);
  // A full name not registered changes nothing.
  void remove_service(std::string_view full_name, Millis now);
  void add_browse(std::string_view service_type, std::shared_ptr<EventStream> stream, Millis now);
  void receive(std::span<const std::uint8_t> packet, const Peer& from, Millis now);
  void run(Millis now);
  // The earliest time run() has work; INT64_MAX when none.
  Millis next_wake() const;
  std::vector<Outgoing> take_outgoing();
  void close_streams();

  // Whether a registration is still held (probing, announcing or live).
  bool holds(std::string_view full_name) const;
  bool announced(std::string_view full_name) const;

 private:
  enum class Phase { Probing, Announcing, Live };
  struct Service {
    AdvertisedService advertised;
    std::string full_name;
    DnsName instance_name;
    DnsName type_name;
    DnsName host_name;
    std::vector<IpAddress> addresses;
    Phase phase = Phase::Probing;
    int step = 0;
    Millis next_at = 0;
  };
  struct Cached {
    DnsRecord record;  // ttl as received
    Millis received = 0;
    Millis expires = 0;
    int refreshes = 0;  // queries sent for it so far, at most 4
    bool flushed = false;  // replaced or said goodbye to: gone in a second, not used meanwhile
    Millis next_refresh = 0;
  };
  struct Known {
    std::string full_name;
    bool resolved = false;
    bool removed = false;  // its SRV lapsed while the PTR stayed
    std::vector<IpAddress> addresses;
    std::uint16_t port = 0;
    std::vector<TxtProperty> txt;
    Millis next_resolve = 0;
    Millis resolve_interval = 1000;
  };
  struct Browse {
    DnsName type;
    std::string type_text;
    std::vector<std::shared_ptr<EventStream>> streams;
    Millis next_query = 0;
    Millis interval = 1000;
    std::map<std::string, Known> known;  // instance name key
  };

  std::vector<DnsRecord> records_of(const Service& s, bool unique_only) const;
  std::vector<DnsRecord> host_records(const Service& s) const;
  void send(DnsMessage message, std::optional<Peer> to = std::nullopt);
  void answer_query(const DnsMessage& query, const Peer& from, Millis now);
  void check_conflicts(const DnsMessage& message, Millis now);
  void cache_response(const DnsMessage& message, Millis now);
  void update_browses(Millis now);
  void emit(Browse& b, MdnsEvent event);
  Millis jitter(Millis low, Millis high);

  std::mt19937 random_;
  std::map<std::string, Service> services_;  // by full name
  std::map<std::string, Browse> browses_;    // by type name key
  std::map<std::string, Cached> cache_;      // by name key, type and data
  struct Pending {
    DnsMessage message;
    Millis at = 0;
  };
  std::optional<Pending> pending_;  // a delayed multicast answer
  std::vector<Outgoing> outgoing_;
};

}  // namespace kestrabel::network::mdns
