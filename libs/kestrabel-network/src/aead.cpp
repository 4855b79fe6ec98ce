#include "aead.hpp"

#include <sodium.h>

#include "bytes.hpp"

namespace kestrabel::network::detail {

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == Secret32::kSize);

std::vector<std::uint8_t> aead_encrypt(const Secret32& key, std::span<const std::uint8_t, 24> nonce,
                                       std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  std::vector<std::uint8_t> body(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(body.data(), &written, plaintext.data(), plaintext.size(),
                                             associated.data(), associated.size(), nullptr, nonce.data(),
                                             key.bytes().data());
  body.resize(static_cast<std::size_t>(written));
  return body;
}

std::optional<std::vector<std::uint8_t>> aead_decrypt(const Secret32& key,
                                                      std::span<const std::uint8_t, 24> nonce,
                                                      std::span<const std::uint8_t> associated,
                                                      std::span<const std::uint8_t> body) {
  if (body.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
  ensure_sodium();
  std::vector<std::uint8_t> plaintext(body.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, body.data(), body.size(),
                                                 associated.data(), associated.size(), nonce.data(),
                                                 key.bytes().data()) != 0) {
    return std::nullopt;
  }
  plaintext.resize(static_cast<std::size_t>(written));
  return plaintext;
}

}  // namespace kestrabel::network::detail
