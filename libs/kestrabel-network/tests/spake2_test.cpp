/*
 * Runs the password-based key exchange of pairing from start to finish, with both sides in one
 * process. Each side starts from its side letter, the shared code and fresh random bytes, which
 * gives a message to send and a state to keep; the state and the other side's message then finish
 * into a key. The key schedule turns that key, both messages and a commitment into five session
 * keys. The tests check that equal codes agree, that differing codes part silently, and that
 * malformed messages are refused.
 */
#include "kestrabel/network/spake2.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/random.hpp"
#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

using labels::HOST_IDENTITY;
using labels::JUDGE_IDENTITY;

// Both sides pass the identities in the same order, judge first, whichever side they are; the side
// argument alone tells them apart.
Spake2Start start(Spake2Side side, std::string_view code) {
  std::array<std::uint8_t, 64> random{};
  fill_random(random);
  return spake2_start(side, code, JUDGE_IDENTITY, HOST_IDENTITY, random);
}

// Both sides of one pairing run through the whole key schedule.
struct Pairing {
  PairingKeys joiner;
  PairingKeys host;
};

// The two codes are separate arguments so that a mistyped code can be played through. Everything
// else the sides feed into the key schedule is equal, so any difference in the keys comes from the
// codes.
Pairing pair(std::string_view joiner_code, std::string_view host_code) {
  Spake2Start a = start(Spake2Side::A, joiner_code);
  Spake2Start b = start(Spake2Side::B, host_code);
  // Each side finishes with the other's message. Finishing takes the state over, but the message
  // beside it is left alone and is still needed below.
  auto host_key = spake2_finish(std::move(b.state), a.message);
  auto joiner_key = spake2_finish(std::move(a.state), b.message);
  EXPECT_TRUE(host_key.ok() && joiner_key.ok());
  const Secret32 host_number = random32();
  const Secret32 commitment = commit_number(b.message, host_number);
  // Both sides list the joiner's message first, not their own first; otherwise they would derive
  // different keys from the same exchange.
  return Pairing{derive_session_keys(*joiner_key, a.message, b.message, commitment),
                 derive_session_keys(*host_key, a.message, b.message, commitment)};
}

std::vector<Secret32> five(const PairingKeys& k) {
  return {k.host_key, k.judge_key, k.digits_key, k.confirmation_key, k.seat_key};
}

TEST(Spake2, SameCodeGivesTheSameFiveKeys) {
  const Pairing p = pair("K7Q2ZD", "K7Q2ZD");
  const auto joiner = five(p.joiner);
  const auto host = five(p.host);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(joiner[i] == host[i]) << "key " << i;
  // Compares all ten pairs, so no two purposes share a key.
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = i + 1; j < 5; ++j) EXPECT_FALSE(joiner[i] == joiner[j]) << i << " " << j;
  }
}

// A wrong code is no error at this stage: both sides finish normally, as pair expects, and the
// mismatch is visible only in the keys.
TEST(Spake2, CodesDifferingInOneCharacterFinishWithEveryKeyDifferent) {
  const Pairing p = pair("K7Q2ZD", "K7Q2ZE");
  const auto joiner = five(p.joiner);
  const auto host = five(p.host);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(joiner[i] == host[i]) << "key " << i;
}

TEST(Spake2, MessagesCarryTheirSideByte) {
  EXPECT_EQ(start(Spake2Side::A, "ABCDEF").message[0], 'A');
  EXPECT_EQ(start(Spake2Side::B, "ABCDEF").message[0], 'B');
}

TEST(Spake2, RefusesMalformedMessages) {
  const Spake2Message joiner = start(Spake2Side::A, "ABCDEF").message;
  std::vector<std::uint8_t> as_b(joiner.begin(), joiner.end());
  // The point stays valid and just the side byte changes, so the refusal comes from that byte:
  // side B must not accept a message marked as its own.
  as_b[0] = 'B';
  std::vector<std::uint8_t> short_one(joiner.begin(), joiner.end() - 1);
  std::vector<std::uint8_t> long_one(joiner.begin(), joiner.end());
  long_one.push_back(0);
  // The identity point and an encoding that is not on the curve.
  std::vector<std::uint8_t> identity(33, 0);
  // A message is the side byte and a 32-byte point. The identity has y = 1, which in little-endian
  // form is a 1 followed by zeros.
  identity[0] = 'A';
  identity[1] = 1;
  std::vector<std::uint8_t> off_curve(33, 0xff);
  off_curve[0] = 'A';
  const struct {
    const char* name;
    std::vector<std::uint8_t> message;
  } cases[] = {
      {"side byte B", as_b},        {"32 bytes", short_one},          {"34 bytes", long_one},
      {"identity element", identity}, {"not a point", off_curve}, {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, since finishing consumes it.
    auto key = spake2_finish(start(Spake2Side::B, "ABCDEF").state, c.message);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), JoinError::unexpected("that is not a pairing message"));
  }
  // The joiner refuses its own side's byte too.
  auto key = spake2_finish(start(Spake2Side::A, "ABCDEF").state, joiner);
  EXPECT_FALSE(key.ok());
}

// Recomputes both elements by hashing their labels to the curve. A point made this way has no
// known discrete logarithm, which the exchange depends on, and a constant that was altered would
// no longer match its label.
TEST(Spake2, BlindingElementsComeFromTheirLabels) {
  const struct {
    std::string_view label;
    const std::array<std::uint8_t, 32>& element;
  } cases[] = {{labels::SPAKE2_M_LABEL, spake2_blinding_m()}, {labels::SPAKE2_N_LABEL, spake2_blinding_n()}};
  for (const auto& c : cases) {
    std::array<std::uint8_t, 64> digest{};
    crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(c.label.data()), c.label.size());
    std::array<std::uint8_t, 32> point{};
    ASSERT_EQ(crypto_core_ed25519_from_hash(point.data(), digest.data()), 0);
    EXPECT_EQ(point, c.element) << c.label;
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(c.element.data()), 1);
  }
  EXPECT_NE(spake2_blinding_m(), spake2_blinding_n());
}

}  // namespace
}  // namespace kestrabel::network
