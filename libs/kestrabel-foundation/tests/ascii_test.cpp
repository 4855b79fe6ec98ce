/*
 * Checks that lowercasing and case-blind comparison touch ASCII letters and leave other bytes
 * alone.
 */
#include "kestrabel/foundation/ascii.hpp"

#include <gtest/gtest.h>

namespace kestrabel {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Photo.JPG"), "photo.jpg");
  // The first four characters sit just outside A-Z and a-z, where a range check that is off by one
  // would show.
  EXPECT_EQ(ascii_lower("@[`{ \xC3\x89t\xC3\xA9"), "@[`{ \xC3\x89t\xC3\xA9");  // É stays: not ASCII
  EXPECT_EQ(ascii_lower(""), "");
  struct Case {
    std::string_view a, b;
    bool equal, starts;
  };
  // starts asks whether a begins with b, so "abc" and "ab" pass one way round only.
  const Case cases[] = {
      {"LocalHost", "localhost", true, true},
      {"abc", "abd", false, false},
      {"abc", "ab", false, true},
      {"ab", "abc", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_equal_folded(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(ascii_starts_with_folded(c.a, c.b), c.starts) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace kestrabel
