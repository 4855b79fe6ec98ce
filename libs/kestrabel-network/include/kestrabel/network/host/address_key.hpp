#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace kestrabel::network {

// A peer as the host's limits count it: the family and the address bytes,
// never the port, flow label or scope. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is the IPv4 key a.b.c.d; every other IPv6 form stays IPv6.
// Ordered IPv4 before IPv6, then by the address as a big-endian number.
struct AddressKey {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4: the first 4, the rest zero

  friend auto operator<=>(const AddressKey&, const AddressKey&) = default;
};

AddressKey address_key(const boost::asio::ip::address& address);
// The /64 network of an IPv6 key (first 8 bytes, then 8 zero bytes); none
// for IPv4.
std::optional<AddressKey> prefix_key(const AddressKey& key);
std::string address_key_text(const AddressKey& key);

}  // namespace kestrabel::network
