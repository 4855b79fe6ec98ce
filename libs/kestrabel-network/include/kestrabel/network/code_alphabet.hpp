#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrabel::network {

// The 36 characters of pairing codes and discovery handles, in this order.
inline constexpr std::string_view CODE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// One character per byte: the letter at position byte mod 36. There is no
// rejection of the remainder, so "A" to "D" are slightly likelier (8/256)
// than the others (7/256); the protocol fixes this mapping.
std::string code_alphabet_char(std::span<const std::uint8_t> bytes);

// 8 characters by which a machine is recognised on the local network:
// SHA-256 of DISCOVERY_LABEL, the id's byte length (u64 big-endian) and the
// id's bytes; code_alphabet_char of the first 8 digest bytes.
std::string discovery_handle(std::string_view installation_id);

}  // namespace kestrabel::network
