/*
 * Turns an X25519 exchange into the session keys of two peers. Each side makes a pair, reads the
 * other's public key from base64 and passes both to `peer_agree`. `derive_peer_keys` mixes the
 * result with the peer secret, and the last two functions give each side its view of the same two
 * sealing keys.
 */
#include "kestrabel/network/x25519.hpp"

#include <sodium.h>

#include "bytes.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/hkdf.hpp"
#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/random.hpp"

namespace kestrabel::network {

X25519Public x25519_public_of(const Secret32& secret) {
  detail::ensure_sodium();
  X25519Public out{};
  crypto_scalarmult_curve25519_base(out.data(), secret.bytes().data());
  return out;
}

X25519Pair new_x25519_pair() {
  X25519Pair pair;
  // Random bytes need no shaping first: X25519 clamps the scalar inside the multiplication.
  fill_random(pair.secret.mutable_bytes());
  pair.public_key = x25519_public_of(pair.secret);
  return pair;
}

Result<X25519Public, JoinError> read_x25519_public(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return fail(JoinError::unexpected("that is not base64"));
  if (bytes->size() != 32) return fail(JoinError::unexpected("that is not an X25519 public key"));
  X25519Public key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// `own` arrives by value, and its secret is wiped whether or not the exchange succeeds.
Result<Secret32, JoinError> peer_agree(X25519Pair own, const X25519Public& theirs) {
  detail::ensure_sodium();
  Secret32 shared;
  // libsodium answers -1 exactly when the result is all zero, tested without
  // an early exit.
  const int status =
      crypto_scalarmult_curve25519(shared.mutable_bytes().data(), own.secret.bytes().data(), theirs.data());
  wipe(own.secret.mutable_bytes());
  if (status != 0) {
    wipe(shared.mutable_bytes());
    return fail(JoinError::unexpected("that public key contributes nothing to an exchange"));
  }
  return shared;
}

// Both sides must pass the joiner's key first and the answering side's second, not "own" and
// "theirs". The salt hashes them in that order, so a swap on one side gives unrelated keys.
PeerKeys derive_peer_keys(const Secret32& shared, const X25519Public& joiner_public,
                          const X25519Public& answering_public, const Secret32& peer_secret) {
  Sha256 salt_hash;
  salt_hash.update(labels::PEER_LABEL);
  salt_hash.update(joiner_public);
  salt_hash.update(answering_public);
  const Sha256::Digest salt = salt_hash.finish();

  std::array<std::uint8_t, 64> ikm{};
  std::copy(shared.bytes().begin(), shared.bytes().end(), ikm.begin());
  std::copy(peer_secret.bytes().begin(), peer_secret.bytes().end(), ikm.begin() + 32);
  const Secret32 prk = hkdf_extract(salt, ikm);
  wipe(ikm);
  return PeerKeys{hkdf_expand32(prk, labels::HOST_SEALING_LABEL), hkdf_expand32(prk, labels::JUDGE_SEALING_LABEL)};
}

SessionKeys peer_joiner_session(const PeerKeys& keys) {
  return new_session(keys.host_sealing, keys.judge_sealing, random32());
}

// Mirrors `peer_joiner_session`: the first two keys change places, so what one side seals the
// other can open.
SessionKeys peer_answering_session(const PeerKeys& keys) {
  return new_session(keys.judge_sealing, keys.host_sealing, random32());
}

}  // namespace kestrabel::network
