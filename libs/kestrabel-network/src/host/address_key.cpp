/*
 * Turns peer addresses into keys for counting and comparing, so that an IPv4 client gets the same
 * key whether it arrives as IPv4 or as IPv4-mapped IPv6.
 */
#include "kestrabel/network/host/address_key.hpp"

#include <algorithm>

namespace kestrabel::network {

AddressKey address_key(const boost::asio::ip::address& address) {
  AddressKey key;
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), key.bytes.begin());
    return key;
  }
  const auto v6 = address.to_v6();
  const auto b = v6.to_bytes();
  if (v6.is_v4_mapped()) {
    // A mapped address carries its IPv4 part in the last four of its 16 bytes.
    std::copy(b.begin() + 12, b.end(), key.bytes.begin());
    return key;
  }
  key.ipv6 = true;
  std::copy(b.begin(), b.end(), key.bytes.begin());
  return key;
}

std::optional<AddressKey> prefix_key(const AddressKey& key) {
  if (!key.ipv6) return std::nullopt;
  AddressKey prefix = key;
  // Clearing the last 8 bytes keeps the /64, so addresses within one /64 share a prefix key.
  std::fill(prefix.bytes.begin() + 8, prefix.bytes.end(), std::uint8_t{0});
  return prefix;
}

std::string address_key_text(const AddressKey& key) {
  if (!key.ipv6) {
    boost::asio::ip::address_v4::bytes_type b{};
    std::copy_n(key.bytes.begin(), 4, b.begin());
    return boost::asio::ip::address_v4(b).to_string();
  }
  return boost::asio::ip::address_v6(key.bytes).to_string();
}

}  // namespace kestrabel::network
