// Every hostile workbook through kestrabel-ingest-cli read under GNU time:
// each ends in its sentence with peak resident memory under 256 MiB.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sheet_fixtures.hpp"

namespace kestrabel::ingest {
namespace {

using namespace testing;

constexpr std::uint64_t kPeakCapKiB = 256 * 1024;

// The JSON form of a sentence: the sentences hold no quote, backslash or
// control character, so only the quotes around them are added.
std::string json_note(const std::string& sentence) { return "\"note\":\"" + sentence; }

TEST(SheetMemory, HostileWorkbooksStayUnderTheCap) {
  ASSERT_EQ(::access("/usr/bin/time", X_OK), 0) << "GNU time is missing; scripts/setup.sh installs it (time)";
  TempFolder dir;
  std::vector<HostileWorkbook> books = hostile_workbooks();
  // The largest workbook that passes: 1,000,000 rows of two cells.
  auto passing = dir.path() / "rows.ods";
  write_stored_zip(passing, ods_parts(ods_content(ods_table(
                                "Grid", "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell "
                                        "office:value-type=\"float\" office:value=\"1\" "
                                        "table:number-columns-repeated=\"2\"/></table:table-row>"))));
  books.push_back({"1,000,000 rows", passing, "", false});
  for (const auto& book : books) {
    auto out = dir.path() / "out.json";
    auto timing = dir.path() / "time.txt";
    std::string command = "/usr/bin/time -v -o '" + timing.string() + "' '" KESTRABEL_INGEST_CLI "' read '" +
                          book.path.string() + "' > '" + out.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << book.label;
    std::string json = read_file(out);
    if (book.note.empty()) {
      EXPECT_NE(json.find("\"note\":null"), std::string::npos) << book.label;
      EXPECT_EQ(json.find("1\\t1\\n"), json.find("\"text\":\"") + 8) << book.label;
    } else if (book.prefix) {
      EXPECT_NE(json.find(json_note(book.note)), std::string::npos) << book.label << ": " << json.substr(0, 300);
    } else {
      EXPECT_NE(json.find(json_note(book.note) + "\"}"), std::string::npos) << book.label << ": " << json.substr(0, 300);
    }
    std::istringstream lines(read_file(timing));
    std::uint64_t peak = 0;
    for (std::string line; std::getline(lines, line);) {
      if (auto at = line.find("Maximum resident set size (kbytes): "); at != std::string::npos) {
        peak = std::stoull(line.substr(at + 36));
      }
    }
    EXPECT_GT(peak, 0u) << book.label;
    EXPECT_LT(peak, kPeakCapKiB) << book.label;
    if (const char* report = std::getenv("KESTRABEL_SHEET_PEAKS"); report != nullptr && *report != '\0') {
      std::ofstream(report, std::ios::app) << book.label << "\t" << peak << "\n";
    }
  }
}

}  // namespace
}  // namespace kestrabel::ingest
