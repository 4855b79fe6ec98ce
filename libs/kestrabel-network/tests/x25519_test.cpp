/*
 * Checks the X25519 helpers from key agreement up to sealed envelopes between two peers. The first
 * tests pin public key derivation and agreement to published vectors, then try peer keys that must
 * be refused and public keys read from base64. The last test follows the whole path: two fresh
 * pairs agree, each shared secret is derived into peer keys, those become session keys for either
 * end, and envelopes cross between them. Pairs are moved into the agreement, so a test copies out
 * the public halves it still needs beforehand.
 */
#include "kestrabel/network/x25519.hpp"

#include <gtest/gtest.h>

#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/sealed.hpp"
#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

using testing::hex;
using testing::secret_of_hex;
using testing::unhex;

// Expects exactly 64 hex digits, because the copy runs over all the decoded bytes and the array is
// sized for one key.
X25519Public public_of_hex(std::string_view text) {
  const std::vector<std::uint8_t> bytes = unhex(text);
  X25519Public key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// RFC 7748 section 6.1.
constexpr std::string_view kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
constexpr std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobSecret = "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6";
constexpr std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519, MatchesRfc7748) {
  EXPECT_EQ(hex(x25519_public_of(secret_of_hex(kAliceSecret))), kAlicePublic);
  EXPECT_EQ(hex(x25519_public_of(secret_of_hex(kBobSecret))), kBobPublic);

  // Each end gets its own secret and the other's public key, so the two calls reach the shared
  // value from opposite sides.
  X25519Pair alice{secret_of_hex(kAliceSecret), public_of_hex(kAlicePublic)};
  X25519Pair bob{secret_of_hex(kBobSecret), public_of_hex(kBobPublic)};
  auto from_alice = peer_agree(std::move(alice), public_of_hex(kBobPublic));
  auto from_bob = peer_agree(std::move(bob), public_of_hex(kAlicePublic));
  ASSERT_TRUE(from_alice.ok());
  ASSERT_TRUE(from_bob.ok());
  // Comparing with the published value as well as across the two ends catches a mistake that both
  // ends would make alike.
  EXPECT_EQ(hex(from_alice->bytes()), kShared);
  EXPECT_EQ(hex(from_bob->bytes()), kShared);
}

TEST(X25519, RefusesKeysThatContributeNothing) {
  // The all-zero key and a point of small order (order 8 on curve25519):
  // both agreements come out all zero.
  const std::string_view keys[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
  };
  // The agreement consumes its pair, so each round makes a new one. The refusal has to hold
  // whatever the random secret is.
  for (std::string_view key : keys) {
    auto shared = peer_agree(new_x25519_pair(), public_of_hex(key));
    ASSERT_FALSE(shared.ok()) << key;
    EXPECT_EQ(shared.error(), JoinError::unexpected("that public key contributes nothing to an exchange"));
  }
}

TEST(X25519, ReadsPublicKeysFromBase64) {
  // One byte short, exact and one byte long, so the length check is tried on both sides of 32.
  const std::vector<std::uint8_t> k31(31, 7), k32(32, 7), k33(33, 7);
  const struct {
    std::string text;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {encode_base64(k32), nullptr},
      {encode_base64(k31), "that is not an X25519 public key"},
      {encode_base64(k33), "that is not an X25519 public key"},
      {encode_base64(k32).substr(0, 43), "that is not base64"},
  };
  // 32 bytes encode to 44 characters, the last one padding. Cutting to 43 drops that padding, so
  // the last case must fail as base64 before its length is looked at.
  for (const auto& c : cases) {
    auto key = read_x25519_public(c.text);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(key.ok()) << c.text;
      EXPECT_EQ(hex(*key), hex(k32));
    } else {
      ASSERT_FALSE(key.ok()) << c.text;
      EXPECT_EQ(key.error(), JoinError::unexpected(c.refusal));
    }
  }
}

TEST(X25519, BothEndsOfAPeerChannelDeriveTheSameKeys) {
  X25519Pair joiner = new_x25519_pair();
  X25519Pair answering = new_x25519_pair();
  // Copied before the pairs are moved away below; each end needs the other's public key, and the
  // derivation needs both.
  const X25519Public joiner_public = joiner.public_key;
  const X25519Public answering_public = answering.public_key;
  const Secret32 peer_secret = testing::secret_filled(9);
  auto joiner_shared = peer_agree(std::move(joiner), answering_public);
  auto answering_shared = peer_agree(std::move(answering), joiner_public);
  ASSERT_TRUE(joiner_shared.ok() && answering_shared.ok());

  // Both ends pass the joiner's public key first. The order is part of the derivation, as the
  // swapped case below shows.
  const PeerKeys a = derive_peer_keys(*joiner_shared, joiner_public, answering_public, peer_secret);
  const PeerKeys b = derive_peer_keys(*answering_shared, joiner_public, answering_public, peer_secret);
  EXPECT_TRUE(a.host_sealing == b.host_sealing);
  EXPECT_TRUE(a.judge_sealing == b.judge_sealing);
  // The two directions must not share a sealing key.
  EXPECT_FALSE(a.host_sealing == a.judge_sealing);

  // Another peer secret, or the public keys in the other order, give other keys.
  const PeerKeys other_secret =
      derive_peer_keys(*joiner_shared, joiner_public, answering_public, testing::secret_filled(8));
  const PeerKeys swapped = derive_peer_keys(*joiner_shared, answering_public, joiner_public, peer_secret);
  EXPECT_FALSE(a.host_sealing == other_secret.host_sealing);
  EXPECT_FALSE(a.host_sealing == swapped.host_sealing);

  // The two ends open each other's envelopes, and not their own.
  const SessionKeys joiner_end = peer_joiner_session(a);
  const SessionKeys answering_end = peer_answering_session(b);
  // The ends hold the same peer keys but take different seat keys from them, which is what makes
  // the envelopes below one-way.
  EXPECT_FALSE(joiner_end.seat_key == answering_end.seat_key);
  auto ask = seal(joiner_end, std::string_view("blob"));
  auto answer = seal(answering_end, std::string_view("bytes"));
  ASSERT_TRUE(ask.ok() && answer.ok());
  EXPECT_TRUE(open_sealed(answering_end, *ask).ok());
  EXPECT_TRUE(open_sealed(joiner_end, *answer).ok());
  // An end that could open its own envelope would accept its own message sent back to it as if the
  // peer had written it.
  EXPECT_FALSE(open_sealed(joiner_end, *ask).ok());
}

}  // namespace
}  // namespace kestrabel::network
