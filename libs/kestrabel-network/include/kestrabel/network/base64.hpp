#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::network {

// Base64 of every message of the network: the standard alphabet (A-Z, a-z,
// 0-9, "+", "/") with "=" padding.

// Always padded.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// The same text added at the end of `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// Strict: the padding must be exactly what the length needs, only alphabet
// characters (no white space, no line breaks, no "-" or "_"), the unused low
// bits of the last character zero and nothing after the padding. Anything
// else gives nothing; callers word it as "that is not base64".
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace kestrabel::network
