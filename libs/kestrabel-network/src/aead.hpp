#pragma once

// XChaCha20-Poly1305 (libsodium's IETF construction): the cipher under every
// sealed envelope. Private to the library; seal and open_sealed add the
// envelope's rules on top.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrabel/network/secret.hpp"

struct evp_cipher_ctx_st;

namespace kestrabel::network::detail {

inline constexpr std::size_t kTagSize = 16;

// The cipher a piece at a time, so that a large message is encrypted (or
// decrypted) and encoded piece by piece while the pieces are still in the
// processor's caches. The construction is libsodium's: the subkey from
// HChaCha20 (libsodium's) over the first 16 bytes of the nonce, then
// ChaCha20-Poly1305 (OpenSSL's, several times libsodium's speed on large
// messages) with four zero bytes and the last 8 bytes of the nonce.
class AeadStream {
 public:
  enum class Direction { seal, open };
  AeadStream(Direction direction, const Secret32& key, std::span<const std::uint8_t, 24> nonce,
             std::span<const std::uint8_t> associated);
  ~AeadStream();
  AeadStream(const AeadStream&) = delete;
  AeadStream& operator=(const AeadStream&) = delete;

  // `in` through the cipher into `out`, which has room for as many bytes.
  void update(std::span<const std::uint8_t> in, std::uint8_t* out);
  std::array<std::uint8_t, kTagSize> seal_tag();
  // Whether the tag verifies; until it has, what was opened must not be used.
  bool open_tag(std::span<const std::uint8_t, kTagSize> tag);

 private:
  evp_cipher_ctx_st* context_;
  Direction direction_;
};

// Ciphertext followed by the 16-byte tag.
std::vector<std::uint8_t> aead_encrypt(const Secret32& key, std::span<const std::uint8_t, 24> nonce,
                                       std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext);

// The plaintext, or nothing when the body is shorter than a tag or the tag
// does not verify (nothing decrypted is given out then, and it is wiped).
std::optional<std::vector<std::uint8_t>> aead_decrypt(const Secret32& key,
                                                      std::span<const std::uint8_t, 24> nonce,
                                                      std::span<const std::uint8_t> associated,
                                                      std::span<const std::uint8_t> body);

}  // namespace kestrabel::network::detail
