/*
 * Pins down which JSON texts the reader accepts, what values they become, and the exact message
 * given on refusal. Refusals go through parse_message, which flattens a result into one string, so
 * a table row can fix both the wording and the place. Accepted texts in tables are checked for
 * success first and then inspected through the value's kind and accessors. The tests share no
 * state, and one drives TextSource directly to see where a value ends inside a longer text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::json {
namespace {

// Success becomes the plain string "ok", so a text accepted by mistake shows up as a readable
// mismatch, and error() is reached just for a failed result.
std::string parse_message(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("ok") : r.error().message();
}

// The wording depends on what the reader was waiting for when it stopped. After "[1," a value is
// due, so the end of input is reported as parsing a value, while after "[1" the list itself is
// still open. A number cut short, such as "-" or "1e+", is an invalid number and not an EOF.
TEST(JsonSyntax, RefusalsWithTheirPlaces) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count bytes from 1 within the line. At end of input the column is that of the last
  // byte read, which gives 0 for the empty text. A trailing comma is placed at the closing
  // bracket, so "[1,]" gives 4. A fault known only once a token is complete is placed at its last
  // byte: "[1e400]" gives 6, the final 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]\nx", "trailing characters at line 2 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,,}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1,\n  2,\n  x]", "expected value at line 3 column 3"},
      {"[1,\r\n2", "EOF while parsing a list at line 2 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_message(c.text), c.message) << c.text;
  }
}

// Long strings are scanned many bytes a step: each byte that stops the scan
// is found at every place across those steps.
TEST(JsonSyntax, LongStringsStopAtEachSpecialByteWhereverItStands) {
  // The payload stays about 160 bytes long while the special byte moves from the first position to
  // the last, so a scan in wide steps meets it at each offset within a step, and also in whatever
  // tail is left over.
  for (std::size_t at = 0; at < 160; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a');
    const std::string after(159 - at, 'b');
    // 0x7E and 0x7F sit right below the non-ASCII range and must count as plain bytes; an
    // off-by-one in the upper bound would fail here.
    EXPECT_TRUE(reads_as_written(before + "~\x7F" + after));
    // These are the neighbours and extremes of the plain range: 0x1F is the highest control byte,
    // 0x80 the lowest non-ASCII byte, and NUL must not be taken for the end of the string.
    for (const char stop : {'"', '\\', '\x1F', '\x80', '\0'}) {
      EXPECT_FALSE(reads_as_written(before + stop + after)) << static_cast<int>(stop);
    }
    // The opening quote is column 1 and the letters fill columns 2 to at + 1, so the special byte
    // stands at at + 2. With at = 0 that is column 2.
    const std::string column = std::to_string(at + 2);
    EXPECT_EQ(parse("\"" + before + "\\n" + after + "\"")->as_string(), before + "\n" + after);
    EXPECT_EQ(parse("\"" + before + "\xC3\xA9" + after + "\"")->as_string(), before + "\xC3\xA9" + after);
    EXPECT_EQ(parse_message("\"" + before + "\x1F" + after + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(parse_message("\"" + before + "\xFF" + after + "\""),
              "invalid unicode code point at line 1 column " + column);
    // The inner quote closes the string at column at + 2, so the next byte is the trailing one.
    // When at is 159 nothing follows but the final quote, and that is then reported at column 162.
    EXPECT_EQ(parse_message("\"" + before + "\"" + after + "\""),
              "trailing characters at line 1 column " + std::to_string(at + 3));
    EXPECT_EQ(parse_message("\"" + before + "\x7F" + after + "\""), "ok");
    // Without a closing quote the input is the opening quote plus the letters, at + 1 bytes, and
    // the EOF column equals that length.
    EXPECT_EQ(parse_message("\"" + before), "EOF while parsing a string at line 1 column " + std::to_string(at + 1));
  }
}

// Form feed and vertical tab are whitespace to C's isspace but not to JSON, so a reader built on
// isspace would fail the last two checks.
TEST(JsonSyntax, WhitespaceIsTheFourBytesOnly) {
  EXPECT_EQ(parse_message(" \t\r\n{ \"a\" :\t[ 1 , 2 ]\n}\r\n "), "ok");
  EXPECT_EQ(parse_message("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(parse_message("1\v"), "trailing characters at line 1 column 2");
}

TEST(JsonSyntax, NestingBudgetReads127LevelsAndRefusesThe128th) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(parse_message(ok), "ok");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // The place is the bracket that opens level 128, so the refusal comes on the way down, before
  // any closing bracket is seen.
  EXPECT_EQ(parse_message(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each level adds the five bytes {"a": to the text, so 127 levels fill 635 bytes and the refused
  // brace is column 636. Objects draw on the same limit as arrays.
  EXPECT_EQ(parse_message(objects + "1"), "recursion limit exceeded at line 1 column 636");
  // Closing a level gives it back: many siblings at depth 127 are fine.
  std::string siblings = std::string(126, '[');
  // The 126 outer brackets put each empty list at level 127, the deepest allowed. If levels were
  // counted as opened and not given back, the second sibling would already be refused.
  for (int i = 0; i < 300; ++i) siblings += i ? ",[]" : "[]";
  siblings += std::string(126, ']');
  EXPECT_EQ(parse_message(siblings), "ok");
}

TEST(JsonSyntax, NumberClasses) {
  struct Case {
    std::string text;
    Kind kind;
    double as_double;
  };
  // The class follows from the spelling and the range. Plain digits stay integers up to 2^64 - 1,
  // or down to -2^63 with a minus sign, and one step beyond turns floating. A fraction or exponent
  // makes even "3.0" floating. "-0" is floating because an integer cannot hold its sign. "1e-400"
  // underflows to 0 and is accepted, unlike the overflowing "1e400".
  const Case cases[] = {
      {"0", Kind::unsigned_integer, 0},
      {"18446744073709551615", Kind::unsigned_integer, 18446744073709551615.0},
      {"18446744073709551616", Kind::floating, 18446744073709551616.0},
      {"-1", Kind::signed_integer, -1},
      {"-9223372036854775808", Kind::signed_integer, -9223372036854775808.0},
      {"-9223372036854775809", Kind::floating, -9223372036854775809.0},
      {"-0", Kind::floating, -0.0},
      {"3.0", Kind::floating, 3},
      {"3e0", Kind::floating, 3},
      {"1E2", Kind::floating, 100},
      {"2.5e-3", Kind::floating, 0.0025},
      {"1e-400", Kind::floating, 0},
      {"123456789012345678901234567890", Kind::floating, 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(v->as_number(), c.as_double) << c.text;
  }
  // As doubles, 18446744073709551615 and 18446744073709551616 round to the same value, so the
  // table cannot show a lost last digit; the exact integer accessors can.
  EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), 18446744073709551615ull);
  EXPECT_EQ(parse("-9223372036854775808")->as_signed(), INT64_MIN);
  // -0.0 == 0.0 holds in floating-point comparison, so the table row for "-0" would pass without
  // the sign; signbit checks it.
  EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
  EXPECT_TRUE(std::signbit(parse("-0.0")->as_float()));
}

TEST(JsonSyntax, StringsDecodeEscapesAndSurrogates) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // The surrogate pair d83d, de00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is F0 9F
  // 98 80 in UTF-8. The NUL row builds its expected string by count, since converting the literal
  // "\0" would yield an empty string.
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->as_string(), c.decoded) << c.text;
  }
}

TEST(JsonSyntax, ObjectsKeepTextOrderAndRepeatedNames) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.ok());
  const Object& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "b");
  EXPECT_EQ(members[1].name, "a");
  EXPECT_EQ(members[2].name, "b");
  EXPECT_EQ(members[2].value.as_unsigned(), 3u);
  // On a repeated name find answers with the first member, 1, while the canonical form below keeps
  // the last, 3. Code that mixes the two can see different values for one name.
  EXPECT_EQ(v->find("b")->as_unsigned(), 1u);

  const Value canonical = v->canonical();
  ASSERT_EQ(canonical.as_object().size(), 2u);
  EXPECT_EQ(canonical.as_object()[0].name, "a");
  EXPECT_EQ(canonical.as_object()[1].value.as_unsigned(), 3u);
}

TEST(JsonSyntax, ReadingInsideAnEnclosingTextLeavesThePositionAfterTheValue) {
  TextSource src(R"( {"a":[1,2]} , "next")");
  auto first = src.read_value();
  ASSERT_TRUE(first.ok());
  // The position is a zero-based byte offset just past the closing brace, which is byte 11. The
  // space after it has not been consumed.
  EXPECT_EQ(src.position(), 12u);
  // finish skips that space and stops at the comma, offset 13, reported as the one-based column
  // 14.
  EXPECT_EQ(src.finish().error().message(), "trailing characters at line 1 column 14");
}

}  // namespace
}  // namespace kestrabel::json
