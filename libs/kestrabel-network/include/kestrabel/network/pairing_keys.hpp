#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/network/session_keys.hpp"
#include "kestrabel/network/spake2.hpp"

namespace kestrabel::network {

// The five keys of one pairing, in the order the schedule makes them.
struct PairingKeys {
  Secret32 host_key;          // seals what travels towards the host
  Secret32 judge_key;         // seals what travels towards the judge
  Secret32 digits_key;        // salt of the comparison code
  Secret32 confirmation_key;  // sent by the host as "proof"
  Secret32 seat_key;          // third key of the SessionKeys; salt of rejoin proofs
};

// salt = SHA-256(PAIRING_LABEL || joiner message || host message ||
// commitment); HKDF-SHA256 extract of the SPAKE2 key, expanded five times
// with HOST_SEALING_LABEL, JUDGE_SEALING_LABEL, DIGITS_KEYING_LABEL,
// CONFIRMATION_LABEL and SEAT_LABEL.
PairingKeys derive_session_keys(const Secret32& spake2_key, const Spake2Message& joiner_message,
                                const Spake2Message& host_message, const Secret32& commitment);

// The joiner's session: sealing with the host key, opening with the judge key.
SessionKeys joiner_session(const PairingKeys& keys);
// The host's session: sealing with the judge key, opening with the host key.
SessionKeys host_session(const PairingKeys& keys);

// SHA-256(PAIRING_LABEL || COMMITMENT_LABEL || host message || host number).
Secret32 commit_number(const Spake2Message& host_message, const Secret32& host_number);

// Six decimal digits, zero-padded ("000042"): HKDF-SHA256 with the digits key
// as salt over u64be(len(decision)) || decision || judge nonce || host number,
// expanded with DIGITS_LABEL to 8 bytes read as a big-endian u64, modulo
// 1,000,000.
std::string comparison_digits(const Secret32& digits_key, std::string_view decision,
                              const Secret32& judge_nonce, const Secret32& host_number);

// The host's comparison code for an opened Request: read_key32 of its
// "nonce" (its refusals stand), then comparison_digits.
Result<std::string, JoinError> digits_for_request(const Secret32& digits_key, const Secret32& host_number,
                                                  std::string_view decision, std::string_view nonce_base64);

// HKDF-SHA256(salt = the seat key of the pairing under way, ikm = the seat
// key kept from the earlier admission), expanded with REJOIN_LABEL.
Secret32 rejoin_proof(const Secret32& current_seat_key, const Secret32& earlier_seat_key);

// The Reveal {"nonce": base64 of the host number}, sealed with the host's
// session of the exchange (so with the judge key).
Result<Sealed, JoinError> seal_reveal(const SessionKeys& host_keys, const Secret32& host_number);

// What the joiner keeps between the host's answer to its knock and the
// showing of the comparison code.
struct PendingPairing {
  SessionKeys keys;            // the joiner's session
  Spake2Message host_message;  // as received in the answer
  Secret32 commitment;         // as received in the answer
  Secret32 digits_key;
  Secret32 judge_nonce;
};

// The joiner's check of a showing: open it (refusals of open_sealed stand),
// read the Reveal (the JSON reader's message), read_key32 of its "nonce",
// recompute the commitment ("the host revealed a different number from the
// one it committed to"), then the comparison code. Changes nothing.
Result<std::string, JoinError> check_reveal(const PendingPairing& pending, std::string_view decision,
                                            const Sealed& showing);

}  // namespace kestrabel::network
