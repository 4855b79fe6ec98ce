#pragma once

// The table and vector codec behind encode_base64 and decode_base64 for
// texts longer than a key: the standard alphabet with "=" padding, strict as
// decode_base64 describes. Its speed is the point (material crosses it four
// times per transfer); it is not constant-time, so secrets go through
// libsodium's codec instead (base64.cpp).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::network::detail {

std::string encode_base64_fast(std::span<const std::uint8_t> bytes);

// The same text written at `out`, which has room for (n + 2) / 3 * 4
// symbols. Pieces whose lengths are multiples of 3 encode to texts that
// join as the whole does.
void encode_base64_into(std::span<const std::uint8_t> bytes, char* out);

// False, with `out` unspecified, for any text decode_base64 refuses.
bool decode_base64_fast(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace kestrabel::network::detail
