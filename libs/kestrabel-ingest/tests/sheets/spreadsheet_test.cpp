// Workbooks written here: budget checks and sentences, cell texts and
// layout, and every hostile workbook ending in its sentence.

#include "kestrabel/ingest/sheets/spreadsheet.hpp"

#include <cmath>
#include <limits>

#include "kestrabel/ingest/text/xml_events.hpp"
#include "sheet_fixtures.hpp"

namespace kestrabel::ingest {
namespace {

using namespace testing;

// Writes the workbook into `dir` and returns its path, which is good only as long as the caller's
// TempFolder lives.
std::filesystem::path xlsx_file(const TempFolder& dir, const std::string& name, const std::vector<XlsxSheet>& sheets,
                                const std::string& shared = "") {
  auto path = dir.path() / name;
  write_stored_zip(path, xlsx_parts(sheets, shared));
  return path;
}

// The cases go through two limits, 2,000,000 cells for one sheet and `left` for what the workbook
// may still use. 1000 * 2000 meets both exactly and passes; 1001 * 2000 breaks both and is
// reported as the sheet's own fault; 1000 * 1000 is fine for a sheet but one more than the 999,999
// left.
TEST(SheetBudgets, GridChecks) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t rows, columns, left;
    std::optional<std::string> refusal;
  } cases[] = {
      {1000, 2000, 2000000, std::nullopt},
      {1001, 2000, 2000000, grid_refusal("S", 1001, 2000)},
      {1000, 1000, 999999, workbook_cells_refusal("S")},
      {max, 2, 2000000, grid_refusal("S", max, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(sheet_grid_check("S", c.rows, c.columns, c.left), c.refusal) << c.rows;
  EXPECT_NE(grid_refusal("S", 1001, 2000).find("1001 rows and 2000 columns, a grid of 2002000 cells"),
            std::string::npos);
  // The product is held at the largest 64-bit number. If it wrapped round instead, a huge claim
  // could come out small and pass.
  EXPECT_NE(grid_refusal("S", max, 2).find("a grid of 18446744073709551615 cells"), std::string::npos);
  EXPECT_NE(workbook_cells_refusal("S").find("more than 2000000 cells"), std::string::npos);
  EXPECT_EQ(saturating_add(max, 1), max);
  // Half the maximum times three does not fit, so the result stays at the maximum.
  EXPECT_EQ(saturating_mul(max / 2, 3), max);
}

TEST(SheetBudgets, AttributeCounts) {
  // The prefix before the colon is ignored, the largest readable value wins, and "zz" is passed
  // over.
  EXPECT_EQ(largest_attribute_count(" uniqueCount=\"5\" x:uniqueCount=\"7\" y:uniqueCount=\"zz\"", "uniqueCount"), 7u);
  EXPECT_EQ(largest_attribute_count(" count=\"5\"", "uniqueCount"), std::nullopt);
  // A leading plus sign is accepted, while an exponent, an empty value or a minus sign makes the
  // count unreadable, which is kept apart from absent. With two prefixes the larger value, 9, is
  // taken.
  struct Case {
    std::string attributes;
    AttributeCount::Kind kind;
    std::uint64_t value;
  } cases[] = {
      {" table:number-columns-repeated=\"+5\"", AttributeCount::Kind::NUMBER, 5},
      {" table:number-columns-repeated=\"1e3\"", AttributeCount::Kind::UNREADABLE, 0},
      {" table:number-columns-repeated=\"\"", AttributeCount::Kind::UNREADABLE, 0},
      {" table:number-columns-repeated=\"-1\"", AttributeCount::Kind::UNREADABLE, 0},
      {" table:number-columns-repeated=\"2\" other:number-columns-repeated=\"9\"", AttributeCount::Kind::NUMBER, 9},
      {" table:style-name=\"x\"", AttributeCount::Kind::ABSENT, 0},
  };
  for (const auto& c : cases) {
    auto count = attribute_count(c.attributes, "table:number-columns-repeated", false);
    EXPECT_EQ(count.kind, c.kind) << c.attributes;
    EXPECT_EQ(count.value, c.value) << c.attributes;
  }
  // With `true` the character references are resolved first: `&#49;` is the digit 1, so the value
  // reads as 10. A reference that cannot be resolved makes the count unreadable.
  EXPECT_EQ(attribute_count(" text:c=\"&#49;0\"", "text:c", true).value, 10u);
  EXPECT_EQ(attribute_count(" text:c=\"&bogus;\"", "text:c", true).kind, AttributeCount::Kind::UNREADABLE);
  EXPECT_EQ(owned_attribute_value("a&amp;b"), "a&b");
  // A byte that is not valid UTF-8 becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(owned_attribute_value("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(SheetBudgets, CellAttributesOfTheOdsScan) {
  auto string_cell = cell_attributes(" office:value-type=\"string\"", 4);
  ASSERT_TRUE(string_cell);
  EXPECT_TRUE(string_cell->has_value);
  // This cell has no value attribute, so its text can only be measured from the paragraphs inside
  // it.
  EXPECT_TRUE(string_cell->count_text_from_content);
  EXPECT_EQ(string_cell->start_column, 4u);
  auto float_cell = cell_attributes(" office:value-type=\"float\" office:value=\"3\"", 0);
  EXPECT_TRUE(float_cell->has_value);
  EXPECT_FALSE(float_cell->count_text_from_content);
  EXPECT_EQ(float_cell->text_bytes, 0u);
  auto date_cell = cell_attributes(" office:value-type=\"date\" office:date-value=\"2024-01-15\"", 0);
  // A date is shown as written, so its 10 characters count as text; the float above counts none.
  EXPECT_EQ(date_cell->text_bytes, 10u);
  // An unreadable repeat count gives no result at all, where a default of 1 would hide the bad
  // claim.
  EXPECT_FALSE(cell_attributes(" table:number-columns-repeated=\"x\"", 0));
}

TEST(SheetValues, FloatTexts) {
  // Numbers are written with the fewest digits that read back as the same double, without an
  // exponent however large they are. The sign of a negative zero is kept.
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {0.1 + 0.2, "0.30000000000000004"}, {2.0, "2"}, {1e21, "1000000000000000000000"}, {-0.0, "-0"},
      {std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {45306, "45306"}, {-12.5, "-12.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text);
  // The smallest double has its one digit in the 324th decimal place: "0." and 323 zeros and a 5
  // make 326 characters.
  EXPECT_EQ(float_text(5e-324).size(), 326u);
}

TEST(SheetXml, OtherEncodingIsSignalled) {
  // A missing declaration and a UTF-8 byte order mark both count as UTF-8. The UTF-16 case gives
  // its length, 10, because a plain literal would end at its first zero byte.
  struct Case {
    std::string xml;
    bool other;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\" encoding=\"utf8\"?><a/>", false},
      {"<?xml version=\"1.0\"?><a/>", false},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>", true},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
      {"\xEF\xBB\xBF<a/>", false},
  };
  for (const auto& c : cases) {
    XmlReader reader(c.xml, XmlOptions{});
    // The encoding is noticed while reading, so a few events are drawn before asking. The bound
    // keeps the test from hanging if the end is never reported.
    for (int i = 0; i < 4; ++i) {
      auto event = reader.next();
      if (!event || event->kind == XmlEvent::Kind::END_OF_INPUT) break;
    }
    EXPECT_EQ(reader.other_encoding(), c.other) << c.xml;
  }
}

TEST(SheetValues, XlsxKindsAndLayout) {
  TempFolder dir;
  // The second string is split into formatted runs, which are joined to "rich run"; the phonetic
  // reading beside them is left out.
  const std::string shared =
      "<sst uniqueCount=\"2\"><si><t>Harbour hotel</t></si><si><r><t>rich </t></r><r><t>run</t></r>"
      "<rPh><t>phonetic</t></rPh></si></sst>";
  const std::string data =
      "<row r=\"1\">" + xlsx_cell("A1", "0", "s") + xlsx_cell("B1", "0.30000000000000004") +
      xlsx_cell("C1", "2.0") + xlsx_cell("D1", "1E+21") + "</row><row r=\"2\">" + xlsx_cell("A2", "1", "s") +
      xlsx_cell("B2", "-0") + xlsx_cell("C2", "#DIV/0!", "e") + xlsx_cell("D2", "1", "b") + "</row>" +
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"B3\"/></row>" +
      "<row r=\"4\">" + xlsx_cell("A4", "  ", "str") + "</row>" + "<row r=\"5\">" +
      xlsx_cell("A5", "2024-01-15T00:00:00", "d") + xlsx_cell("B5", "#GETTING_DATA", "e") + "</row>";
  auto book = read_document(xlsx_file(dir, "Book.XLSX", {{"Prices", data}, {"Blank", xlsx_cell("B2", " ", "str")}}, shared));
  // Rows are filled with tabs to the width of the sheet, four columns here, and a blank line ends
  // each sheet. The fourth row holds only spaces and is dropped, so five rows come back as four.
  // The sheet with a lone space leaves just its closing newline.
  EXPECT_EQ(book.text,
            "Harbour hotel\t0.30000000000000004\t2\t1000000000000000000000\n"
            "rich run\t-0\t#DIV/0!\ttrue\n"
            "a\t\t\t\n"
            "2024-01-15T00:00:00\t#DATA!\t\t\n\n"
            "\n");
  ASSERT_EQ(book.tables.size(), 2u);
  EXPECT_EQ(book.tables[0].name, "Prices");
  EXPECT_EQ(book.tables[0].rows.size(), 4u);
  EXPECT_EQ(book.tables[0].rows[2], (std::vector<std::string>{"a", "", "", ""}));
  EXPECT_EQ(book.tables[1].name, "Blank");
  // A sheet with nothing to show still keeps its place in the tables.
  EXPECT_TRUE(book.tables[1].rows.empty());

  // The blank cell C2 makes no row of its own but still widens the grid to three columns, hence
  // the two tabs after "a".
  auto row = read_spreadsheet(xlsx_file(dir, "row.xlsm", {{"S", xlsx_cell("A1", "a", "str") + xlsx_cell("C2", " ", "str")}}));
  EXPECT_EQ(row.text, "a\t\t\n\n");
  EXPECT_FALSE(row.note);

  const std::string unknown = "this kind of spreadsheet cannot be read here";
  // The name ".xlsx" is in the list because a leading dot starts a file name, not an extension.
  for (const std::string name : {"book.xlsb", "book", ".xlsx", "book.numbers"}) {
    EXPECT_EQ(read_spreadsheet(dir.write(name, "x")).note, unknown) << name;
  }
}

TEST(SheetValues, AWorkbookWithoutSheetsSaysNothingOfItsOwn) {
  TempFolder dir;
  auto book = read_spreadsheet(xlsx_file(dir, "none.xlsx", {}));
  // With no sheets there is not even the newline that a blank sheet would leave.
  EXPECT_EQ(book.text, "");
  EXPECT_TRUE(book.tables.empty());
  EXPECT_FALSE(book.note);
}

TEST(SheetValues, ASheetTheReaderFailsOnIsNamed) {
  TempFolder dir;
  auto path = dir.path() / "broken.xlsx";
  auto parts = xlsx_parts({{"Good", xlsx_cell("A1", "1")}, {"Broken", xlsx_cell("A1", "2")}});
  // Part 4 is the second sheet, as three fixed parts come first. The stray end tag after the root
  // makes that sheet fail while the first is still read.
  parts[4].data = "<worksheet><sheetData></sheetData></worksheet></extra>";
  write_stored_zip(path, parts);
  auto book = read_spreadsheet(path);
  EXPECT_EQ(book.text, "1\n\n");
  ASSERT_EQ(book.tables.size(), 1u);
  ASSERT_TRUE(book.note);
  EXPECT_EQ(*book.note,
            "the sheet Broken could not be read (Xlsx error: an end tag with no element open), so it has "
            "been left out. Opening the workbook and saving it again usually settles it.");
}

TEST(SheetValues, OdsKinds) {
  TempFolder dir;
  // The first row covers text markup: paragraphs are joined by a newline, `text:s` gives as many
  // spaces as it says, and the annotation is left out. The empty cells and rows repeated at the
  // end stand for the unused rest of a sheet and must not count towards the grid.
  const std::string rows =
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>ab</text:p><text:p>c<text:s "
      "text:c=\"2\"/>d<text:tab/>e<text:line-break/>f</text:p><office:annotation><text:p>note</text:p>"
      "</office:annotation></table:table-cell><table:table-cell office:value-type=\"percentage\" "
      "office:value=\"0.125\"/><table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-15\"/>"
      "<table:table-cell office:value-type=\"time\" office:time-value=\"PT12H30M00S\"/>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"currency\" office:value=\"3\" table:number-columns-repeated=\"2\"/>"
      "<table:table-cell table:number-columns-repeated=\"1000\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell/></table:table-row>";
  auto path = dir.path() / "kinds.ods";
  // The middle table has no name and its 9 must not show up anywhere; neither it nor the empty one
  // is listed.
  write_stored_zip(path, ods_parts(ods_content(ods_table("Kinds", rows) + "<table:table><table:table-row>"
                                                   "<table:table-cell office:value-type=\"float\" office:value=\"9\"/>"
                                                   "</table:table-row></table:table>" +
                                               ods_table("Empty", ""))));
  auto book = read_spreadsheet(path);
  // The first row makes the grid five columns wide, so the repeated row ends in one tab, not in a
  // thousand.
  EXPECT_EQ(book.text,
            "ab\nc  d\te\nf\t0.125\t2024-01-15\tPT12H30M00S\ttrue\n"
            "\t\t3\t3\t\n"
            "\t\t3\t3\t\n\n");
  ASSERT_EQ(book.tables.size(), 1u);
  EXPECT_EQ(book.tables[0].name, "Kinds");
  EXPECT_FALSE(book.note);
}

TEST(SheetValues, OdsPackageChecks) {
  TempFolder dir;
  auto wrong = dir.path() / "wrong.ods";
  auto parts = ods_parts(ods_content(ods_table("S", "")));
  // Part 0 is the mimetype, here that of a text document.
  parts[0].data = "application/vnd.oasis.opendocument.text";
  write_stored_zip(wrong, parts);
  // Searching from position 0 backwards can only match at the very start, so this checks the
  // beginning of the note and leaves the reader's detail open.
  EXPECT_EQ(read_spreadsheet(wrong).note.value_or("").rfind("this spreadsheet could not be read: Ods error: ", 0), 0u);
  auto locked = dir.path() / "locked.ods";
  write_stored_zip(locked, ods_parts(ods_content(ods_table("S", "")),
                                     "<manifest:manifest xmlns:manifest=\"m\"><manifest:file-entry>"
                                     "<manifest:encryption-data/></manifest:file-entry></manifest:manifest>"));
  // Encryption data on any one manifest entry marks the package as protected, though the content
  // here is plain.
  EXPECT_EQ(read_spreadsheet(locked).note,
            "this spreadsheet could not be read: Ods error: Workbook is password protected");
}

// The counterparts of the hostile workbooks, each one step lower: 50,000 entries, a claim of
// exactly 256 MiB, 2,796,202 strings and 1,000 sheets.
TEST(SheetBudgetsXlsx, LimitsPassAtTheirEdge) {
  TempFolder dir;
  const std::vector<XlsxSheet> one{{"Prices", xlsx_cell("A1", "1")}};
  {
    auto path = dir.path() / "entries.xlsx";
    write_stored_zip(path, xlsx_parts(one), 50000 - xlsx_parts(one).size());
    EXPECT_EQ(xlsx_prescan(path), std::nullopt);
  }
  {
    auto parts = xlsx_parts(one);
    parts.push_back({"docProps/big.bin", "", 268435456});
    auto path = dir.path() / "claimed.xlsx";
    write_stored_zip(path, parts);
    EXPECT_EQ(xlsx_prescan(path), std::nullopt);
  }
  // A count that is no number is no claim, so "many" passes the prescan as well.
  for (const std::string count : {"2796202", "many"}) {
    auto path = xlsx_file(dir, "strings.xlsx", one, "<sst uniqueCount=\"" + count + "\"><si><t>a</t></si></sst>");
    EXPECT_EQ(xlsx_prescan(path), std::nullopt) << count;
  }
  {
    std::vector<XlsxSheet> sheets;
    for (int i = 0; i < 1000; ++i) sheets.push_back({"S" + std::to_string(i), xlsx_cell("A1", "w")});
    auto book = read_spreadsheet(xlsx_file(dir, "sheets.xlsx", sheets));
    EXPECT_EQ(book.tables.size(), 1000u);
    EXPECT_FALSE(book.note);
  }
}

TEST(SheetBudgetsXlsx, SharedStringsAndRelationships) {
  TempFolder dir;
  const std::vector<XlsxSheet> one{{"Prices", xlsx_cell("A1", "1")}};
  // A part named in another case is scanned; a .bak is not.
  auto scanned = xlsx_parts(one);
  scanned.push_back({"xl/SharedStrings.XML", "<sst uniqueCount=\"9999999\"/>", std::nullopt});
  write_stored_zip(dir.path() / "case.xlsx", scanned);
  // The count is far over the limit, so a refusal shows that the part was scanned and a pass shows
  // that it was skipped.
  EXPECT_TRUE(xlsx_prescan(dir.path() / "case.xlsx"));
  auto skipped = xlsx_parts(one);
  skipped.push_back({"xl/sharedStrings.xml.bak", "<sst uniqueCount=\"9999999\"/>", std::nullopt});
  write_stored_zip(dir.path() / "bak.xlsx", skipped);
  EXPECT_FALSE(xlsx_prescan(dir.path() / "bak.xlsx"));
  // Targets found through a resolved reference, another case and backslashes.
  auto parts = xlsx_parts(one);
  // The reference `&#49;` is the digit 1, so the target resolves to sheet1.xml and must then match
  // a part that is spelt with capitals and backslashes.
  parts[2].data = "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet&#49;.xml\"/></Relationships>";
  parts[3].name = "XL\\Worksheets\\Sheet1.xml";
  write_stored_zip(dir.path() / "targets.xlsx", parts);
  EXPECT_EQ(xlsx_prescan(dir.path() / "targets.xlsx"), std::nullopt);
  // No root relationships: nothing to follow.
  auto rootless = xlsx_parts(one);
  rootless.erase(rootless.begin());
  write_stored_zip(dir.path() / "rootless.xlsx", rootless);
  EXPECT_EQ(xlsx_prescan(dir.path() / "rootless.xlsx"), std::nullopt);
  // A sheet without an id gives an empty string, which keeps the list in step with the sheets.
  EXPECT_EQ(sheet_relationship_ids({" name=\"a\" r:id=\"rId7\"", " name=\"b\""}),
            (std::vector<std::string>{"rId7", ""}));
  // The target is tried as written first and then with its references resolved.
  EXPECT_EQ(relationship_target_candidates("a&amp;b"), (std::vector<std::string>{"a&amp;b", "a&b"}));
}

TEST(SheetHostile, EveryWorkbookEndsInItsSentence) {
  for (const auto& book : hostile_workbooks()) {
    auto read = read_document(book.path);
    // Stops here when there is no note, as the lines below read its value.
    ASSERT_TRUE(read.note) << book.label;
    if (book.prefix) {
      EXPECT_EQ(read.note->rfind(book.note, 0), 0u) << book.label << ": " << *read.note;
    } else {
      EXPECT_EQ(*read.note, book.note) << book.label;
    }
  }
}

TEST(SheetHostile, RefusedSheetsLeaveTheOthersLaidOut) {
  const auto& all = hostile_workbooks();
  auto grid = std::find_if(all.begin(), all.end(), [](const auto& b) { return b.label == "grid"; });
  ASSERT_NE(grid, all.end());
  auto book = read_spreadsheet(grid->path);
  // The refused sheet between the two leaves no text, not even a blank line, and takes no slot in
  // the tables, so "Back" moves up to index 1.
  EXPECT_EQ(book.text, "Harbour\t12\n\nHarbour\t12\n\n");
  ASSERT_EQ(book.tables.size(), 2u);
  EXPECT_EQ(book.tables[1].name, "Back");
  auto spent = std::find_if(all.begin(), all.end(), [](const auto& b) { return b.label == "cells spent"; });
  book = read_spreadsheet(spent->path);
  ASSERT_EQ(book.tables.size(), 1u);
  EXPECT_EQ(book.tables[0].name, "Full");
  // The grid has 1,000 rows, but only the first and the last hold text.
  EXPECT_EQ(book.tables[0].rows.size(), 2u);
}

TEST(SheetBudgetsOds, RepeatsAtTheirEdge) {
  TempFolder dir;
  auto path = dir.path() / "two.ods";
  write_stored_zip(path, ods_parts(ods_content(ods_table(
                             "Grid", "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell "
                                     "office:value-type=\"float\" office:value=\"1\" "
                                     "table:number-columns-repeated=\"2\"/></table:table-row>"))));
  // 1,000,000 * 2 is exactly the 2,000,000 cells allowed.
  EXPECT_EQ(ods_prescan(path), std::nullopt);
  auto manifest = dir.path() / "manifest.ods";
  write_stored_zip(manifest, ods_parts(ods_content(ods_table("S", "")), "<m>" + std::string(4194304 - 7, ' ') + "</m>"));
  EXPECT_EQ(ods_prescan(manifest), std::nullopt);
  // Two sheets of 1,500,000 grid cells: the second is refused by name.
  auto half = [](const std::string& name) {
    return ods_table(name, "<table:table-row table:number-rows-repeated=\"750000\"><table:table-cell "
                           "office:value-type=\"float\" office:value=\"1\" table:number-columns-repeated=\"2\"/>"
                           "</table:table-row>");
  };
  auto two = dir.path() / "halves.ods";
  write_stored_zip(two, ods_parts(ods_content(half("First") + half("Second"))));
  // The first sheet passes and leaves 500,000 cells, too few for the second, although either one
  // would fit alone.
  EXPECT_EQ(ods_prescan(two), workbook_cells_refusal("Second"));
  // Ending inside a row or a cell passes.
  std::string content = ods_content("");
  // Unlike the hostile workbook that stops between rows, this one breaks off with a row and a cell
  // still open, and the prescan lets it through.
  content = content.substr(0, content.find("</office:spreadsheet>")) +
            "<table:table table:name=\"S\"><table:table-row><table:table-cell>";
  auto cut = dir.path() / "cut.ods";
  write_stored_zip(cut, ods_parts(content));
  EXPECT_EQ(ods_prescan(cut), std::nullopt);
}

}  // namespace
}  // namespace kestrabel::ingest
