#pragma once

// What browsing for hosts makes of the responder's events: the found-hosts
// table, keyed by full service instance name, and the Found answer of
// discover_hosts.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/network/mdns/responder.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network::mdns {

// The service type of a Kestrabel host (22 bytes).
inline constexpr std::string_view SERVICE_TYPE = "_kestrabel._tcp.local.";

struct Discovered {
  std::string id;  // the host's discovery handle, or a fallback
  Where at;
  friend bool operator==(const Discovered&, const Discovered&) = default;
};

struct Found {
  bool listening = false;
  std::vector<Discovered> hosts;
};

// Ordered by plain byte comparison of the full names.
using FoundTable = std::map<std::string, Discovered>;

// The address a host is listed at: IPv6 link-local ones left out, then the
// least, every IPv4 address before every IPv6 one; nothing when none is left.
std::optional<IpAddress> choose_address(const std::vector<IpAddress>& addresses);

// The entry a resolved event gives, or nothing when it has no usable
// address. The id is the value of the first TXT property "h" (any letter
// case; no value or a value that is not UTF-8 gives ""), else the full name
// up to its first ".".
std::optional<Discovered> discovered_of(const MdnsEvent& resolved);

// One event of the browse: resolved inserts or replaces, removed deletes;
// every other event changes nothing.
void apply_browse_event(FoundTable& found, const MdnsEvent& event);

// {"listening":…,"hosts":[{"id":…,"at":{"host":…,"port":…}},…]}
std::string write_found(const Found& found);

// The service of a host: instance the handle, host name handle + ".local.",
// the one TXT property "h" = handle.
AdvertisedService host_service(const std::string& handle, std::uint16_t port);

}  // namespace kestrabel::network::mdns
