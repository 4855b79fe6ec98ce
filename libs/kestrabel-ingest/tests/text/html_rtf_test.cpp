/*
 * Checks the HTML and RTF converters against tables of inputs and exact outputs, where headings
 * come out as Markdown hashes. The expected texts end with a newline, even for empty RTF input.
 * The last test takes the RTF scanning helpers alone: finding a group's end and reading a control
 * word's number.
 */
#include "kestrabel/ingest/text/html_text.hpp"
#include "kestrabel/ingest/text/rtf_text.hpp"

#include <gtest/gtest.h>

namespace kestrabel::ingest {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(HtmlToText, Cases) {
  // Entities are decoded once, so a decoded ampersand never starts a second entity; unknown names,
  // zero and surrogate numbers stay as written. A comment ends at its first closing angle bracket,
  // which leaves the rest of it as text.
  Case cases[] = {
      {"<h3>Title</h3>body", "### Title\n\nbody\n"},
      {"<H2>Up</H2>", "## Up\n"},
      {"a<h7>b</h7>c", "abc\n"},
      {"x<script>if (a<b && c>d) {}</SCRIPT>y", "xy\n"},
      {"<style>p{}</style>kept", "kept\n"},
      {"before <b unclosed and the rest", "before\n"},
      {"&amp;lt; &AMP; &#65;&#x41; &#0; &#xD800; a&nbsp;b", "&lt; &AMP; AA &#0; &#xD800; a b\n"},
      {"<!-- a > b -->text", " b -->text\n"},
      {"   lead<br>trail   ", "   lead\n\ntrail\n"},
      {"<table><tr><td></td><td>b</td></tr></table>", "b\n"},
      {"&euro;5 &hellip; &unknown; & alone", "\xE2\x82\xAC" "5 \xE2\x80\xA6 &unknown; & alone\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.in), c.out) << c.in;
}

TEST(RtfToText, Cases) {
  // Title gives one hash and heading 2 gives three. Outline level 0 gives two, and level 7 stops
  // at six.
  const std::string sheet =
      "{\\stylesheet{\\s1 heading 1;}{\\s2 heading 2;}{\\s3 Title;}{\\s4\\outlinelevel0 x;}}";
  Case cases[] = {
      {"{\\rtf1" + sheet + "{\\pard\\s2 Head\\par}}", "### Head\n"},
      {"{\\rtf1" + sheet + "{\\pard\\s3 Top\\par}}", "# Top\n"},
      {"{\\rtf1" + sheet + "{\\pard\\s4 Out\\par}}", "## Out\n"},
      {"{\\rtf1{\\pard\\outlinelevel7 Deep\\par}}", "###### Deep\n"},
      {"{\\rtf1 {\\u8364?}}", "\xE2\x82\xAC\n"},
      {"{\\rtf1\\uc0 \\u8364?}", "\xE2\x82\xAC?\n"},
      {"{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80\n"},
      {"{\\rtf1 \\'80}", "\xE2\x82\xAC\n"},
      {"{\\rtf1{\\fonttbl{\\f0\\fcharset128 MS;}}\\f0 \\'82\\'a0}", "\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"before{\\rtf1 inside}after", "inside\n"},
      {"{\\rtf1{\\*\\unknown hidden}{\\info{\\title T}}{\\colortbl;}{\\field{\\*\\fldinst HYPERLINK}"
       "{\\fldrslt shown}}}",
       "shown\n"},
      {"{\\rtf1 a\\bin5 \x01\x02}{} b}", "a b\n"},
      {"{\\rtf1 x\\'4}y}", "xy\n"},  // the brace is taken as a digit
      {"", "\n"},
      {"no groups at all", "\n"},
      {"{\\rtf1 cell\\cell two\\row next\\line end\\tab t}", "cell\ttwo\nnext\nend\tt\n"},
      {"{\\rtf1 \\emdash\\bullet\\~\\_}", "\xE2\x80\x94\xE2\x80\xA2 -\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtf_to_text(std::string_view(c.in)), c.out) << c.in;
}

TEST(RtfToText, DeepNestingIsBounded) {
  std::string deep = "{\\rtf1 ";
  // Text after the 5000 closed groups must still appear, so the depth has to be tracked back down
  // correctly.
  for (int i = 0; i < 5000; ++i) deep += "{";
  deep += "x";
  for (int i = 0; i < 5000; ++i) deep += "}";
  deep += " y}";
  EXPECT_EQ(rtf_to_text(std::string_view(deep)), "x y\n");
}

TEST(RtfHelpers, GroupEndAndWordParameter) {
  // The result is one past the closing brace: it stands at index 8, so 9. An escaped brace does
  // not count.
  EXPECT_EQ(rtf_group_end("{a\\}b{c}}d", 0), 9u);
  EXPECT_EQ(rtf_group_end("{a\\\\}b", 0), 5u);
  EXPECT_FALSE(rtf_group_end("{never", 0));
  // The whole word must match, so \snext2 is passed over when looking for s.
  EXPECT_EQ(rtf_word_parameter("\\snext2\\s-7", "s"), -7);
  EXPECT_EQ(rtf_word_parameter("\\sbasedon3", "sbasedon"), 3);
  EXPECT_FALSE(rtf_word_parameter("\\s99999999999", "s"));
  EXPECT_FALSE(rtf_word_parameter("\\s", "s"));
}

}  // namespace
}  // namespace kestrabel::ingest
