#pragma once

// Private helpers for viewing text as bytes and for big-endian lengths.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrabel::network::detail {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::array<std::uint8_t, 8> u64_big_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

// libsodium's optimised implementations are chosen by sodium_init; every
// entry point that uses them calls this first. Safe to call from any thread.
void ensure_sodium();

}  // namespace kestrabel::network::detail
