#include "kestrabel/network/base64.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrabel::network
