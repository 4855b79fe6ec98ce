/*
 * Pins down the exact text write_csv produces and which strings reads_as_number accepts, using
 * tables of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrabel/export/csv.hpp"

namespace kestrabel::exporting {
namespace {

TEST(WriteCsv, GuardsAndQuotesTheEdgeCases) {
  struct Case {
    std::string cell;
    std::string field;
  };
  // A leading apostrophe in field is the guard on formula-like cells; outer double quotes are CSV
  // quoting. Both can apply, with the apostrophe inside the quotes. Cells with a semicolon are
  // quoted too, and a formula after one, as in a;=1, puts the guard at the start of the whole
  // cell.
  const Case cases[] = {
      {"=SUM(A1:A3)", "'=SUM(A1:A3)"},
      {"  =1", "'  =1"},
      {"@home", "'@home"},
      {"\uFF1D1", "'\uFF1D1"},
      {"+", "'+"},
      {"-", "'-"},
      {"-5", "-5"},
      {"+44 20 7946 0000", "+44 20 7946 0000"},
      {"-$1,234.50", "\"-$1,234.50\""},
      {"-1.2.3", "-1.2.3"},
      {"-\u20ac1.000.000", "-\u20ac1.000.000"},
      {"- buy milk then bread.", "- buy milk then bread."},
      {"+ buy milk", "'+ buy milk"},
      {"-5 apples", "'-5 apples"},
      {"- 2 apples", "'- 2 apples"},
      {"\t1", "\"'\t1\""},
      {"a;=1", "\"'a;=1\""},
      {"a;-5 apples", "\"a;-5 apples\""},
      {"a;-5+1", "\"'a;-5+1\""},
      {"a; -", "\"'a; -\""},
      {"a;@b", "\"'a;@b\""},
      {"\uFF0B5", "'\uFF0B5"},
      {"x;\uFF0B5", "\"x;\uFF0B5\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"\rx", "\"'\rx\""},
      {"", ""},
  };
  // The cell is printed on failure, since the loop gives every case the same line number.
  for (const auto& c : cases) EXPECT_EQ(write_csv({c.cell}), c.field + "\n") << c.cell;
}

TEST(WriteCsv, RowsAndEmptyRows) {
  EXPECT_EQ(write_csv({"", "", ""}), ",,\n");
  // A row without cells looks the same as a row with one empty cell: a bare newline.
  EXPECT_EQ(write_csv({}), "\n");
  EXPECT_EQ(write_csv({"a", "b c", "1"}), "a,b c,1\n");
}

TEST(ReadsAsNumber, Table) {
  struct Case {
    const char* text;
    bool number;
  };
  // A currency sign may follow the sign, and commas need not group by three. A second point, a
  // comma after the point, or a missing digit fails.
  const Case cases[] = {{"1,234.50", true}, {"-$5", true},     {"+\u20ac3.", true}, {"1,,2", true},
                        {"1.2.3", false},   {"1.000,5", false}, {"$", false},        {"-", false},
                        {"5%", false},      {"\u20ac 5", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(reads_as_number(c.text), c.number) << c.text;
}

}  // namespace
}  // namespace kestrabel::exporting
