/*
 * Checks the key schedule of a pairing and the reveal that lets two people compare six digits.
 * Fixed inputs pin the exact outputs first. The later tests then run both ends from one set of
 * keys: the host commits to a number, seals it in a reveal, and the joiner checks it against the
 * commitment before computing digits. The host reaches the same digits from the joiner's nonce.
 */
#include "kestrabel/network/pairing_keys.hpp"

#include <gtest/gtest.h>

#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/random.hpp"
#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

using testing::hex;
using testing::secret_filled;

// The side letter replaces the first fill byte, so the array keeps its full size and messages for
// A and B differ even with an equal fill.
Spake2Message message_filled(char side, std::uint8_t fill) {
  Spake2Message m{};
  m.fill(fill);
  m[0] = static_cast<std::uint8_t>(side);
  return m;
}

// Pinned outputs: both programs of the system must compute exactly these, so
// a change of any label or byte layout shows here.
TEST(PairingKeys, ScheduleMatchesPinnedValues) {
  const Secret32 host_number = secret_filled(3);
  const Spake2Message host_message = message_filled('B', 4);
  const Secret32 commitment = commit_number(host_message, host_number);
  EXPECT_EQ(hex(commitment.bytes()), "f619ffce270ecde78108f462aef579a94fe958c4338412afcc699aa0cc1943db");

  // The commitment computed above is an input here, so a change in commit_number moves both
  // session keys as well as its own pinned value.
  const PairingKeys keys =
      derive_session_keys(secret_filled(8), message_filled('A', 7), host_message, commitment);
  EXPECT_EQ(hex(keys.host_key.bytes()), "fe395bb436bb32199aec9b609bbc1f3e012c0c7a1bfaf13efd0e9b9cd6bb7746");
  EXPECT_EQ(hex(keys.seat_key.bytes()), "b6fc268e4a1daab437a0023bf5320fa9bdbaae8b2704fff74fda6a17ef8424d7");

  EXPECT_EQ(hex(rejoin_proof(secret_filled(5), secret_filled(6)).bytes()),
            "719dc1c60f3d7001d027a1e3e340422871f26d32798ac69b565b81be173a5587");
}

TEST(PairingKeys, ComparisonDigitsAlwaysHaveSixDigits) {
  // Decision ids found to give these values under the keys below; the empty
  // id contributes only its eight zero length bytes.
  const struct {
    std::string_view decision;
    // Held as text because leading zeros count: a value of 7 must come out as "000007", not "7".
    std::string_view digits;
  } cases[] = {
      {"dec-81321", "000000"}, {"dec-363598", "000007"}, {"dec-717955", "000042"},
      {"dec-1", "200099"},     {"", "981761"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comparison_digits(secret_filled(1), c.decision, secret_filled(2), secret_filled(3)), c.digits)
        << c.decision;
  }
}

TEST(PairingKeys, HostDigitsReadTheRequestNonce) {
  // The same nonce, number and key as in the table above, so "dec-1" must give 200099 again. This
  // entry point takes the number before the decision and the nonce last, in base64.
  const Secret32 nonce = secret_filled(2);
  auto digits = digits_for_request(secret_filled(1), secret_filled(3), "dec-1", encode_base64(nonce.bytes()));
  ASSERT_TRUE(digits.ok());
  EXPECT_EQ(*digits, "200099");

  // Well-formed base64 that decodes to one byte too few, so the length check is what refuses it.
  auto short_nonce =
      digits_for_request(secret_filled(1), secret_filled(3), "dec-1", encode_base64(std::vector<std::uint8_t>(31)));
  ASSERT_FALSE(short_nonce.ok());
  EXPECT_EQ(short_nonce.error(), JoinError::unexpected("that is not thirty-two bytes"));
}

// One pairing after the knock: what the host holds and what the joiner holds.
struct Knocked {
  // The initializers below read the members above them, so the declaration order matters: the
  // number and message come before the keys, and the keys before both sessions.
  Secret32 host_number = random32();
  Spake2Message host_message = message_filled('B', 9);
  PairingKeys keys = derive_session_keys(secret_filled(8), message_filled('A', 7), host_message,
                                         commit_number(host_message, host_number));
  SessionKeys host = host_session(keys);
  // The joiner starts with the commitment and not the number itself, which it learns from the
  // reveal.
  PendingPairing joiner{joiner_session(keys), host_message, commit_number(host_message, host_number),
                        keys.digits_key, random32()};
};

TEST(PairingKeys, JoinerAndHostShowTheSameComparisonCode) {
  Knocked k;
  // Each side computes the digits from what it holds: the joiner from the opened reveal and its
  // own nonce, the host from its own number and the nonce it was sent.
  auto showing = seal_reveal(k.host, k.host_number);
  ASSERT_TRUE(showing.ok());
  auto joiner_digits = check_reveal(k.joiner, "dec-1", *showing);
  ASSERT_TRUE(joiner_digits.ok()) << joiner_digits.error().text;
  auto host_digits =
      digits_for_request(k.keys.digits_key, k.host_number, "dec-1", encode_base64(k.joiner.judge_nonce.bytes()));
  ASSERT_TRUE(host_digits.ok());
  EXPECT_EQ(*joiner_digits, *host_digits);
  EXPECT_EQ(joiner_digits->size(), 6u);
}

TEST(PairingKeys, RefusesAFaultyReveal) {
  Knocked k;
  Secret32 other_number = k.host_number;
  // The seal on this reveal is still correct; the mismatch with the commitment is what must stop
  // it.
  other_number.mutable_bytes()[0] ^= 1;  // one bit off the committed number

  const SessionKeys sealed_towards_host = joiner_session(k.keys);  // seals with the host key
  // Seals arbitrary text with the host's own session, so these cases get past the seal and fail on
  // their contents.
  auto plain = [&](std::string_view text) { return *seal(k.host, text); };
  const struct {
    const char* name;
    Sealed showing;
    // Columns count from one in the opened text. {"number":1} is 12 characters long, so the
    // missing field is reported at its closing brace; in the trailing case the brace is column 12,
    // the space 13 and the x 14.
    std::string sentence;
  } cases[] = {
      {"different number", *seal_reveal(k.host, other_number),
       "the host revealed a different number from the one it committed to"},
      {"sealed with the host key", *seal_reveal(sealed_towards_host, k.host_number),
       "that message was not sealed by the machine this exchange is with"},
      {"nonce of 31 bytes", plain("{\"nonce\":\"" + encode_base64(std::vector<std::uint8_t>(31)) + "\"}"),
       "that is not thirty-two bytes"},
      {"nonce not base64", plain("[\"AAAA\\n\"]"), "that is not base64"},
      {"not a reveal", plain("{\"number\":1}"), "missing field `nonce` at line 1 column 12"},
      {"trailing bytes", plain("{\"nonce\":\"\"} x"), "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto digits = check_reveal(k.joiner, "dec-1", c.showing);
    ASSERT_FALSE(digits.ok());
    EXPECT_EQ(digits.error(), JoinError::unexpected(c.sentence));
  }

  // Other members are ignored, and the one-element array form is read.
  const std::string nonce = encode_base64(k.host_number.bytes());
  // The joiner that refused the six reveals above is used again here, so a refusal must leave it
  // able to accept a good one.
  EXPECT_TRUE(check_reveal(k.joiner, "dec-1", plain("{\"x\":[1],\"nonce\":\"" + nonce + "\"}")).ok());
  EXPECT_TRUE(check_reveal(k.joiner, "dec-1", plain("[\"" + nonce + "\"]")).ok());
}

TEST(PairingKeys, RejoinProofNeedsTheSameEarlierSeatKey) {
  const Secret32 current = random32();
  const Secret32 earlier = random32();
  EXPECT_TRUE(rejoin_proof(current, earlier) == rejoin_proof(current, earlier));
  EXPECT_FALSE(rejoin_proof(current, earlier) == rejoin_proof(current, random32()));
}

}  // namespace
}  // namespace kestrabel::network
