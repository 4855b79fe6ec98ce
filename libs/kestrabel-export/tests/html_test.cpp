/*
 * Checks the HTML report by searching the composed text for exact fragments, and checks the pixel
 * and data URL helpers behind its pictures. Most of the report tests take the shared sample
 * decision, change the few fields they are about and compose it again. The fragments include
 * markup and class names, so a change to the page's structure has to be carried over here.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrabel/export/html.hpp"
#include "kestrabel/export/pictures.hpp"
#include "report_fixture.hpp"

namespace kestrabel::exporting {
namespace {

// Moves on by one character after a match, so overlapping matches count too.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HtmlReport, HeadBandsAndEscaping) {
  auto input = testing::sample_report(ReportFormat::pdf);
  // Replaces the unresolved band over 3 to 5 with a tie over 2 to 4, so the same three members
  // must now appear under "equal".
  input.ranking.rows[2] = kernel::RankRow{2, 4, kernel::RowKind::Tied, {"c3", "c4", "c5"}};
  const std::string html = compose_report(input).text;
  EXPECT_TRUE(compose_report(input).html);
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the page begins with this text.
  EXPECT_EQ(html.rfind("<!doctype html><html><head><meta charset=\"utf-8\"><title>Q3 laptops &amp; &lt;docks&gt;</title>"
                       "<style>body{",
                       0),
            0u);
  EXPECT_NE(html.find("<h1>Q3 laptops &amp; &lt;docks&gt;</h1><p class=\"meta\">7 candidates &#183; 2026-12-26</p>"),
            std::string::npos);
  const auto band = html.find("<div class=\"band\"><div class=\"pos\">[2\u20134]<div class=\"note\">equal</div></div>");
  ASSERT_NE(band, std::string::npos);
  // The slice ends where the next band starts, so that members of later bands are not counted with
  // these three.
  const auto next = html.find("<div class=\"band\">", band + 1);
  EXPECT_EQ(count(html.substr(band, next - band), "<article class=\"member\">"), 3u);
  EXPECT_NE(html.find("\u2014<div class=\"note\">unplaced</div>"), std::string::npos);
  EXPECT_NE(html.find("<h3>1. Basic</h3>"), std::string::npos);
  // The value was read off C:\Manuals\basic.pdf at page 4. The citation keeps only the file name
  // and adds the source number S1.
  EXPECT_NE(html.find("<span class=\"unverified\">unverified</span><div class=\"cite\">basic.pdf \u00b7 page 4 \u00b7 S1</div>"),
            std::string::npos);
  EXPECT_NE(html.find("<li>data_sheet.pdf <span class=\"kind\">(document, missing)</span></li>"), std::string::npos);
  EXPECT_NE(html.find("<blockquote class=\"passage\">Weight <mark>\u201c1.2 kg\u201d</mark> in total<cite>"),
            std::string::npos);
  EXPECT_NE(html.find("Directly judged by Ann: 4, helper (a model): 1."), std::string::npos);
  // The image whose file is not there is refused in its column.
  EXPECT_NE(html.find("<div class=\"picture\"><p class=\"absent\">Picture not shown: the file could not be read"),
            std::string::npos);
  // Cuts out the style element and counts its closing braces. Adding or removing a rule in the
  // stylesheet changes this number.
  const auto style = html.substr(html.find("<style>"), html.find("</style>") - html.find("<style>"));
  EXPECT_EQ(count(style, "}"), 56u);
}

// Each list of the reached section is one block of lines, an item to a
// line: an item's own line breaks would split it.
TEST(HtmlReport, ReachedListsAreLines) {
  auto input = testing::sample_report(ReportFormat::pdf);
  auto& e = input.pair_evidence;
  // Both names below carry line breaks. Each break character becomes one space, so "help\r\ner" is
  // expected with two spaces.
  e.inferred_pairs.push_back({"Two\nlines", "Duo"});
  e.model_pulls[0].judge = "help\r\ner";
  const std::string html = html_report(input);
  // Starts at the reached section because lists earlier in the page, such as the one of attached
  // files, do use li elements.
  const std::string reached = html.substr(html.find("<section class=\"reached\">"));
  EXPECT_EQ(reached.find("<li>"), std::string::npos);
  for (const char* lines : {
           "<div class=\"lines\">help  er, Air vs Duo: evidence for 2 candidates and 1 file</div>",
           "<div class=\"lines\">1. Basic and Air\nTwo lines and Duo</div>",
           "<div class=\"lines\">Air vs Duo: 40% of Duo was viewed</div>",
           "<div class=\"lines\">Air (open briefly)\nAir (open about 1s)\nDuo (open about 59s)\nDuo (open about 1m)\n"
           "Edge</div>",
       }) {
    EXPECT_NE(reached.find(lines), std::string::npos) << lines;
  }
}

// An archived candidate is not counted and has a band of its own after the
// unplaced ones, so its cited values are the last sources.
TEST(HtmlReport, ArchivedCandidatesSetApart) {
  auto input = testing::sample_report(ReportFormat::pdf);
  auto gone = testing::candidate("c0", "Gone");
  gone.archived = true;
  gone.attributes.emplace_back("size", testing::read_off(records::AttrValue{records::AttrValue::Text{"big"}}, "g.pdf",
                                                         "", "big", ""));
  // Goes in at the front, so its place at the end of the page must come from the archived flag and
  // not from the input order.
  input.candidates.insert(input.candidates.begin(), gone);
  const std::string html = html_report(input);
  EXPECT_NE(html.find("<p class=\"meta\">7 candidates &#183; 2026-12-26</p>"), std::string::npos);
  const auto unplaced = html.find("\u2014<div class=\"note\">unplaced</div>");
  const auto archived = html.find("\u2014<div class=\"note\">archived</div></div><div class=\"members\"><article "
                                  "class=\"member\"><div class=\"picture\"></div><div class=\"about\"><h3>Gone</h3>");
  ASSERT_NE(archived, std::string::npos);
  EXPECT_LT(unplaced, archived);
  // The sample holds three values read off documents, one of them overridden by the user, yet only
  // S1 and S2 come before this one.
  EXPECT_NE(html.find("g.pdf \u00b7 S3</div>"), std::string::npos);  // after S1 and S2 of those in play
}

// Builds a minimal input by hand: one candidate, a nameless judge, no owner name, no date and no
// inferred relations. The nameless judge is therefore written as "the owner", the date is left out
// of the heading line, and the text says that each pair was compared directly.
TEST(HtmlReport, LeftWinsOwnerAndEverythingDirect) {
  ReportInput input;
  input.format = ReportFormat::pdf;
  input.candidates = {testing::candidate("a", "A")};
  input.ranking.rows = {kernel::RankRow{1, 1, kernel::RowKind::Resolved, {"a"}}};
  auto& e = input.pair_evidence;
  e.direct_comparisons = 20;
  e.judges = {{"", 20, false}};
  e.sides_recorded = 20;
  e.decided = 20;
  // 6 wins of 20 is 30%, which brings the warning; 7 of 20 is 35% and does not.
  e.left_wins = 6;
  const std::string warning = "That is further from an even split";
  std::string html = html_report(input);
  EXPECT_NE(html.find(warning), std::string::npos);
  EXPECT_NE(html.find("<p class=\"meta\">1 candidate</p>"), std::string::npos);
  EXPECT_NE(html.find("Directly judged by the owner: 20."), std::string::npos);
  EXPECT_NE(html.find("<p>Every pair in the order was compared directly"), std::string::npos);
  e.left_wins = 7;
  EXPECT_EQ(html_report(input).find(warning), std::string::npos);
  // With 19 decided comparisons the whole sentence about sides goes, not just its warning.
  e.decided = 19;
  EXPECT_EQ(html_report(input).find("that produced a winner"), std::string::npos);
  input.candidates.clear();
  EXPECT_NE(html_report(input).find("<p class=\"meta\">0 candidates</p>"), std::string::npos);
}

TEST(ReportPictures, WaveformAndDataUrl) {
  const Pixels wave = draw_waveform({0.0f, 1.0f, 0.5f});
  // Pixels lie row by row, 732 to a row and four bytes each, with alpha last. For column 244 of
  // row 2 that is (2 * 732 + 244) * 4 + 3 = 6835.
  auto alpha = [&](std::size_t x, std::size_t y) { return wave.data[(y * 732 + x) * 4 + 3]; };
  // A peak of zero still leaves a line two rows high, rows 59 and 60, so silence stays visible.
  EXPECT_EQ(alpha(0, 58), 0);
  EXPECT_EQ(alpha(0, 59), 255);
  EXPECT_EQ(alpha(0, 60), 255);
  EXPECT_EQ(alpha(0, 61), 0);
  EXPECT_EQ(alpha(243, 59), 255);
  // Three peaks share 732 columns, 244 each. The full peak fills rows 2 to 117, the same distance
  // above and below the middle line.
  EXPECT_EQ(alpha(244, 2), 255);  // the second peak starts at column 244
  EXPECT_EQ(alpha(244, 1), 0);
  EXPECT_EQ(alpha(244, 117), 255);
  EXPECT_EQ(alpha(244, 118), 0);
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd'};
  // Four bytes are one group of three and one byte over, which base64 fills up with two equals
  // signs.
  EXPECT_EQ(base64_data_url(bytes, "image/png"), "data:image/png;base64,YWJjZA==");
}

}  // namespace
}  // namespace kestrabel::exporting
