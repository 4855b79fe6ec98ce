#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kestrabel/network/secret.hpp"

namespace kestrabel::network {

// HKDF with HMAC-SHA256 (RFC 5869). libsodium 1.0.18 has HMAC-SHA256 but no
// HKDF, so extract and expand are written here on top of its HMAC.

// PRK = HMAC-SHA256(salt, ikm). An empty salt acts as 32 zero bytes.
Secret32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);

// OKM of `length` bytes (at most 255 * 32) from a PRK and an info string.
std::vector<std::uint8_t> hkdf_expand(const Secret32& prk, std::span<const std::uint8_t> info,
                                      std::size_t length);

// Expand to exactly 32 bytes, the size of every key of this subsystem.
Secret32 hkdf_expand32(const Secret32& prk, std::string_view info);

}  // namespace kestrabel::network
