// The joiner's pure pieces: the host base address, the refusal sentences
// that may reach the window, and the reading of content sent as base64.

#include <gtest/gtest.h>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/join/content.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/refusals.hpp"

namespace kestrabel::network {
namespace {

// An IPv6 address holds colons of its own, so without brackets the port could not be told from its
// last group. An address that already has brackets keeps that one pair, and IPv4 addresses and
// names go in unchanged.
TEST(HostUrl, BracketsOnlyAWholeIpv6Address) {
  const std::pair<const char*, const char*> cases[] = {
      {"fe80::1", "http://[fe80::1]:8080"},
      {"192.168.1.20", "http://192.168.1.20:8080"},
      {"[fe80::1]", "http://[fe80::1]:8080"},
      {"::1", "http://[::1]:8080"},
      {"kestrel.local", "http://kestrel.local:8080"},
  };
  for (const auto& [host, url] : cases) EXPECT_EQ(host_url(std::string_view(host), 8080), url) << host;
}

TEST(RefusalKindText, PassesOnlyTheHostsOwnSentences) {
  // Any answer that is not one of the known sentences is replaced by this text, so words chosen by
  // whatever answered never reach the window.
  constexpr std::string_view generic =
      "whatever answered at that address turned the request down. Check the address, and that Kestrabel is hosting "
      "there";
  // Neighbouring literals with no comma between them join into one sentence, so the array has
  // fifteen entries. Each must match what refusal_kind_text knows to the byte.
  const std::string_view sentences[] = {
      "this computer and that host run different versions of Kestrabel, and joining needs the same version on both. "
      "Update whichever is older",
      "that pairing code is not the one on the host's screen. Codes are replaced through the day, so read out the one "
      "showing now",
      "this host has as many requests open as it can hold. Try again in a moment",
      "this host answers the network only over a paired connection",
      "pair first: this host does not know you",
      "that message was not sealed by the machine this connection is with",
      "that request took too long to arrive",
      "that request is larger than this host accepts from this connection",
      "that is not an ask this host understands",
      "that exchange is not open, so joining has to start again",
      "this host is not offering that decision",
      "that request is no longer waiting: it may have run out of time",
      "nothing has been offered on that exchange",
      "the person hosting did not confirm that request",
      "somebody is already joined to that decision under this judge's name. Try again once they have left",
  };
  for (const auto sentence : sentences) {
    EXPECT_EQ(refusal_kind_text(sentence), JoinError::refused(std::string(sentence)));
    // One trailing space is enough to lose the match, which shows that the comparison is of the
    // whole text, with no trimming and no prefix match.
    EXPECT_EQ(refusal_kind_text(std::string(sentence) + " "), JoinError::refused(std::string(generic)));
  }
  EXPECT_EQ(refusal_kind_text(""), JoinError::refused(std::string(generic)));
  EXPECT_EQ(refusal_kind_text("no such lease"), JoinError::refused(std::string(generic)));
  // Index 14 is the last sentence. Showing the error only puts a prefix before it.
  EXPECT_EQ(show_join_error(refusal_kind_text(sentences[14])), "the host refused: " + std::string(sentences[14]));
}

TEST(DecodeBase64Content, DescribesTheFirstFault) {
  // Offsets count from the start of the whole text: in "YWJjY!Jj" the bad symbol sits at 5, in the
  // second group of four. A bad symbol is reported ahead of a bad length, so "YWJj\n" names symbol
  // 10 although five characters would fail too, as "YWJjZ" does. In "YR==" the R carries 010001,
  // and its low four bits, which belong to no byte, are not zero; "YQ==" is the accepted spelling.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YW!j", "Invalid symbol 33, offset 2."},
      {"YWJjY!Jj", "Invalid symbol 33, offset 5."},
      {"YWJj\n", "Invalid symbol 10, offset 4."},
      {"YWJjZ", "Invalid input length: 5"},
      {"Y", "Invalid input length: 1"},
      {"YR==", "Invalid last symbol 82, offset 1."},
      {"YWJ", "Invalid padding"},
      {"YQ=", "Invalid padding"},
      {"YQ===", "Invalid symbol 61, offset 2."},
      {"Y===", "Invalid symbol 61, offset 1."},
      {"=YWJ", "Invalid symbol 61, offset 0."},
      {"YQ=a", "Invalid symbol 61, offset 2."},
      {"YW-j", "Invalid symbol 45, offset 2."},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto got = decode_base64_content(text);
    const std::string_view w = want;
    // The table holds decoded text and fault sentences in one column, told apart by a space. A new
    // case that decodes to text with a space in it would be taken for a fault.
    if (w.empty() || w.find(' ') == std::string_view::npos) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(std::string(got->begin(), got->end()), want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), JoinError::unexpected(want));
      EXPECT_EQ(show_join_error(got.error()), "the host said something unexpected: " + std::string(want));
    }
  }
  // Whatever the strict decoder accepts reads the same.
  for (std::size_t n = 0; n < 40; ++n) {
    // Lengths 0 to 39 leave every remainder by three, so content with no padding, one sign and two
    // signs is covered.
    std::vector<std::uint8_t> bytes(n);
    // The cast wraps at 256, so high byte values occur too: for n = 39, i = 6 gives 222 + 39 =
    // 261, stored as 5.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + n);
    auto got = decode_base64_content(encode_base64(bytes));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, bytes);
  }
}

TEST(CheckBlobContent, AWrongHashFailsBeforeTheContentIsRead) {
  const std::string hash = hex_lower(Sha256::of(std::string_view("abc")));
  const std::string other = hex_lower(Sha256::of(std::string_view("abd")));
  // The content could not be decoded either, yet the error speaks of the two hashes, so the names
  // are compared before any decoding.
  auto named_wrong = check_blob_content(hash, other, "not base64 at all");
  ASSERT_FALSE(named_wrong);
  EXPECT_EQ(named_wrong.error(), JoinError::unexpected("asked for " + hash + " and was sent " + other));
  // "YWJk" decodes without fault to "abd". The names agree here, so only hashing the decoded bytes
  // can find the difference.
  auto wrong_bytes = check_blob_content(hash, hash, "YWJk");
  ASSERT_FALSE(wrong_bytes);
  EXPECT_EQ(wrong_bytes.error(), JoinError::unexpected("the bytes sent as " + hash + " are not that content"));
  // With matching names, a decoding fault comes through in the decoder's own words, not as a hash
  // mismatch.
  auto unreadable = check_blob_content(hash, hash, "YW!j");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), JoinError::unexpected("Invalid symbol 33, offset 2."));
}

}  // namespace
}  // namespace kestrabel::network
