/*
 * Derives the keys and the six comparison digits of a pairing from a shared SPAKE2 key. A hash
 * over both messages and the host's commitment salts the HKDF extraction, and separate labels then
 * give five keys. The host commits to a number, and later shows it sealed; check_reveal opens the
 * showing and tests it against the commitment before computing digits. Both it and
 * digits_for_request end in comparison_digits, so equal inputs give equal digits.
 */
#include "kestrabel/network/pairing_keys.hpp"

#include <array>

#include "bytes.hpp"
#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/hkdf.hpp"
#include "kestrabel/network/labels.hpp"

namespace kestrabel::network {

namespace {

Secret32 from_digest(Sha256::Digest digest) {
  Secret32 out(digest);
  // The parameter is this function's own object, so it is wiped once the secret holds the bytes.
  wipe(digest);
  return out;
}

// The plaintext of the host's showing: {"nonce": base64 of the host number}.
// Read from an object (other members ignored) or a one-element array.
struct Reveal {
  std::string nonce;
};

const json::RecordForm<Reveal>& reveal_form() {
  static const auto form = json::RecordForm<Reveal>::record("Reveal", {json::field<&Reveal::nonce>("nonce")});
  return form;
}

}  // namespace

PairingKeys derive_session_keys(const Secret32& spake2_key, const Spake2Message& joiner_message,
                                const Spake2Message& host_message, const Secret32& commitment) {
  Sha256 salt_hash;
  // Both ends must hash these in the same order, joiner before host, or they derive different
  // keys.
  salt_hash.update(labels::PAIRING_LABEL);
  salt_hash.update(joiner_message);
  salt_hash.update(host_message);
  salt_hash.update(commitment.bytes());
  const Sha256::Digest salt = salt_hash.finish();
  const Secret32 prk = hkdf_extract(salt, spake2_key.bytes());
  return PairingKeys{
      hkdf_expand32(prk, labels::HOST_SEALING_LABEL),  hkdf_expand32(prk, labels::JUDGE_SEALING_LABEL),
      hkdf_expand32(prk, labels::DIGITS_KEYING_LABEL), hkdf_expand32(prk, labels::CONFIRMATION_LABEL),
      hkdf_expand32(prk, labels::SEAT_LABEL),
  };
}

SessionKeys joiner_session(const PairingKeys& keys) {
  return new_session(keys.host_key, keys.judge_key, keys.seat_key);
}

// Swaps the first two keys against joiner_session, so the two ends hold mirrored views of one
// pair; the seat key is the same for both.
SessionKeys host_session(const PairingKeys& keys) {
  return new_session(keys.judge_key, keys.host_key, keys.seat_key);
}

Secret32 commit_number(const Spake2Message& host_message, const Secret32& host_number) {
  Sha256 hash;
  hash.update(labels::PAIRING_LABEL);
  hash.update(labels::COMMITMENT_LABEL);
  // Hashing the host message in ties the commitment to this exchange; check_reveal repeats the sum
  // with the message it kept.
  hash.update(host_message);
  hash.update(host_number.bytes());
  return from_digest(hash.finish());
}

std::string comparison_digits(const Secret32& digits_key, std::string_view decision,
                              const Secret32& judge_nonce, const Secret32& host_number) {
  std::vector<std::uint8_t> ikm;
  // Room for 8 length bytes, the decision and two 32-byte numbers: a 10-byte decision needs 82.
  // With it no insert reallocates and leaves behind a copy of the secrets that the wipe would
  // miss.
  ikm.reserve(8 + decision.size() + 64);
  // The length marks where the decision ends, so different inputs cannot run together into the
  // same bytes.
  const auto length = detail::u64_big_endian(decision.size());
  ikm.insert(ikm.end(), length.begin(), length.end());
  const auto id = detail::as_bytes(decision);
  ikm.insert(ikm.end(), id.begin(), id.end());
  ikm.insert(ikm.end(), judge_nonce.bytes().begin(), judge_nonce.bytes().end());
  ikm.insert(ikm.end(), host_number.bytes().begin(), host_number.bytes().end());
  const Secret32 prk = hkdf_extract(digits_key.bytes(), ikm);
  wipe(ikm);
  std::vector<std::uint8_t> okm = hkdf_expand(prk, detail::as_bytes(labels::DIGITS_LABEL), 8);
  std::uint64_t value = 0;
  for (std::uint8_t b : okm) value = (value << 8) | b;
  wipe(okm);
  value %= 1'000'000;
  std::string digits(6, '0');
  // Fills from the right over zeros, so short values keep their leading zeros: 4217 writes 7, 1,
  // 2, 4 and gives 004217.
  for (std::size_t i = 6; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  return digits;
}

Result<std::string, JoinError> digits_for_request(const Secret32& digits_key, const Secret32& host_number,
                                                  std::string_view decision, std::string_view nonce_base64) {
  KESTRABEL_TRY(Secret32 judge_nonce, read_key32(nonce_base64));
  return comparison_digits(digits_key, decision, judge_nonce, host_number);
}

Secret32 rejoin_proof(const Secret32& current_seat_key, const Secret32& earlier_seat_key) {
  // The earlier key is the key material and the current one the salt, so the proof depends on both
  // and on their order.
  const Secret32 prk = hkdf_extract(current_seat_key.bytes(), earlier_seat_key.bytes());
  return hkdf_expand32(prk, labels::REJOIN_LABEL);
}

Result<Sealed, JoinError> seal_reveal(const SessionKeys& host_keys, const Secret32& host_number) {
  json::Writer w;
  json::write_record(w, reveal_form(), Reveal{encode_base64(host_number.bytes())});
  std::string plaintext = w.take();
  auto sealed = seal(host_keys, plaintext);
  // The text holds the host number in base64, so it is wiped whether or not sealing worked.
  wipe({reinterpret_cast<std::uint8_t*>(plaintext.data()), plaintext.size()});
  return sealed;
}

Result<std::string, JoinError> check_reveal(const PendingPairing& pending, std::string_view decision,
                                            const Sealed& showing) {
  KESTRABEL_TRY(std::vector<std::uint8_t> plaintext, open_sealed(pending.keys, showing));
  auto reveal = json::read_body_with(detail::as_text(plaintext),
                                     [](json::Source& src) { return json::read_record(src, reveal_form()); });
  if (!reveal) return fail(JoinError::unexpected(reveal.error().message()));
  KESTRABEL_TRY(Secret32 host_number, read_key32(reveal->nonce));
  // Must come before the digits: a host number picked after the judge's nonce was known could
  // steer them.
  if (!(commit_number(pending.host_message, host_number) == pending.commitment)) {
    return fail(JoinError::unexpected("the host revealed a different number from the one it committed to"));
  }
  return comparison_digits(pending.digits_key, decision, pending.judge_nonce, host_number);
}

}  // namespace kestrabel::network
