#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/network/session_keys.hpp"

namespace kestrabel::network {

using X25519Public = std::array<std::uint8_t, 32>;

// An X25519 key pair. The secret serves one agreement only: peer_agree
// consumes the pair and wipes the secret.
struct X25519Pair {
  Secret32 secret;
  X25519Public public_key{};
};

// A fresh secret from the random source and its public key (RFC 7748, with
// the usual clamping).
X25519Pair new_x25519_pair();

// X25519 of a given secret and the base point (for known-answer tests and for
// new_x25519_pair).
X25519Public x25519_public_of(const Secret32& secret);

// Any 32 bytes from base64: "that is not base64", "that is not an X25519
// public key". A key that yields nothing is caught by peer_agree.
Result<X25519Public, JoinError> read_x25519_public(std::string_view base64);

// The shared secret of the own pair (consumed; its secret is wiped whatever
// the outcome) and the other side's public key. An all-zero result is
// refused: "that public key contributes nothing to an exchange".
Result<Secret32, JoinError> peer_agree(X25519Pair own, const X25519Public& theirs);

// The two keys of a peer channel, host-sealing first.
struct PeerKeys {
  Secret32 host_sealing;
  Secret32 judge_sealing;
};

// salt = SHA-256(PEER_LABEL || joiner public || answering public); the input
// keying material is the shared secret followed by the peer secret; expanded
// with HOST_SEALING_LABEL and JUDGE_SEALING_LABEL.
PeerKeys derive_peer_keys(const Secret32& shared, const X25519Public& joiner_public,
                          const X25519Public& answering_public, const Secret32& peer_secret);

// The joiner's end of a peer channel: sealing with the host-sealing key,
// opening with the judge-sealing key, a random seat key.
SessionKeys peer_joiner_session(const PeerKeys& keys);
// The answering machine's end: the two keys the other way round, its own
// random seat key.
SessionKeys peer_answering_session(const PeerKeys& keys);

}  // namespace kestrabel::network
