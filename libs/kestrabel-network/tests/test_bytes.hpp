/*
 * Turns hex fixtures and plain text into byte spans and Secret32 values, and bytes back into hex
 * for comparing. secret_of_hex() goes through unhex(), and both expect lower-case digits with no
 * prefix or spaces, the form hex() writes. GoogleTest finds PrintTo() through the namespace of
 * JoinError, so it stands there and not in testing.
 */
#pragma once

// Helpers shared by the tests: hex fixtures and text as bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ostream>

#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/secret.hpp"

namespace kestrabel::network {
// Readable failures: a join error's kind and sentence (never a secret).
inline void PrintTo(const JoinError& e, std::ostream* os) {
  *os << "JoinError{" << static_cast<int>(e.kind) << ", \"" << e.text << "\"}";
}
}  // namespace kestrabel::network

namespace kestrabel::network::testing {

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    return static_cast<std::uint8_t>(c - 'a' + 10);
  };
  std::vector<std::uint8_t> out;
  // Two digits a step: an empty text gives no bytes, and "a7" gives 10 << 4 | 7 = 167.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The text must give at least 32 bytes, 64 digits, because the span's length is fixed by its type.
inline Secret32 secret_of_hex(std::string_view text) {
  const std::vector<std::uint8_t> bytes = unhex(text);
  return Secret32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// A secret whose 32 bytes all equal `fill`.
inline Secret32 secret_filled(std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(32, fill);
  return Secret32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// The span points into the caller's text, which must outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kestrabel::network::testing
