/*
 * Two tables fix how the text helpers treat UTF-8: take_chars never splits a character, and
 * trim_white_space works at both ends but leaves inner spaces alone.
 */
#include "kestrabel/shell/text.hpp"

#include <gtest/gtest.h>

namespace kestrabel::shell {
namespace {

TEST(TakeChars, CountsScalarValuesNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  // In the third row two characters are three bytes, since the first takes two. Asking for more
  // than there is returns the whole text.
  const Case cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(take_chars(c.text, c.n), c.want) << c.text;
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b"},
      {"\xE2\x80\x83x\xC2\xA0", "x"},        // em space, no-break space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},    // zero-width space is not White_Space
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kestrabel::shell
