/*
 * Checks the Markdown report in two ways: the sample decision is compared as a whole with a golden
 * file, and changed copies of it are searched for single passages. The last test covers the
 * escaping helpers by themselves. A wording change usually shows up in the golden comparison first
 * and may need the searched passages changed as well.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrabel/export/markdown.hpp"
#include "kestrabel/export/report.hpp"
#include "report_fixture.hpp"

namespace kestrabel::exporting {
namespace {

// Reads in binary so that line endings are compared as stored. A file that cannot be opened gives
// an empty string, which then fails the comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Set KESTRABEL_UPDATE_GOLDEN=1 to rewrite the golden file after a deliberate change.
TEST(MarkdownReport, MatchesTheGoldenFile) {
  const std::string path = std::string(KESTRABEL_EXPORT_TESTDATA) + "/sample_report.md";
  const std::string text = compose_report(testing::sample_report(ReportFormat::markdown)).text;
  // Any value of the variable counts, even an empty one or 0, since only its presence is tested.
  // The temporary stream is closed at the end of this statement, so the comparison below reads the
  // text just written.
  if (std::getenv("KESTRABEL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(text, read_file(path));
  EXPECT_NE(text.find("- **[3\u20135]** (unresolved)\n  - Air\n  - Duo\n  - Edge\n"), std::string::npos);
  // Without the backslash, the title "1. Basic" would start a numbered list inside its own list
  // item.
  EXPECT_NE(text.find("- **1.** 1\\. Basic\n"), std::string::npos);
}

TEST(MarkdownReport, NoJudgementsNoCandidates) {
  // With no candidates and no judgements, the sections for both are left out together with their
  // headings, and a sentence stands in for the ranking.
  ReportInput in;
  in.title = "Empty";
  in.ranking.status = kernel::OrderStatus::of(kernel::OrderStatus::Kind::InsufficientInformation);
  const std::string none = markdown_report(in);
  EXPECT_NE(none.find("0 candidates\n\n"), std::string::npos);
  EXPECT_NE(none.find("*Nothing has been ranked yet.*"), std::string::npos);
  EXPECT_EQ(none.find("## Candidates"), std::string::npos);
  EXPECT_EQ(none.find("How this decision was reached"), std::string::npos);
  in.candidates = {testing::candidate("a", "Only")};
  const std::string one = markdown_report(in);
  EXPECT_NE(one.find("1 candidate\n\n"), std::string::npos);
  // One unranked candidate is enough to bring the list of those not placed, and the count above
  // switches to the singular.
  EXPECT_NE(one.find("### Not placed\n\nNever compared, so the ranking says nothing about them.\n\n- Only\n"),
            std::string::npos);
}

// Archived candidates are listed apart and not counted; a candidate that
// is not archived and not ranked is still "Not placed". Their entries follow
// the others'.
TEST(MarkdownReport, ArchivedCandidatesSetApart) {
  auto in = testing::sample_report(ReportFormat::markdown);
  auto gone = testing::candidate("c0", "Gone_by");
  gone.archived = true;
  in.candidates.insert(in.candidates.begin(), gone);
  const std::string text = markdown_report(in);
  // The input now holds eight candidates, but the heading line counts only the seven that are not
  // archived.
  EXPECT_EQ(text.rfind("# Q3 laptops \\& \\<docks\\>\n\n7 candidates \u00b7 2026-12-26\n", 0), 0u) << text;
  EXPECT_NE(text.find("### Not placed\n\nNever compared, so the ranking says nothing about them.\n\n- Never\\_seen\n\n"
                      "### Archived\n\nSet aside, so not ranked.\n\n- Gone\\_by\n\n## Decision summary"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("### Never\\_seen"), text.find("### Gone\\_by"));
  // The insertion at the front moved the sample's seven candidates to indices 1 to 7. With this
  // one gone, the archived candidate alone must not bring back the "Not placed" heading.
  in.candidates.erase(in.candidates.begin() + 7);  // Never_seen
  EXPECT_EQ(markdown_report(in).find("Not placed"), std::string::npos);
}

// The account of how the decision was reached points at nothing outside the
// report: its sentences carry no section marks.
TEST(MarkdownReport, NoSectionMarks) {
  auto in = testing::sample_report(ReportFormat::markdown);
  // The sample leaves this flag alone; setting it adds the sentence about contradicting judgements
  // that is looked for below.
  in.pair_evidence.contradicted = true;
  const std::string text = markdown_report(in);
  EXPECT_NE(text.find("and the ranking names this too.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\u00a7"), std::string::npos) << text;
}

TEST(MarkdownReport, LeftWinWarningAndOwnerName) {
  auto in = testing::sample_report(ReportFormat::markdown);
  const std::string warning = "That is further from an even split";
  EXPECT_NE(markdown_report(in).find(warning), std::string::npos);  // 6 of 20 is 30%
  in.pair_evidence.left_wins = 7;
  EXPECT_EQ(markdown_report(in).find(warning), std::string::npos);
  // One decided comparison short of 20 drops the whole sentence about sides, as in the HTML
  // report.
  in.pair_evidence.decided = 19;
  EXPECT_EQ(markdown_report(in).find("that produced a winner"), std::string::npos);
  // A name of nothing but white space counts as no name.
  in.owner_name = " ";
  EXPECT_NE(markdown_report(in).find("Directly judged by the owner: 4, helper (a model): 1."), std::string::npos);
}

TEST(MarkdownEscaping, LinesCellsAndBlocks) {
  // The dot is escaped because a number and a dot at the start of a line make a list. "2024" has
  // no dot after it and stays as it is.
  EXPECT_EQ(escape_markdown_line("1. Basic"), "1\\. Basic");
  EXPECT_EQ(escape_markdown_line("2024"), "2024");
  EXPECT_EQ(escape_markdown_line("-Pro"), "\\-Pro");
  EXPECT_EQ(escape_markdown_line("A & B_c"), "A \\& B\\_c");
  // A table cell must stay on one line, so the line break and the spaces around it shrink to one
  // space before the special characters are escaped.
  EXPECT_EQ(markdown_cell("a_b  &\n c", false), "a_b \\& c");
  // Line breaks inside a block are kept but made uniform, and the one at the end is dropped.
  EXPECT_EQ(markdown_block("one\r\ntwo\nthree\n"), "one\ntwo\nthree");
  EXPECT_EQ(markdown_block(""), "");
}

}  // namespace
}  // namespace kestrabel::exporting
