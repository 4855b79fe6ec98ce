/*
 * Checks the whole CSV export, from ReportInput to text: header, row order, quoting and the source
 * columns. The first test uses the shared sample report with one note changed; the others build
 * small inputs by hand so that the full output can be compared.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kestrabel/export/report.hpp"
#include "report_fixture.hpp"

namespace kestrabel::exporting {
namespace {

// Splits at every newline, even inside a quoted cell, and gives no extra line for the final
// newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DecisionCsv, HeaderRowsAndEvidence) {
  auto input = testing::sample_report(ReportFormat::csv);
  input.candidates[0].notes = "two\nlines";
  const std::string text = decision_csv(input);
  EXPECT_NE(text.find(",\"two\nlines\",Weight kg,"), std::string::npos);
  auto lines = lines_of(text);
  // The join has to come before the erase, which removes the second half and moves later rows to
  // their expected index.
  lines[1] += "\n" + lines[2];  // the quoted notes run onto a second line
  lines.erase(lines.begin() + 2);
  // One header and seven candidates. A fatal assertion, because the checks below index up to
  // lines[7].
  ASSERT_EQ(lines.size(), 8u) << text;
  EXPECT_EQ(lines[0],
            "position,certainty,title,subtitle,stage,Price,Weight kg,Battery life,notes,unverified_fields,read_from,"
            "evidence_data");
  // 61 counts bytes, of which the pound sign takes two. The price is quoted for its comma.
  EXPECT_EQ(lines[1].substr(0, 61), "1,settled,1. Basic,the cheap_one,Considering,\"\u00a31,299\",1.2 kg");
  // CSV quoting doubles each quote of the JSON.
  EXPECT_NE(lines[1].find(R"("[{""evidence"":{""confidence"":null,""document"":""basic.pdf"",""page"":4,)"),
            std::string::npos);
  EXPECT_NE(lines[1].find(R"(""field"":""weight_kg""}]")"), std::string::npos);
  // The override hides the fact from the last three columns.
  EXPECT_EQ(lines[2], "2,settled,'-Pro,,Inbox,,1.9,10 hours,,Battery life,Battery life: reviews.csv,"
                      R"("[{""evidence"":{""confidence"":null,""document"":""reviews.csv"",""page"":null,""rect"":null,""sheet"":null,""source_ref"":null},""field"":""battery_life""}]")");
  // A fact with a source_ref but no provenance shows up in read_from, while the evidence stays an
  // empty array. Positions 3-5 show a row whose place is still a range.
  EXPECT_EQ(lines[3], "3-5,unresolved,Air,,Inbox,\u00a3999,,,,,Price: https://shop.example/air,[]");
  EXPECT_EQ(lines[6], "6,settled,Flex,,Inbox,,,,,,,[]");
  EXPECT_EQ(lines[7], ",never compared,Never_seen,,Inbox,,,,,,,[]");
}

// An archived candidate is "archived", after those never compared, whatever
// its place in the store.
TEST(DecisionCsv, ArchivedAfterNeverCompared) {
  ReportInput in;
  in.candidates = {testing::candidate("a", "A"), testing::candidate("b", "B"), testing::candidate("c", "C")};
  in.candidates[0].archived = true;
  // Only c is ranked, so the expected order c, b, a is the reverse of the store's and cannot come
  // from input order.
  in.ranking.rows = {kernel::RankRow{1, 1, kernel::RowKind::Resolved, {"c"}}};
  EXPECT_EQ(decision_csv(in),
            "position,certainty,title,subtitle,stage,notes,unverified_fields,read_from,evidence_data\n"
            "1,settled,C,,Inbox,,,,[]\n"
            ",never compared,B,,Inbox,,,,[]\n"
            ",archived,A,,Inbox,,,,[]\n");
}

TEST(DecisionCsv, NoJudgementsNoAttributesNineColumns) {
  ReportInput in;
  in.candidates = {testing::candidate("a", "=cmd"), testing::candidate("b", "B")};
  // Without attributes only the five leading and four closing columns remain.
  EXPECT_EQ(decision_csv(in),
            "position,certainty,title,subtitle,stage,notes,unverified_fields,read_from,evidence_data\n"
            ",never compared,'=cmd,,Inbox,,,,[]\n"
            ",never compared,B,,Inbox,,,,[]\n");
}

}  // namespace
}  // namespace kestrabel::exporting
