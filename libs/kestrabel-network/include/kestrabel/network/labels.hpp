#pragma once

#include <string_view>

// Fixed labels and identities mixed into hashes and key derivations. Every
// program of the system (the desktop program and the model-client bridge)
// must use exactly these bytes: changing one breaks pairing with every
// machine that still has the old value. Their lengths are part of the
// protocol and are checked below.
namespace kestrabel::network::labels {

// SPAKE2 identities of side A (the joiner) and side B (the host).
inline constexpr std::string_view JUDGE_IDENTITY = "kestrabel judge";
inline constexpr std::string_view HOST_IDENTITY = "kestrabel host";

inline constexpr std::string_view PAIRING_LABEL = "kestrabel pairing 1";
inline constexpr std::string_view COMMITMENT_LABEL = "commitment";
inline constexpr std::string_view HOST_SEALING_LABEL = "kestrabel host sealing 1";
inline constexpr std::string_view JUDGE_SEALING_LABEL = "kestrabel judge sealing 1";
inline constexpr std::string_view DIGITS_KEYING_LABEL = "kestrabel digits keys";
inline constexpr std::string_view CONFIRMATION_LABEL = "kestrabel confirmation";
inline constexpr std::string_view SEAT_LABEL = "kestrabel seat of a session";
inline constexpr std::string_view DIGITS_LABEL = "kestrabel digits code";
inline constexpr std::string_view REJOIN_LABEL = "kestrabel rejoin proof v1.0";
inline constexpr std::string_view PEER_LABEL = "kestrabel peer 1";
inline constexpr std::string_view DISCOVERY_LABEL = "kestrabel discovery handle 1";

// Our own fixed parts of SPAKE2 over edwards25519 (see spake2.cpp).
inline constexpr std::string_view SPAKE2_M_LABEL = "kestrabel spake2 blinding M";
inline constexpr std::string_view SPAKE2_N_LABEL = "kestrabel spake2 blinding N";
inline constexpr std::string_view SPAKE2_PASSWORD_LABEL = "kestrabel spake2 password";

static_assert(JUDGE_IDENTITY.size() == 15);
static_assert(HOST_IDENTITY.size() == 14);
static_assert(PAIRING_LABEL.size() == 19);
static_assert(COMMITMENT_LABEL.size() == 10);
static_assert(HOST_SEALING_LABEL.size() == 24);
static_assert(JUDGE_SEALING_LABEL.size() == 25);
static_assert(DIGITS_KEYING_LABEL.size() == 21);
static_assert(CONFIRMATION_LABEL.size() == 22);
static_assert(SEAT_LABEL.size() == 27);
static_assert(DIGITS_LABEL.size() == 21);
static_assert(REJOIN_LABEL.size() == 27);
static_assert(PEER_LABEL.size() == 16);
static_assert(DISCOVERY_LABEL.size() == 28);

}  // namespace kestrabel::network::labels
