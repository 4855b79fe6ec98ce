#include "kestrabel/network/base64.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "base64_codec.hpp"
#include "sodium_base64.hpp"
#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

TEST(Base64, WritesPaddedStandardAlphabet) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(testing::bytes_of(c.bytes)), c.text);
    auto back = decode_base64(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
  }
}

TEST(Base64, RefusesEveryLooseForm) {
  const std::string_view refused[] = {
      "Zg",        // padding left off
      "Zg=",       // padding short
      "Zm8==",     // padding too long
      "Zh==",      // unused low bits set
      "Zm9v\n",    // line break
      "Zm 9v",     // white space inside
      " Zm9v",     // white space before
      "-_8=",      // URL-safe alphabet
      "Zg==Zg==",  // something after the padding
      "Z===",      // one character cannot stand alone
      "Zm9v=",     // padding where none is needed
      "Zm9\x80",   // byte outside ASCII
      "Zm9\xda",   // another byte above 0x7f
      "Zm\xc8v",   // and one inside the text
  };
  for (std::string_view text : refused) EXPECT_FALSE(decode_base64(text).has_value()) << text;
}

std::vector<std::uint8_t> patterned(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 151 + n * 7 + (i >> 3));
  return bytes;
}

// Lengths across the vector steps' edges (24 bytes, 32 symbols and the
// group they leave over) and across the size where the codecs change.
TEST(Base64, TheFastCodecMatchesLibsodiumAtEveryLength) {
  for (std::size_t n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    const auto bytes = patterned(n);
    const std::string text = sodium_encoded(bytes);
    EXPECT_EQ(detail::encode_base64_fast(bytes), text);
    EXPECT_EQ(encode_base64(bytes), text);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(detail::decode_base64_fast(text, back));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(decode_base64(text), bytes);
  }
}

// Every byte value at every place of texts long enough for the vector step,
// and every padding and unused-bit fault of the last group.
TEST(Base64, TheFastCodecRefusesWhatLibsodiumRefuses) {
  for (const std::size_t n : {100u, 157u, 158u}) {
    const std::string text = sodium_encoded(patterned(n));
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = text;
        changed[at] = static_cast<char>(byte);
        std::vector<std::uint8_t> got;
        const bool ok = detail::decode_base64_fast(changed, got);
        const auto want = sodium_decoded(changed);
        ASSERT_EQ(ok, want.has_value()) << "length " << n << ", byte " << byte << " at " << at;
        if (ok) {
          EXPECT_EQ(got, *want);
        }
      }
    }
  }
  const std::string text = sodium_encoded(patterned(99));  // ends in a whole group
  for (const std::string_view tail : {"Zg==", "Zh==", "Zm8=", "Zm9=", "Z===", "====", "Zm=v", "=m9v", "Zg="}) {
    const std::string changed = text + std::string(tail);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(detail::decode_base64_fast(changed, got), sodium_decoded(changed).has_value()) << tail;
  }
}

}  // namespace
}  // namespace kestrabel::network
