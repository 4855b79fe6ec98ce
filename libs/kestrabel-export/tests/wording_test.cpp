/*
 * Pins the small text rules the reports are built from: how values, labels, white space, citations
 * and paths are written. Most tests are tables of input and exact output, and the helpers are
 * called directly without composing a report. Several rows hold inputs at the edge, such as
 * not-a-number, the lowest 64-bit amount, invalid UTF-8 and bare drive roots.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kestrabel/export/citation.hpp"
#include "kestrabel/export/path_parts.hpp"
#include "kestrabel/export/wording.hpp"
#include "kestrabel/foundation/json_write.hpp"

namespace kestrabel::exporting {
namespace {

using records::AttrValue;

// Numbers are written in full without an exponent, and negative zero loses its sign. Durations are
// in seconds and shown as minutes and seconds with no hours, so 3725 is 62 * 60 + 5 and reads
// "62:05".
TEST(ReportValueText, EveryKind) {
  struct Case {
    AttrValue value;
    std::string text;
  };
  // Amounts are hundredths whatever the currency. Yen is shown in whole units, so 12350 is 123.50
  // and reads 124, with either sign. The code must match exactly: "jpy" is treated as unknown and
  // written out before an amount with two decimals. Other amounts drop the decimals when they are
  // zero. The lowest 64-bit amount is included because its magnitude does not fit the signed type.
  const Case cases[] = {
      {{AttrValue::Currency{12350, "JPY"}}, "\u00a5124"},
      {{AttrValue::Currency{-12350, "JPY"}}, "-\u00a5124"},
      {{AttrValue::Currency{12350, "jpy"}}, "jpy 123.50"},
      {{AttrValue::Currency{0, "USD"}}, "$0"},
      {{AttrValue::Currency{5, "USD"}}, "$0.05"},
      {{AttrValue::Currency{-5, "USD"}}, "-$0.05"},
      {{AttrValue::Currency{-150, "XYZ"}}, "-XYZ 1.50"},
      {{AttrValue::Currency{123456, "GBP"}}, "\u00a31,234.56"},
      {{AttrValue::Currency{123456705, "EUR"}}, "\u20ac1,234,567.05"},
      {{AttrValue::Currency{120000, "CHF"}}, "CHF 1,200"},
      {{AttrValue::Currency{std::numeric_limits<std::int64_t>::min(), "JPY"}}, "-\u00a592,233,720,368,547,758"},
      {{AttrValue::Number{1e20}}, "100000000000000000000"},
      {{AttrValue::Number{1234567.0}}, "1234567"},
      {{AttrValue::Number{-0.0}}, "0"},
      {{AttrValue::Number{0.1}}, "0.1"},
      {{AttrValue::Number{2.5}}, "2.5"},
      {{AttrValue::Number{-12}}, "-12"},
      {{AttrValue::Number{std::nan("")}}, "NaN"},
      {{AttrValue::Number{-INFINITY}}, "-inf"},
      {{AttrValue::Duration{3725}}, "62:05"},
      {{AttrValue::Duration{-45}}, "-0:45"},
      {{AttrValue::Duration{59}}, "0:59"},
      {{AttrValue::Duration{-3600}}, "-60:00"},
      {{AttrValue::Boolean{true}}, "Yes"},
      {{AttrValue::Rating{4, 5}}, "4/5"},
      {{AttrValue::Url{"https://x"}}, "https://x"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_value_text(c.value), c.text) << c.text;
}

records::AttributeValue cited(std::string before, std::string quote, std::string after) {
  records::AttributeValue v;
  // The value 5 differs from every quote used below, so the result shows which of the two was
  // taken.
  v.value = AttrValue{AttrValue::Number{5}};
  v.source = records::ValueSource::Extracted;
  records::Provenance p;
  p.document = "notes.txt";
  p.span = {std::move(before), std::move(quote), std::move(after)};
  v.provenance = p;
  return v;
}

TEST(ReportCellValue, QuoteAroundTextOrOverride) {
  EXPECT_EQ(report_cell_value(cited("", "  42 kg ", "")), "42 kg");
  // A blank quote falls back to the text around it, and only when that is empty too does the
  // stored value appear. An override, as in the last case, wins over the quote.
  EXPECT_EQ(report_cell_value(cited("Total: ", " ", "")), "Total:");
  EXPECT_EQ(report_cell_value(cited("", "", "")), "5");
  auto overridden = cited("", "42", "");
  overridden.user_override = AttrValue{AttrValue::Text{"forty"}};
  EXPECT_EQ(report_cell_value(overridden), "forty");
}

TEST(FactLabelAndMatchKey, Table) {
  EXPECT_EQ(fact_label("battery_life"), "Battery life");
  EXPECT_EQ(fact_label("price-per-month"), "Price per month");
  EXPECT_EQ(fact_label(""), "");
  // The capital form of this letter is two letters, so making the first letter upper case can
  // lengthen the text.
  EXPECT_EQ(fact_label("\u00dfe"), "SSe");
  // Case, spaces and punctuation are dropped, so different spellings of one product name give the
  // same key.
  EXPECT_EQ(match_key("Sony WH-1000XM5"), "sonywh1000xm5");
  EXPECT_EQ(collapse_whitespace("  a \n\t b\u00a0 "), "a b");
  // Squeezing keeps one space at the ends where collapsing removes it.
  EXPECT_EQ(squeeze_whitespace(" one\n\ntwo"), " one two");
}

// ASCII text and text with other characters are read alike: the same white
// space, the separators below U+0020 that are not white space kept.
TEST(Whitespace, AsciiAndUnicodeTextAlike) {
  struct Case {
    const char* text;
    const char* collapsed;
    const char* squeezed;
  };
  // The no-break space, em space and line separator count as white space. The control characters
  // 1C and 1F do not and stay. A byte that is not valid UTF-8 becomes the replacement character.
  const Case cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r ", "", " "},
      {"\ta\v\fb\r\n", "a b", " a b "},
      {"a\x1c\x1f b", "a\x1c\x1f b", "a\x1c\x1f b"},
      {"\u00e9 \u2003\u00a0x ", "\u00e9 x", "\u00e9 x "},
      {"\u2028a\tb", "a b", " a b"},
      {"\xff a", "\ufffd a", "\ufffd a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collapse_whitespace(c.text), c.collapsed) << c.text;
    EXPECT_EQ(squeeze_whitespace(c.text), c.squeezed) << c.text;
  }
}

TEST(CitationSourceText, ThePartsExampleAndSheets) {
  records::Provenance p;
  p.document = "/scans/scan.png";
  p.page = 2;
  // The region is held as fractions of the page and shown as percentages with one decimal, so
  // 0.205 reads 20.5%.
  p.rect = records::FocalRegion{0.1f, 0.205f, 0.3f, 0.042f};
  p.confidence = 0.87f;
  EXPECT_EQ(citation_source_text(p, std::nullopt),
            "scan.png \u00b7 page 2 \u00b7 OCR region x=10.0%, y=20.5%, width=30.0%, height=4.2% \u00b7 read off the "
            "page, 87% sure");
  records::Provenance sheet;
  sheet.document = "C:\\Books\\prices.xlsx";
  // A sheet named like its file adds nothing and is left out; "Q3" is shown.
  sheet.sheet = "prices";
  EXPECT_EQ(citation_source_text(sheet, std::nullopt), "prices.xlsx");
  sheet.sheet = "Q3";
  EXPECT_EQ(citation_source_text(sheet, std::nullopt), "prices.xlsx \u00b7 sheet Q3");
  records::Provenance odd;
  // A coordinate that is not a number reads as zero and a confidence above one is capped at 100%.
  // With no document name, the text starts at the region.
  odd.rect = records::FocalRegion{std::nanf(""), 0, 0, 0};
  odd.confidence = 1.7f;
  EXPECT_EQ(citation_source_text(odd, std::nullopt),
            "OCR region x=0.0%, y=0.0%, width=0.0%, height=0.0% \u00b7 read off the page, 100% sure");
}

TEST(CitationLocationJson, KeysInOrderAndWidenedFloats) {
  records::Provenance p;
  p.document = "C:\\Reports\\Q1\\summary.pdf";
  p.page = 3;
  p.rect = records::FocalRegion{0.25f, 0.5f, 0.5f, 0.125f};
  // 0.1 has no exact float form, and widening it to double brings out the digits
  // 0.10000000149011612. Keys come in alphabetical order, an unset sheet is still written as null,
  // and both document and source lose their folders.
  p.confidence = 0.1f;
  json::Writer w;
  w.value(citation_location_json(p, std::string("https://x.org/a/b.html")));
  EXPECT_EQ(w.take(),
            R"({"confidence":0.10000000149011612,"document":"summary.pdf","page":3,"rect":{"coordinate_space":"normalized_page","height":0.125,"width":0.5,"x":0.25,"y":0.5},"sheet":null,"source_ref":"b.html"})");
}

TEST(PathSplitter, WindowsAndPosixPaths) {
  struct Case {
    const char* path;
    const char* file;      // file_name_of
    const char* document;  // document_name_of
  };
  // file_name_of takes what follows the last separator, even if that is nothing. document_name_of
  // looks further back past an empty or "." ending, so "/data/reports/" gives "reports", and
  // returns the whole path when no usable name is left, as for a drive or a share root.
  const Case cases[] = {
      {"C:\\Reports\\Q1\\summary.pdf", "summary.pdf", "summary.pdf"},
      {"/data/reports/", "", "reports"},
      {"a/..", "..", "a/.."},
      {"C:\\", "", "C:\\"},
      {"C:", "C:", "C:"},
      {"\\\\server\\share", "share", "\\\\server\\share"},
      {"\\\\server\\share\\x.pdf", "x.pdf", "x.pdf"},
      {"a/b/.", ".", "b"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_of(c.path), c.file) << c.path;
    EXPECT_EQ(document_name_of(c.path), c.document) << c.path;
  }
  // Drive letters, "." and ".." are skipped, and ".." does not remove the folder before it:
  // "Sources" stays.
  EXPECT_EQ(path_names("Sources/..\\..\\x"), (std::vector<std::string>{"Sources", "x"}));
  EXPECT_EQ(path_names("C:\\Shots\\.\\Sony"), (std::vector<std::string>{"Shots", "Sony"}));
}

TEST(MemberFilePath, FromTheFolderNamedLikeTheCandidate) {
  // Folder and title are compared without case, spaces or punctuation, and the path is kept from
  // the matching folder on. Without such a folder only the file name remains, and "/" has none, so
  // it comes back unchanged.
  EXPECT_EQ(member_file_path("Sony WH1000XM5", "C:\\Shots\\Sony WH-1000XM5\\front\\1.jpg"),
            "Sony WH-1000XM5/front/1.jpg");
  EXPECT_EQ(member_file_path("Desk", "/home/a/photos/x.jpg"), "x.jpg");
  EXPECT_EQ(member_file_path("Desk", "/home/desk.jpg"), "desk.jpg");
  EXPECT_EQ(member_file_path("Desk", "/"), "/");
}

TEST(PassageParts, RecordFilesKeepOneLine) {
  records::Provenance p;
  // In a record file each line is a record of its own, so the context is cut at the line breaks
  // nearest to the quote: "three " before and " four" after. The extension is recognised in
  // capitals too, and a plain text file keeps its full context.
  p.document = "list.CSV";
  p.span = {"one\ntwo\nthree ", "q", " four\nfive"};
  auto parts = passage_parts(p);
  EXPECT_EQ(parts.before, "three ");
  EXPECT_EQ(parts.after, " four");
  p.document = "notes.txt";
  EXPECT_EQ(passage_parts(p).before, "one\ntwo\nthree ");
}

}  // namespace
}  // namespace kestrabel::exporting
