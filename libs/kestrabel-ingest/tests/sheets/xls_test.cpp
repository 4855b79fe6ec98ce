// Old-style workbooks written here: the compound document parser, the
// survey of the record stream, and the cells our reader takes from it.

#include "kestrabel/ingest/sheets/biff.hpp"
#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "sheet_files.hpp"
#include "test_files.hpp"

#include <fstream>

namespace kestrabel::ingest {
namespace {

using namespace testing;

// Writes the bytes to book.xls in the folder, opens that file and hands it over with its exact
// size. The open file is moved into the parser, so each call opens its own.
std::variant<CompoundProblem, std::vector<std::uint8_t>> stream_of(const TempFolder& dir, const std::string& bytes) {
  auto path = dir.write("book.xls", bytes);
  auto file = open_ordinary_file(path);
  EXPECT_TRUE(file);
  return compound_workbook_stream(std::move(*file), bytes.size());
}

// Folds both outcomes into one string, so a comparison with the expected bytes fails with
// "(problem)" in its message instead of throwing on the wrong alternative.
std::string as_text(const std::variant<CompoundProblem, std::vector<std::uint8_t>>& stream) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&stream);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(problem)";
}

// A BIFF record takes at least four header bytes, so a stream holds at most size / 4 of them. A
// limit of size / 2 + 1024 leaves the record count out of play, and other limits decide the
// outcome.
SurveyOutcome survey(const std::string& stream) {
  SurveyBudget budget;
  budget.records_limit = stream.size() / 2 + 1024;
  std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
  return biff_records(bytes, budget);
}

TEST(CompoundFile, FindsTheWorkbookStream) {
  TempFolder dir;
  // The compound format keeps streams shorter than 4,096 bytes in the mini stream and longer ones
  // in ordinary sectors. 4,095 and 4,096 fall on either side of that cutoff, so both ways of
  // reading are covered.
  const std::string small(4095, 's'), large(4096, 'l');
  EXPECT_EQ(as_text(stream_of(dir, make_compound({{"Book", small}}))), small);
  EXPECT_EQ(as_text(stream_of(dir, make_compound({{"Workbook", large}}))), large);
  // With both streams present, Workbook wins over Book whichever was written first.
  EXPECT_EQ(as_text(stream_of(dir, make_compound({{"Book", small}, {"Workbook", large}}))), large);
  EXPECT_EQ(as_text(stream_of(dir, make_compound({{"Workbook", large}, {"Book", small}}))), large);
  // A stream whose chain ends before its size is handed on shorter.
  std::string file = make_compound({{"Workbook", std::string(5000, 'w')}});
  std::uint32_t first_stream_sector = 0;
  // Sector n starts at 512 * (n + 1), because the header fills the first 512 bytes. Adding 128
  // skips the root's directory entry, and 116 is where an entry keeps its starting sector.
  std::memcpy(&first_stream_sector, file.data() + 512 * (compound_directory_sector(file) + 1) + 128 + 116, 4);
  // The chain now ends after its first sector while the directory still says 5,000 bytes, so 512
  // bytes come back and no problem is reported.
  patch_fat(file, first_stream_sector, kEnd);
  EXPECT_EQ(as_text(stream_of(dir, file)), std::string(512, 'w'));
}

TEST(CompoundFile, ProblemsAndBounds) {
  TempFolder dir;
  auto code = [&](const std::string& bytes) {
    auto stream = stream_of(dir, bytes);
    auto* problem = std::get_if<CompoundProblem>(&stream);
    return problem ? problem->code : CompoundProblem::Code::NO_WORKBOOK;
  };
  const std::string good = make_compound({{"Workbook", std::string(5000, 'w')}});
  // One byte less than the 512-byte header.
  EXPECT_EQ(code(good.substr(0, 511)), CompoundProblem::Code::NOT_COMPOUND);
  std::string looping = good;
  // The directory's sector names itself as its successor, so its chain has no end. The parser has
  // to stop by counting, and reports TOO_LARGE.
  patch_fat(looping, compound_directory_sector(good), compound_directory_sector(good));
  EXPECT_EQ(code(looping), CompoundProblem::Code::TOO_LARGE);
  std::string shift = good;
  // Byte 30 is the low byte of the sector shift. The format knows 9 (512 bytes) and 12 (4,096
  // bytes); 10 would mean sectors of 1,024.
  shift[30] = 10;
  EXPECT_EQ(code(shift), CompoundProblem::Code::NOT_COMPOUND);
  std::string straddle = good;
  // Written at byte 62, the four bytes 01 00 00 10 lie across two header fields: the upper half of
  // the first mini FAT sector at 60, and the lower half of the mini FAT sector count at 64. That
  // lower half becomes 0x1000, a count of at least 4,096 sectors in a file of a few thousand
  // bytes.
  std::string big = le32(0x10000001);
  std::memcpy(straddle.data() + 62, big.data(), 4);
  EXPECT_EQ(code(straddle), CompoundProblem::Code::TOO_LARGE);
  EXPECT_EQ(code(make_compound({{"Other", "x"}})), CompoundProblem::Code::NO_WORKBOOK);
  // A 4,096-byte header: the first sector starts at byte 4,096.
  std::string wide = good.substr(0, 512);
  wide[30] = 12;
  wide += std::string(3584, '\0');
  // 4,000 bytes are plenty for a 512-byte header but short of the 4,096 that this sector size
  // calls for.
  EXPECT_EQ(code(wide.substr(0, 4000)), CompoundProblem::Code::NOT_COMPOUND);
}

TEST(BiffSurvey, SheetsCellsAndCosts) {
  // One record of each cell kind. The string table holds just "Harbour" at index 0, so the
  // LABELSST at row 9, column 9 points at string 7, which does not exist.
  const std::string cells =
      biff(0x0200, le32(0) + le32(10) + le16(0) + le16(3) + le16(0)) +           // DIMENSIONS 10 x 3
      biff(0x0203, biff_cell(0, 0) + f64_bytes(1.5)) +                             // NUMBER
      biff(0x027E, biff_cell(1, 1) + le32(2)) +                                    // RK
      biff(0x00BD, le16(2) + le16(0) + std::string(12, '\0') + le16(1)) +          // MULRK of 2
      biff(0x0204, biff_cell(3, 2) + biff8_text("abc")) +                          // LABEL
      biff(0x00FD, biff_cell(4, 0) + le32(0)) + biff(0x00FD, biff_cell(9, 9) + le32(7)) +
      biff(0x0205, biff_cell(4, 1) + std::string("\x07\x01", 2));                  // BOOLERR #DIV/0!
  auto outcome = survey(biff8_stream({{"Prices", cells}, {"Again", ""}}, {"Harbour"}));
  auto* sheets = std::get_if<std::vector<SheetSummary>>(&outcome);
  ASSERT_TRUE(sheets);
  ASSERT_EQ(sheets->size(), 2u);
  const auto& s = (*sheets)[0];
  EXPECT_EQ(s.name, "Prices");
  // The extent comes from cells that count: the last is in row 4 and the widest in column 2, both
  // from zero, giving 5 x 3. The cell at (9, 9) with the missing string does not stretch it to 10
  // x 10.
  EXPECT_EQ(s.rows, 5u);
  EXPECT_EQ(s.columns, 3u);
  // NUMBER, RK, two from MULRK, LABEL, one good LABELSST and BOOLERR make 7.
  EXPECT_EQ(s.cells, 7u);
  EXPECT_EQ(s.declared_rows, 10u);
  EXPECT_EQ(s.declared_columns, 3u);
  // Each string costs its length plus 24: "abc" from the LABEL and "Harbour" through the string
  // table.
  EXPECT_EQ(s.text, (3u + 24u) + (7u + 24u));
  // The sheet's BOF and EOF count along with the eight records between them, including the
  // LABELSST that gave no cell.
  EXPECT_EQ(s.records, 10u);
  EXPECT_EQ((*sheets)[1].cells, 0u);
}

TEST(BiffSurvey, FormulaEstimateOfTwoIntegers) {
  // The formula 1 + 2 in postfix order: 0x1E pushes a two-byte integer, here 1 and then 2, and
  // 0x03 adds them. That is 3 + 3 + 1 = 7 bytes of tokens.
  const std::string tokens("\x1E\x01\x00\x1E\x02\x00\x03", 7);
  const std::string formula =
      biff_cell(0, 0) + f64_bytes(3) + le16(0) + le32(0) + le16(tokens.size()) + tokens;
  auto outcome = survey(biff8_stream({{"F", biff(0x0006, formula)}}));
  auto* sheets = std::get_if<std::vector<SheetSummary>>(&outcome);
  ASSERT_TRUE(sheets);
  EXPECT_EQ((*sheets)[0].formula_work, 6u);
  EXPECT_EQ((*sheets)[0].formula_alloc, 14u);  // 2 x 7
  // One FORMULA record is charged as two cells.
  EXPECT_EQ((*sheets)[0].cells, 2u);
}

TEST(BiffSurvey, RefusalsAndNothing) {
  // A case with no kind expects SurveyNothing, and its count is not looked at. With a kind set,
  // the count must match too, and an empty count means the refusal carries none.
  struct Case {
    std::string label, stream;
    std::optional<SurveyRefusalKind> kind;
    std::optional<std::uint64_t> count;
  };
  std::vector<BiffSheet> many;
  for (int i = 0; i < 1001; ++i) many.push_back({"S" + std::to_string(i), ""});
  std::vector<BiffSheet> thousand(many.begin(), many.begin() + 1000);
  // An XF record followed by CONTINUE records, which the survey joins as pieces of one record.
  // 16,385 are refused and 16,384 pass, as the last check of this test shows.
  std::string pieces = biff(0x00E0, "xxxx");
  for (int i = 0; i < 16385; ++i) pieces += biff(0x003C, "");
  std::string fewer = biff(0x00E0, "xxxx");
  for (int i = 0; i < 16384; ++i) fewer += biff(0x003C, "");
  std::vector<Case> cases{
      {"1001 sheets", biff8_stream(many), SurveyRefusalKind::SHEETS, 1001},
      {"16,385 pieces", biff8_stream({{"S", ""}}, {}, pieces), SurveyRefusalKind::PIECES, std::nullopt},
      {"password", biff8_stream({{"S", ""}}, {}, biff(0x002F, le16(1) + std::string(52, '\0'))), std::nullopt, std::nullopt},
      {"unknown code page", biff8_stream({{"S", ""}}, {}, biff(0x0042, le16(12345))), std::nullopt, std::nullopt},
      {"cut record", biff8_stream({{"S", ""}}).substr(0, 30), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto outcome = survey(c.stream);
    if (c.kind) {
      auto* refusal = std::get_if<SurveyRefusal>(&outcome);
      ASSERT_TRUE(refusal) << c.label;
      EXPECT_EQ(refusal->kind, *c.kind) << c.label;
      EXPECT_EQ(refusal->count, c.count) << c.label;
    } else {
      EXPECT_TRUE(std::holds_alternative<SurveyNothing>(outcome)) << c.label;
    }
  }
  // The largest inputs still accepted, one below each refused case: 1,000 sheets and 16,384
  // pieces.
  EXPECT_TRUE(std::holds_alternative<std::vector<SheetSummary>>(survey(biff8_stream(thousand))));
  EXPECT_TRUE(std::holds_alternative<std::vector<SheetSummary>>(survey(biff8_stream({{"S", ""}}, {}, fewer))));
}

TEST(BiffSurvey, SheetNamesInCodePages) {
  // BIFF5: names in code-page bytes; 1252 decodes, 932 widens and drops the NULs.
  for (auto [page, name, expected] : {std::tuple{1252, std::string("Caf\xE9"), std::string("Caf\xC3\xA9")},
                                      std::tuple{932, std::string("Prices"), std::string("Prices")}}) {
    std::string globals = biff_bof(0x0500, 0x0005) + biff(0x0042, le16(static_cast<std::uint64_t>(page)));
    // Past the four-byte record header, this is where BOUNDSHEET will hold the stream position of
    // its sheet. The sheet follows the globals directly, so the position is their full length,
    // known once the EOF is on; zero is written first and patched below.
    std::size_t at = globals.size() + 4;
    globals += biff(0x0085, le32(0) + '\0' + '\0' + static_cast<char>(name.size()) + name) + biff_eof();
    std::string position = le32(globals.size());
    std::memcpy(globals.data() + at, position.data(), 4);
    std::string stream = globals + biff_bof(0x0500, 0x0010) + biff_eof();
    auto outcome = survey(stream);
    auto* sheets = std::get_if<std::vector<SheetSummary>>(&outcome);
    ASSERT_TRUE(sheets) << page;
    EXPECT_EQ((*sheets)[0].name, expected) << page;
  }
}

TEST(XlsReader, CellsOfEveryKind) {
  TempFolder dir;
  // A cached result ending in FF FF is not a number. Its first byte, 0, says the result is a
  // string, and the text comes in the STRING record that follows, so the two records must stay
  // together.
  const std::string string_formula =
      biff(0x0006, biff_cell(2, 1) + std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8) + le16(0) + le32(0) + le16(0)) +
      biff(0x0207, biff8_text("from a formula"));
  // The low two bits of an RK value say how to read it: 2 marks an integer and 1 a division by
  // 100. So (7 << 2) | 2 is 7, and (1234 << 2) | 3 is 1234 / 100 = 12.34.
  const std::string cells =
      biff(0x0203, biff_cell(0, 0) + f64_bytes(0.1 + 0.2)) + biff(0x027E, biff_cell(0, 1) + le32((7u << 2) | 2u)) +
      biff(0x027E, biff_cell(0, 2) + le32((1234u << 2) | 3u)) +
      biff(0x00BD, le16(1) + le16(0) + le16(0) + le32((1u << 2) | 2u) + le16(0) + le32((2u << 2) | 2u) + le16(1)) +
      biff(0x0204, biff_cell(1, 2) + biff8_text("label")) + biff(0x00FD, biff_cell(2, 0) + le32(0)) +
      string_formula + biff(0x0205, biff_cell(2, 2) + std::string("\x01\x00", 2)) +
      biff(0x0205, biff_cell(3, 0) + std::string("\x07\x01", 2)) +
      biff(0x0006, biff_cell(3, 1) + f64_bytes(-0.0) + le16(0) + le32(0) + le16(0));
  auto path = dir.write("kinds.xls", make_compound({{"Workbook", biff8_stream({{"Kinds", cells}}, {"Harbour"})}}));
  auto book = read_spreadsheet(path);
  // Numbers print with the digits needed to read back the same double, and negative zero keeps its
  // sign. The last row has no third cell, yet keeps its tab so that columns line up. A blank line
  // closes the sheet.
  EXPECT_EQ(book.text,
            "0.30000000000000004\t7\t12.34\n"
            "1\t2\tlabel\n"
            "Harbour\tfrom a formula\ttrue\n"
            "#DIV/0!\t-0\t\n\n");
  ASSERT_EQ(book.tables.size(), 1u);
  EXPECT_EQ(book.tables[0].name, "Kinds");
  EXPECT_FALSE(book.note);

  // The FILEPASS record that leaves the survey with nothing to say gives a note from the reader.
  auto locked = dir.write("locked.xls", make_compound({{"Workbook", biff8_stream({{"S", ""}}, {},
                                                                                biff(0x002F, le16(1) + std::string(52, '\0')))}}));
  EXPECT_EQ(read_spreadsheet(locked).note, "this spreadsheet could not be read: Xls error: Workbook is password protected");
}

TEST(XlsReader, OldFormatAndTheSurveyLine) {
  TempFolder dir;
  std::string globals = biff_bof(0x0500, 0x0005) + biff(0x0042, le16(1252));
  // The same patching of the sheet position as in SheetNamesInCodePages.
  std::size_t at = globals.size() + 4;
  globals += biff(0x0085, le32(0) + '\0' + '\0' + "\x04" + "Caf\xE9") + biff_eof();
  std::string position = le32(globals.size());
  std::memcpy(globals.data() + at, position.data(), 4);
  // A BIFF5 LABEL holds a 16-bit length and then code-page bytes, so the 5 counts bytes. 0xEF is
  // one byte in code page 1252 and becomes the two bytes C3 AF in UTF-8.
  std::string stream = globals + biff_bof(0x0500, 0x0010) +
                       biff(0x0204, biff_cell(0, 0) + le16(5) + "na\xEFve") + biff_eof();
  auto path = dir.write("old.xls", make_compound({{"Book", stream}}));
  auto book = read_spreadsheet(path);
  EXPECT_EQ(book.text, "na\xC3\xAFve\n\n");
  ASSERT_EQ(book.tables.size(), 1u);
  EXPECT_EQ(book.tables[0].name, "Caf\xC3\xA9");

  auto file = open_ordinary_file(path);
  ASSERT_TRUE(file);
  // No DIMENSIONS record was written, so the declared extents stay 0 while the seen ones are 1 x
  // 1. The three records are BOF, LABEL and EOF.
  EXPECT_EQ(survey_outcome_json(read_biff_workbook(std::move(*file), std::filesystem::file_size(path), SurveyBudget{})),
            "{\"sheets\":[{\"name\":\"Caf\xC3\xA9\",\"rows\":1,\"columns\":1,\"grid_cells\":1,\"cells\":1,"
            "\"declared_rows\":0,\"declared_columns\":0,\"text\":34,\"formula_alloc\":0,\"formula_work\":0,"
            "\"records\":3}]}");
  EXPECT_EQ(survey_outcome_json(SurveyNothing{}), "{\"outcome\":\"nothing\"}");
  EXPECT_EQ(survey_outcome_json(SurveyRefusal{SurveyRefusalKind::SHEETS, 1001}), "{\"refusal\":\"sheets\",\"count\":1001}");
  EXPECT_EQ(survey_outcome_json(SurveyRefusal{SurveyRefusalKind::LOOPS, std::nullopt}), "{\"refusal\":\"loops\",\"count\":null}");
}

TEST(XlsPrescan, DeclaredAndSeenExtents) {
  TempFolder dir;
  // The sheet has no cells at all, so the refusal rests on the DIMENSIONS record alone.
  auto declared = dir.write("declared.xls", make_compound({{"Workbook", biff8_stream({{"Tall",
      biff(0x0200, le32(0) + le32(70000) + le16(0) + le16(3) + le16(0))}})}}));
  EXPECT_EQ(xls_prescan(declared), grid_refusal("Tall", 70000, 3));
  // Two cells in opposite corners span a grid of 1,000 x 200 = 200,000, and the second sheet adds
  // one more. The workbook passes.
  auto seen = dir.write("seen.xls", make_compound({{"Workbook", biff8_stream({{"First",
      biff(0x0203, biff_cell(0, 0) + f64_bytes(1)) + biff(0x0203, biff_cell(999, 199) + f64_bytes(2))}, {"Second",
      biff(0x0203, biff_cell(0, 0) + f64_bytes(3))}})}}));
  EXPECT_EQ(xls_prescan(seen), std::nullopt);
  // The corners now span 20,000 x 100 = 2,000,000. First is let through, but it leaves no room for
  // the single cell of Second, so the refusal names Second.
  auto spent = dir.write("spent.xls", make_compound({{"Workbook", biff8_stream({{"First",
      biff(0x0203, biff_cell(0, 0) + f64_bytes(1)) + biff(0x0203, biff_cell(19999, 99) + f64_bytes(2))}, {"Second",
      biff(0x0203, biff_cell(0, 0) + f64_bytes(3))}})}}));
  EXPECT_EQ(xls_prescan(spent), workbook_cells_refusal("Second"));
  auto big = dir.path() / "big.xls";
  {
    std::ofstream out(big, std::ios::binary);
    out << "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  }
  // One byte more than 128 MiB (134,217,728). The stream above is closed by its block first, so
  // the signature is on disk before the file grows. Everything after it is zeros, so the size has
  // to be checked before the header is parsed.
  std::filesystem::resize_file(big, 134217729);  // sparse
  EXPECT_EQ(xls_prescan(big),
            "this spreadsheet is 128 MB, which is more than this will read as an old-style Excel workbook, so "
            "it has been left alone. Saving it again as .xlsx usually brings it within reach.");
}

TEST(FunctionArguments, TheGivenRowsHold) {
  // The index is the function number, so an entry added or lost in the table shifts all those
  // after it. The samples from 481 to 484 would show such a shift.
  const std::pair<std::size_t, int> rows[] = {{0, 255}, {1, 3},   {2, 1},    {3, 1},   {4, 255},  {10, 0}, {11, 254},
                                      {13, 2},  {14, 3},  {481, 128}, {482, 129}, {483, 3}, {484, 129}};
  for (auto [function, count] : rows) EXPECT_EQ(FUNCTION_ARGUMENT_COUNTS[function], count) << function;
}

}  // namespace
}  // namespace kestrabel::ingest
