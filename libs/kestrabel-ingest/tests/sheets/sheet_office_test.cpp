// Workbooks made by another program: LibreOffice, run headless once per test
// binary, converts a small CSV into xlsx, ods and xls, and each must read
// back as the CSV's rows.

#include <cstdlib>

#include "kestrabel/ingest/document_text.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

const std::string kCsv =
    "Place,Price,Opened,Breakfast\n"
    "Harbour hotel with a view of the old port,12.5,2024-01-15,TRUE\n"
    "Mountain lodge near the lake and the forest trails,99.95,2023-06-01,FALSE\n";

// The conversion runs once, before the first test, and its results are shared through the static
// members. Tests only read the files.
class OfficeWorkbooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto office = testing::office_on_path();
    // Leaves `dir_` null, which `SetUp` turns into a failure with instructions, so a machine
    // without LibreOffice does not pass unnoticed.
    if (!office) return;
    dir_ = new TempFolder();
    auto csv = dir_->write("book.csv", kCsv);
    // Token 8 of the CSV filter options reads TRUE and FALSE as booleans.
    std::string command = "'" + office->string() + "' -env:UserInstallation=file://" +
                          (dir_->path() / "profile").string() +
                          " --headless --infilter='CSV:44,34,76,1,,1033,false,true,true'";
    for (const char* format : {"xlsx", "ods", "xls"}) {
      std::string one = command + " --convert-to " + format + " --outdir '" + dir_->path().string() + "' '" +
                        csv.string() + "' >/dev/null 2>&1";
      // The command stands before `converted_` in the condition, so the remaining formats are
      // still converted after one has failed.
      converted_ = std::system(one.c_str()) == 0 && converted_;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(dir_) << "LibreOffice (soffice) is not on PATH; scripts/setup.sh installs it "
                         "(libreoffice-calc-nogui)";
    ASSERT_TRUE(converted_);
  }
  static inline TempFolder* dir_ = nullptr;
  static inline bool converted_ = true;
};

TEST_F(OfficeWorkbooks, EachFormatReadsAsTheRows) {
  for (const std::string format : {"xlsx", "ods", "xls"}) {
    // The xlsx and xls files store a date as a count of days, and that number is what comes back:
    // 45306 is 2024-01-15. An ods file carries the date as text.
    const std::string date = format == "ods" ? "2024-01-15" : "45306";
    const std::string earlier = format == "ods" ? "2023-06-01" : "45078";
    auto book = read_document(dir_->path() / ("book." + format));
    EXPECT_EQ(book.text,
              "Place\tPrice\tOpened\tBreakfast\n"
              "Harbour hotel with a view of the old port\t12.5\t" + date + "\ttrue\n"
              "Mountain lodge near the lake and the forest trails\t99.95\t" + earlier + "\tfalse\n\n")
        << format;
    ASSERT_EQ(book.tables.size(), 1u) << format;
    // The sheet takes its name from the CSV file, book.csv.
    EXPECT_EQ(book.tables[0].name, "book") << format;
    EXPECT_EQ(book.tables[0].rows.size(), 3u) << format;
    EXPECT_FALSE(book.note) << format << ": " << book.note.value_or("");
  }
}

}  // namespace
}  // namespace kestrabel::ingest
