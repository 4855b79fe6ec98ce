/*
 * Exercises Result through a small chain: even_digit parses a character, checks the number, and
 * returns the first error met or the value. Further tests cover equal value and error types, and
 * values that can only be moved.
 */
#include "kestrabel/foundation/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrabel {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail("not a digit");
  return c - '0';
}

Result<void> check_even(int n) {
  if (n % 2 != 0) return fail(std::string("odd"));
  return {};
}

Result<int> even_digit(char c) {
  // On an error this returns it from even_digit at once; otherwise n is declared here. 'x' stops
  // at this line, while '3' gets through as 3 and fails the next check with "odd".
  KESTRABEL_TRY(int n, parse_digit(c));
  KESTRABEL_TRY_VOID(check_even(n));
  return n;
}

TEST(Result, ValuesErrorsAndPropagation) {
  EXPECT_EQ(*even_digit('4'), 4);
  EXPECT_EQ(even_digit('x').error(), "not a digit");
  EXPECT_EQ(even_digit('3').error(), "odd");
  EXPECT_TRUE(static_cast<bool>(even_digit('8')));
  EXPECT_FALSE(even_digit('7').ok());
  EXPECT_EQ(parse_digit('z').value_or(-1), -1);
}

TEST(Result, SameValueAndErrorTypeStayApart) {
  Result<std::string, std::string> good = std::string("value");
  // fail() is what marks the string as an error, since its type alone could not tell.
  Result<std::string, std::string> bad = fail(std::string("error"));
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, "value");
  EXPECT_EQ(good->size(), 5u);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "error");
}

TEST(Result, MoveOnlyValues) {
  auto make = [](bool ok) -> Result<std::unique_ptr<int>> {
    if (!ok) return fail("none");
    return std::make_unique<int>(7);
  };
  auto r = make(true);
  // A unique_ptr cannot be copied, so value() is called on an rvalue to move it out.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
  EXPECT_EQ(make(false).error(), "none");
}

}  // namespace
}  // namespace kestrabel
