/*
 * Encrypts and decrypts with XChaCha20-Poly1305, joining libsodium's HChaCha20 key derivation to
 * OpenSSL's ChaCha20-Poly1305. An AeadStream takes key, nonce and associated data when built, then
 * the text through update in order, and ends with one call of seal_tag or open_tag, whichever fits
 * its direction. aead_encrypt and aead_decrypt run that sequence over one whole buffer, with the
 * tag behind the ciphertext. A failing library call aborts the process, while a short body or a
 * tag that does not verify is an ordinary result for the caller.
 */
#include "aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "bytes.hpp"

namespace kestrabel::network::detail {

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == Secret32::kSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);

namespace {

// ChaCha20-Poly1305 is part of OpenSSL's default provider; failing to set it
// up is a broken installation, not a condition any caller could handle.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "OpenSSL ChaCha20-Poly1305: %s failed\n", what);
  std::abort();
}

// Fetched once: an explicit fetch spares every message the name lookup.
const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (cipher == nullptr) broken("fetch");
  return cipher;
}

// EVP takes lengths as int, so one piece holds at most 2,147,483,647 bytes and anything longer
// aborts here instead of being narrowed. A longer text has to go through several update calls.
int length_of(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) broken("a piece that long");
  return static_cast<int>(n);
}

}  // namespace

AeadStream::AeadStream(Direction direction, const Secret32& key, std::span<const std::uint8_t, 24> nonce,
                       std::span<const std::uint8_t> associated)
    : context_(EVP_CIPHER_CTX_new()), direction_(direction) {
  ensure_sodium();
  if (context_ == nullptr) broken("a context");
  std::array<std::uint8_t, 32> subkey{};
  // HChaCha20 mixes the key with nonce bytes 0 to 15 into a subkey for this nonce.
  crypto_core_hchacha20(subkey.data(), nonce.data(), key.bytes().data(), nullptr);
  std::array<std::uint8_t, 12> iv{};
  // Nonce bytes 16 to 23 land in iv bytes 4 to 11, and the first four stay zero, as the XChaCha20
  // construction requires.
  std::copy(nonce.begin() + 16, nonce.end(), iv.begin() + 4);
  const int ok = direction == Direction::seal
                     ? EVP_EncryptInit_ex2(context_, chacha20_poly1305(), subkey.data(), iv.data(), nullptr)
                     : EVP_DecryptInit_ex2(context_, chacha20_poly1305(), subkey.data(), iv.data(), nullptr);
  // The context holds its own key state after init, so the subkey is wiped before the result is
  // checked.
  sodium_memzero(subkey.data(), subkey.size());
  if (ok != 1) broken("init");
  // A null output pointer marks the input as associated data, which must go in before any text.
  if (!associated.empty()) {
    int written = 0;
    const int added = direction == Direction::seal
                          ? EVP_EncryptUpdate(context_, nullptr, &written, associated.data(), length_of(associated.size()))
                          : EVP_DecryptUpdate(context_, nullptr, &written, associated.data(), length_of(associated.size()));
    if (added != 1) broken("associated data");
  }
}

AeadStream::~AeadStream() { EVP_CIPHER_CTX_free(context_); }

void AeadStream::update(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) return;
  int written = 0;
  const int ok = direction_ == Direction::seal
                     ? EVP_EncryptUpdate(context_, out, &written, in.data(), length_of(in.size()))
                     : EVP_DecryptUpdate(context_, out, &written, in.data(), length_of(in.size()));
  // A stream cipher gives one byte out for each byte in, so `out` needs room for in.size() bytes.
  if (ok != 1 || static_cast<std::size_t>(written) != in.size()) broken("update");
}

std::array<std::uint8_t, kTagSize> AeadStream::seal_tag() {
  int written = 0;
  std::array<std::uint8_t, kTagSize> tag{};
  // The tag can be read only once the final call has completed the authenticator.
  if (EVP_EncryptFinal_ex(context_, nullptr, &written) != 1) broken("final");
  if (EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    broken("tag");
  }
  return tag;
}

// False means the tag did not match. Whatever update wrote earlier is unverified until this
// returns true.
bool AeadStream::open_tag(std::span<const std::uint8_t, kTagSize> tag) {
  std::array<std::uint8_t, kTagSize> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  if (EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), expected.data()) != 1) {
    broken("tag");
  }
  int written = 0;
  return EVP_DecryptFinal_ex(context_, nullptr, &written) == 1;
}

std::vector<std::uint8_t> aead_encrypt(const Secret32& key, std::span<const std::uint8_t, 24> nonce,
                                       std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> body(plaintext.size() + kTagSize);
  AeadStream stream(AeadStream::Direction::seal, key, nonce, associated);
  stream.update(plaintext, body.data());
  const auto tag = stream.seal_tag();
  // A 5-byte plaintext makes a 21-byte body, with the tag starting at offset 5.
  std::copy(tag.begin(), tag.end(), body.begin() + static_cast<std::ptrdiff_t>(plaintext.size()));
  return body;
}

std::optional<std::vector<std::uint8_t>> aead_decrypt(const Secret32& key,
                                                      std::span<const std::uint8_t, 24> nonce,
                                                      std::span<const std::uint8_t> associated,
                                                      std::span<const std::uint8_t> body) {
  // Without this check the subtraction below would wrap around. A body of exactly 16 bytes passes
  // and stands for an empty plaintext.
  if (body.size() < kTagSize) return std::nullopt;
  const std::size_t length = body.size() - kTagSize;
  std::vector<std::uint8_t> plaintext(length);
  AeadStream stream(AeadStream::Direction::open, key, nonce, associated);
  stream.update(body.first(length), plaintext.data());
  if (!stream.open_tag(std::span<const std::uint8_t, kTagSize>(body.data() + length, kTagSize))) {
    // The text was decrypted before its tag was checked, so it is wiped before the buffer is
    // freed.
    sodium_memzero(plaintext.data(), plaintext.size());
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace kestrabel::network::detail
