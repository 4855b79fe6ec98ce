#pragma once

// XChaCha20-Poly1305 (libsodium's IETF construction): the cipher under every
// sealed envelope. Private to the library; seal and open_sealed add the
// envelope's rules on top.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrabel/network/secret.hpp"

namespace kestrabel::network::detail {

// Ciphertext followed by the 16-byte tag.
std::vector<std::uint8_t> aead_encrypt(const Secret32& key, std::span<const std::uint8_t, 24> nonce,
                                       std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext);

// The plaintext, or nothing when the body is shorter than a tag or the tag
// does not verify (checked in constant time before anything is decrypted).
std::optional<std::vector<std::uint8_t>> aead_decrypt(const Secret32& key,
                                                      std::span<const std::uint8_t, 24> nonce,
                                                      std::span<const std::uint8_t> associated,
                                                      std::span<const std::uint8_t> body);

}  // namespace kestrabel::network::detail
