/*
 * Compares digests made in pieces with the digest of the same bytes hashed in one call, after
 * pinning that one-call hash to fixed digests. Sha256 is fed by update() and closed by finish();
 * Sha256Behind takes its bytes by add(), which is given a vector of its own, or by lend(), which
 * is given a view of the caller's memory.
 */
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/foundation/sha256_behind.hpp"

#include <gtest/gtest.h>

namespace kestrabel {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_lower(Sha256::of(c.input)), c.hex) << c.input;
  }
}

TEST(Sha256, IncrementalEqualsWhole) {
  Sha256 h;
  h.update(std::string_view("a"));
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.finish(), Sha256::of(std::string_view("abc")));

  // Every split of a message spanning several 64-byte blocks, empty
  // updates included, gives the digest of the whole.
  std::string message;
  // 200 bytes make three full blocks and 8 bytes over, so the cuts fall on block edges as well as
  // inside blocks.
  for (int i = 0; i < 200; ++i) message.push_back(static_cast<char>(i * 7));
  const auto whole = Sha256::of(message);
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    Sha256 parts;
    parts.update(std::string_view(message).substr(0, cut));
    parts.update(std::string_view());
    parts.update(std::string_view(message).substr(cut));
    ASSERT_EQ(parts.finish(), whole) << cut;
  }
}

TEST(Sha256, MovedHashCarriesItsState) {
  Sha256 first;
  first.update(std::string_view("ab"));
  Sha256 moved(std::move(first));
  moved.update(std::string_view("c"));
  EXPECT_EQ(moved.finish(), Sha256::of(std::string_view("abc")));
}

// Bytes moved in and bytes lent, in more handovers than the queue holds,
// hash as the same bytes hashed in one piece; lent bytes are free again
// once wait() returns.
TEST(Sha256Behind, HandedOverInOrderEqualsWhole) {
  std::vector<std::uint8_t> message;
  for (int i = 0; i < 100'000; ++i) message.push_back(static_cast<std::uint8_t>(i * 31 + i / 7));
  const auto whole = Sha256::of(std::span<const std::uint8_t>(message));
  // These steps give 2, 25 and 1031 handovers; the last piece is shorter each time, for example 90
  // bytes at step 97.
  for (const std::size_t step : {std::size_t{1} << 16, std::size_t{4'096}, std::size_t{97}}) {
    Sha256Behind behind;
    std::vector<std::uint8_t> lent(step);
    std::size_t turn = 0;
    for (std::size_t at = 0; at < message.size(); at += step, ++turn) {
      const std::size_t n = std::min(step, message.size() - at);
      const auto part = std::span<const std::uint8_t>(message).subspan(at, n);
      if (turn % 2 == 0) {
        behind.add(std::vector<std::uint8_t>(part.begin(), part.end()));
      } else {
        std::copy(part.begin(), part.end(), lent.begin());
        behind.lend(std::span<const std::uint8_t>(lent.data(), n));
        // The buffer is used again on later turns, so the hash must be done with it before it
        // changes.
        behind.wait();
        // Overwriting the lent bytes makes a late read show up as a wrong digest.
        std::fill(lent.begin(), lent.end(), 0xEE);
      }
    }
    EXPECT_EQ(behind.finish(), whole) << step;
  }
  Sha256Behind nothing;
  EXPECT_EQ(nothing.finish(), Sha256::of(std::string_view()));
  // 1,000 bytes are 15 blocks and 40 bytes, so a partly filled block has to move along with the
  // state.
  Sha256 begun;
  begun.update(std::span<const std::uint8_t>(message.data(), 1'000));
  Sha256Behind goes_on(std::move(begun));
  // No wait() is needed here: message stays alive and unchanged until finish() returns.
  goes_on.lend(std::span<const std::uint8_t>(message).subspan(1'000));
  EXPECT_EQ(goes_on.finish(), whole);
}

}  // namespace
}  // namespace kestrabel
