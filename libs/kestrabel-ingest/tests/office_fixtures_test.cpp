// Documents made by another program: LibreOffice, run headless at test time,
// converts a small source into DOCX, RTF and HTML, and each must read back
// as the source's text.

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "kestrabel/ingest/document_text.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;
using testing::office_on_path;

// Converts `source` into `format` inside `dir`; the paths are our own.
std::filesystem::path convert(const std::filesystem::path& office, const TempFolder& dir,
                              const std::filesystem::path& source, const std::string& format,
                              const std::string& infilter = "") {
  auto out = dir.path() / ("out-" + format);
  std::string command = std::string("'") + office.string() + "' -env:UserInstallation=file://" +
                        (dir.path() / "profile").string() + " --headless " +
                        (infilter.empty() ? "" : "--infilter='" + infilter + "' ") +
                        "--convert-to " + format + " --outdir '" + out.string() + "' '" +
                        source.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out / (source.stem().string() + "." + format);
}

class OfficeFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = office_on_path();
    ASSERT_TRUE(found) << "LibreOffice (soffice) is not on PATH; scripts/setup.sh installs it "
                          "(libreoffice-writer-nogui)";
    office = *found;
  }
  std::filesystem::path office;
  TempFolder dir;
};

TEST_F(OfficeFixtures, PlainTextReadsBackFromEveryFormat) {
  const std::string source =
      "Quarterly report\n\n"
      "The harbour hotel offers forty rooms with a view of the old port.\n\n"
      "Prices start at 12 euros per night, breakfast included \xE2\x80\x93 caf\xC3\xA9 au lait.\n";
  auto txt = dir.write("source.txt", source);
  for (const std::string format : {"docx", "rtf", "html"}) {
    auto made = convert(office, dir, txt, format);
    auto doc = read_document(made);
    EXPECT_EQ(doc.text, source) << format;
    EXPECT_FALSE(doc.note) << format << ": " << doc.note.value_or("");
  }
}

TEST_F(OfficeFixtures, HeadingsKeepTheirLevels) {
  auto html = dir.write("head.html",
                        "<html><body><h1>Harbour</h1><p>Forty rooms facing the port.</p>"
                        "<h2>Prices</h2><p>From 12 euros a night.</p></body></html>");
  EXPECT_EQ(read_document(html).text,
            "# Harbour\n\nForty rooms facing the port.\n\n## Prices\n\nFrom 12 euros a night.\n");
  // Word and RTF name the styles "heading 1" and "heading 2": one level down.
  for (const std::string format : {"docx", "rtf"}) {
    auto made = convert(office, dir, html, format, "HTML (StarWriter)");
    EXPECT_EQ(read_document(made).text,
              "## Harbour\n\nForty rooms facing the port.\n\n### Prices\n\nFrom 12 euros a night.\n")
        << format;
  }
}

}  // namespace
}  // namespace kestrabel::ingest
