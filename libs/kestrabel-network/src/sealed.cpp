#include "kestrabel/network/sealed.hpp"

#include <sodium.h>

#include <array>

#include "aead.hpp"
#include "base64_codec.hpp"
#include "bytes.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/random.hpp"

namespace kestrabel::network {

namespace {

constexpr std::string_view kNotBase64 = "that is not base64";
constexpr std::string_view kNotSealed = "that is not a sealed message";
constexpr std::string_view kNotOurs = "that message was not sealed by the machine this exchange is with";

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);

}  // namespace

// The cap is ours, not libsodium's: its own limit is larger, and the network
// promises this exact one.
Result<Sealed, JoinError> seal(const SessionKeys& keys, std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > kSealCap) return fail(JoinError::unexpected("that message could not be sealed"));
  std::array<std::uint8_t, kNonceBytes> nonce{};
  fill_random(nonce);
  const std::vector<std::uint8_t> body = detail::aead_encrypt(keys.sealing_key, nonce, {}, plaintext);
  // The nonce and the ciphertext are public: the fast codec serves both.
  return Sealed{detail::encode_base64_fast(nonce), detail::encode_base64_fast(body)};
}

Result<Sealed, JoinError> seal(const SessionKeys& keys, std::string_view plaintext) {
  return seal(keys, detail::as_bytes(plaintext));
}

Result<std::vector<std::uint8_t>, JoinError> open_sealed(const SessionKeys& keys, const Sealed& sealed) {
  std::vector<std::uint8_t> nonce;
  if (!detail::decode_base64_fast(sealed.nonce, nonce)) return fail(JoinError::unexpected(std::string(kNotBase64)));
  if (nonce.size() != kNonceBytes) return fail(JoinError::unexpected(std::string(kNotSealed)));
  std::vector<std::uint8_t> body;
  if (!detail::decode_base64_fast(sealed.body, body)) return fail(JoinError::unexpected(std::string(kNotBase64)));
  auto plaintext = detail::aead_decrypt(keys.opening_key,
                                        std::span<const std::uint8_t, kNonceBytes>(nonce.data(), kNonceBytes), {}, body);
  if (!plaintext) return fail(JoinError::unexpected(std::string(kNotOurs)));
  return std::move(*plaintext);
}

Result<Secret32, JoinError> read_key32(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return fail(JoinError::unexpected(std::string(kNotBase64)));
  if (bytes->size() != Secret32::kSize) {
    wipe(*bytes);
    return fail(JoinError::unexpected("that is not thirty-two bytes"));
  }
  Secret32 value(std::span<const std::uint8_t, Secret32::kSize>(bytes->data(), Secret32::kSize));
  wipe(*bytes);
  return value;
}

json::Read<Sealed> read_sealed(std::string_view body) { return json::read_body<Sealed>(body); }

std::string write_sealed(const Sealed& sealed) { return json::to_json(sealed); }

}  // namespace kestrabel::network

namespace kestrabel::json {

namespace {
const RecordForm<network::Sealed>& sealed_form() {
  static const auto form = RecordForm<network::Sealed>::record(
      "Sealed", {field<&network::Sealed::nonce>("nonce"), field<&network::Sealed::body>("body")});
  return form;
}
}  // namespace

Read<network::Sealed> Codec<network::Sealed>::read(Source& src) { return read_record(src, sealed_form()); }

void Codec<network::Sealed>::write(Writer& w, const network::Sealed& sealed) {
  write_record(w, sealed_form(), sealed);
}

}  // namespace kestrabel::json
