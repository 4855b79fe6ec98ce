/*
 * Keeps a table of hosts found by mDNS browsing and describes this host for advertising. Resolved
 * events are reduced to an id and one address, removed events delete the entry, and both are
 * matched by full service name. write_found turns a result into JSON.
 */
#include "kestrabel/network/mdns/discovery.hpp"

#include <algorithm>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::network::mdns {

namespace {
// Only IPv6 is tested, so IPv4 link-local addresses stay eligible.
bool is_link_local(const IpAddress& a) { return a.is_v6() && a.to_v6().is_link_local(); }

bool key_is_h(const std::string& key) { return key == "h" || key == "H"; }
}  // namespace

std::optional<IpAddress> choose_address(const std::vector<IpAddress>& addresses) {
  std::optional<IpAddress> best;
  for (const auto& a : addresses) {
    if (is_link_local(a)) continue;
    // Without its zone: the compared and written value is the address alone.
    IpAddress plain = a.is_v6() ? IpAddress(boost::asio::ip::address_v6(a.to_v6().to_bytes())) : a;
    // IPv4 beats IPv6, and within a family the lowest bytes win, so the order of the list does not
    // matter. Bytes are compared as numbers: a last byte of 9 beats 20.
    if (!best || (plain.is_v4() && best->is_v6()) ||
        (plain.is_v4() == best->is_v4() &&
         (plain.is_v4() ? plain.to_v4().to_bytes() < best->to_v4().to_bytes()
                        : plain.to_v6().to_bytes() < best->to_v6().to_bytes()))) {
      best = plain;
    }
  }
  return best;
}

std::optional<Discovered> discovered_of(const MdnsEvent& resolved) {
  auto address = choose_address(resolved.addresses);
  if (!address) return std::nullopt;
  Discovered d;
  const auto dot = resolved.full_name.find('.');
  // The first label is the fallback id; a name without a dot is used whole.
  std::string id = resolved.full_name.substr(0, dot);
  for (const auto& p : resolved.txt) {
    if (!key_is_h(p.key)) continue;
    // The first matching property decides. If its value is missing or not UTF-8 the id becomes
    // empty, not the fallback.
    id = (p.value && is_valid_utf8(*p.value)) ? *p.value : std::string();
    break;
  }
  d.id = std::move(id);
  d.at = Where{address->to_string(), resolved.port};
  return d;
}

void apply_browse_event(FoundTable& found, const MdnsEvent& event) {
  if (event.kind == MdnsEvent::Kind::ServiceResolved) {
    // A resolved event without a usable address leaves an earlier entry as it was.
    if (auto d = discovered_of(event)) found[event.full_name] = std::move(*d);
  } else if (event.kind == MdnsEvent::Kind::ServiceRemoved) {
    found.erase(event.full_name);
  }
}

std::string write_found(const Found& found) {
  json::Writer w;
  w.begin_object();
  w.key("listening");
  w.boolean(found.listening);
  w.key("hosts");
  w.begin_array();
  for (const auto& h : found.hosts) {
    w.begin_object();
    w.member("id", h.id);
    w.member("at", h.at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// The handle is also sent as the "h" property, which is where discovered_of looks for the id.
AdvertisedService host_service(const std::string& handle, std::uint16_t port) {
  return AdvertisedService{handle, std::string(SERVICE_TYPE), handle + ".local.", port, {TxtProperty{"h", handle}}};
}

}  // namespace kestrabel::network::mdns
