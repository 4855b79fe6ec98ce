#include "kestrabel/foundation/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrabel {
namespace {

TEST(Utf8, WellFormedOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xE2\x82", false},              // cut short
      {"\x80", false},                  // a lone continuation byte
      {"a\xFF" "b", false},
      // Past a run of eight ASCII bytes and across the eight-byte steps.
      {"0123456\xC3\xA9" "89abcdef", true},
      {"0123456789abcdef\x80", false},
      {"01234567\xE2\x82", false},
      {"0123456\xED\xA0\x80" "abcdefgh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, AppendsOneCharacter) {
  struct Case {
    char32_t c;
    std::string bytes;
  };
  const Case cases[] = {
      {U'A', "A"},          {0xE9, "\xC3\xA9"},          {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"}, {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.c);
    EXPECT_EQ(out, c.bytes) << static_cast<unsigned>(c.c);
  }
}

// Each ill-formed maximal subpart gives one U+FFFD: a sequence cut short is
// one replacement, a byte that can begin nothing is one each.
TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"/r\xFF/x", "/r" + r + "/x"},
      {"\xE2\x82" "A", r + "A"},                 // a three-byte sequence cut after two
      {"\xF0\x9F\x98", r},                      // a four-byte one cut at the end
      {"\xC0\xAF", r + r},                       // C0 begins nothing
      {"\xE0\x80\xAF", r + r + r},              // E0 80 is overlong from its second byte
      {"\xED\xA0\x80", r + r + r},              // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},     // past U+10FFFF
      {"\x80\x80", r + r},                       // lone continuation bytes
      {"a\xF1\x80\x80\xE1\x80\xC2" "b", "a" + r + r + r + "b"},
  };
  for (const auto& c : cases) {
    const std::string text = decode_utf8_lossy(c.bytes);
    EXPECT_EQ(text, c.text) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(text)) << c.bytes;
  }
}

}  // namespace
}  // namespace kestrabel
