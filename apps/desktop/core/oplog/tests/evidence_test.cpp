/*
 * Checks how the stored origins of values and text passages become the evidence record for a pair
 * of candidates, and how single citations are worded. The first test stores facts and readings
 * through commands, then compares the whole JSON text, so member order and number format count as
 * well. The second calls the citation helpers directly with paths and numbers at the edge of what
 * they accept. The small builders at the top paste raw JSON fragments together, so callers supply
 * their own quotes and commas.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/export/citation.hpp"
#include "kestrabel/oplog/evidence.hpp"
#include "oplog_fixture.hpp"

namespace kestrabel::oplog {
namespace {

using testing::WorkspaceTest;
using exporting::citation_location_json;
using exporting::citation_source_text;
using exporting::document_name_of;
using exporting::file_name_of;

// The rest fragment lands between two members, so when it is not empty it must end with its own
// comma, as in "page":2, for the report.
std::string provenance(const std::string& document, const std::string& rest = "") {
  return R"({"document":")" + document + R"(",)" + rest + R"("before":"","quote":"q","after":""})";
}
// The last three arguments are inserted as raw JSON. A string therefore needs its quotes inside
// the argument, while the default null stands bare.
std::string value(const std::string& provenance_json, const std::string& source_ref = "null",
                  const std::string& user_override = "null") {
  return R"({"value":{"type":"text","value":"v"},"source":"EXTRACTED","source_ref":)" + source_ref +
         R"(,"provenance":)" + provenance_json + R"(,"confidence":null,"review_state":"CONFIRMED","user_override":)" +
         user_override + "}";
}
// start and end are line numbers and may be equal: 12 and 12 is later cited as report.pdf:12,
// while 12 and 14 becomes z.pdf:12-14.
std::string block(const std::string& id, const std::string& document, int position, int start, int end,
                  const std::string& provenance_json) {
  return R"({"id":")" + id + R"(","document":")" + document + R"(","position":)" + std::to_string(position) +
         R"(,"line_start":)" + std::to_string(start) + R"(,"line_end":)" + std::to_string(end) +
         R"(,"text":"t","provenance":)" + provenance_json + "}";
}

class EvidenceTest : public WorkspaceTest {};

TEST_F(EvidenceTest, RecordOfBothSidesWithSortedMembers) {
  add("l", "Left desk");
  add("r", "Right desk");
  // The fractions are exactly representable in binary, so the expected text can state them without
  // rounding noise.
  const std::string ocr = provenance(
      "scan.png",
      R"("sheet":null,"page":3,"rect":{"x":0.25,"y":0.5,"width":0.5,"height":0.125},"picture":"p.png","confidence":0.875,)");
  // The four facts set with this differ in what makes them evidence. colour and weight have a
  // provenance and are listed; price has one too but also a user override, and size has only a
  // source_ref, so both are left out.
  auto set = [&](const std::string& key, const std::string& v) {
    must(R"({"op":"set_attribute","candidate":"l","key":")" + key + R"(","value":)" + v + "}");
  };
  set("colour", value(provenance("C:\\\\Reports\\\\q1.xlsx", R"("sheet":"q1",)")));
  set("price", value(provenance("a.pdf"), "null", R"({"type":"text","value":"corrected"})"));
  set("size", value("null", "\"a.pdf\""));
  set("weight", value(ocr, "\"https://example.org/a/b.html\""));
  const std::string report = provenance("report.pdf", R"("page":2,)");
  // k0 and k2 have no provenance and produce no entry, yet they still count: k1 is cited as
  // source_text[1].
  must(R"({"op":"record_reading","document":"report.pdf","blocks":[)" + block("k0", "report.pdf", 0, 1, 1, "null") +
       "," + block("k1", "report.pdf", 1, 12, 12, report) + "," + block("k2", "report.pdf", 2, 13, 13, "null") +
       R"(],"placements":[{"block":"k0","held_by":[{"candidate":"l","placed_by":"READER"}]},)"
       R"({"block":"k1","held_by":[{"candidate":"l","placed_by":"READER"}]},)"
       R"({"block":"k2","held_by":[{"candidate":"l","placed_by":"READER"}]}]})");
  // The index runs on across documents. k3 has position 0 in z.pdf but comes after three earlier
  // passages, so its field is source_text[3]. Being placed by USER instead of READER does not keep
  // it out.
  must(R"({"op":"record_reading","document":"z.pdf","blocks":[)" + block("k3", "z.pdf", 0, 12, 14, provenance("z.pdf")) +
       R"(],"placements":[{"block":"k3","held_by":[{"candidate":"l","placed_by":"USER"}]}]})");

  auto record = history_evidence(db, "l", "r");
  ASSERT_TRUE(record.ok()) << record.error().display();
  json::Writer w;
  w.value(*record);
  // Paths are cut to their last part, so the web address in weight's source_ref becomes b.html,
  // which leads the locator in place of scan.png. The confidence 0.875 stays exact in the evidence
  // and reads 88% in the locator. The right side has no evidence but still appears, with an empty
  // list.
  EXPECT_EQ(w.take(),
            R"({"candidates":[{"candidate_id":"l","candidate_title":"Left desk","evidence":[)"
            R"({"evidence":{"confidence":null,"document":"q1.xlsx","page":null,"rect":null,"sheet":"q1","source_ref":null},"field":"colour","locator":"q1.xlsx"},)"
            R"({"evidence":{"confidence":0.875,"document":"scan.png","page":3,"rect":{"coordinate_space":"normalized_page","height":0.125,"width":0.5,"x":0.25,"y":0.5},"sheet":null,"source_ref":"b.html"},"field":"weight",)"
            R"("locator":"b.html · page 3 · OCR region x=25.0%, y=50.0%, width=50.0%, height=12.5% · read off the page, 88% sure"},)"
            R"({"evidence":{"confidence":null,"document":"report.pdf","page":2,"rect":null,"sheet":null,"source_ref":"report.pdf:12"},"field":"source_text[1]","locator":"report.pdf:12 · page 2"},)"
            R"({"evidence":{"confidence":null,"document":"z.pdf","page":null,"rect":null,"sheet":null,"source_ref":"z.pdf:12-14"},"field":"source_text[3]","locator":"z.pdf:12-14"}],"side":"left"},)"
            R"({"candidate_id":"r","candidate_title":"Right desk","evidence":[],"side":"right"}],)"
            R"("schema":"kestrabel.history-evidence.v1"})");

  // An unknown candidate fails the whole call instead of giving an empty side, and the message
  // carries its id.
  auto missing = history_evidence(db, "l", "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "candidate gone not found");
}

TEST(CitationTest, NamesAndPieces) {
  struct Name {
    std::string path;
    std::string file;
    std::string document;
  };
  const Name names[] = {
      {"C:\\Reports\\Q1\\summary.pdf", "summary.pdf", "summary.pdf"},
      {"summary.pdf", "summary.pdf", "summary.pdf"},
      {"/data/reports/", "", "reports"},
      {"https://x.org/a/b.html", "b.html", "b.html"},
      {"a/..", "..", "a/.."},
      {"C:\\", "", "C:\\"},
      {"", "", ""},
  };
  for (const auto& n : names) {
    EXPECT_EQ(file_name_of(n.path), n.file) << n.path;
    EXPECT_EQ(document_name_of(n.path), n.document) << n.path;
  }

  // The same object is changed step by step from here on, so the order of the blocks matters; the
  // document, once emptied, stays empty to the end.
  records::Provenance p;
  p.document = "book.xlsx";
  p.sheet = "Prices";
  EXPECT_EQ(citation_source_text(p, std::nullopt), "book.xlsx \u00b7 sheet Prices");
  // An empty sheet adds nothing beside book.xlsx, but with the document empty too it is printed as
  // a bare label.
  p.sheet = "";
  EXPECT_EQ(citation_source_text(p, std::nullopt), "book.xlsx");
  p.document = "";
  EXPECT_EQ(citation_source_text(p, std::nullopt), "sheet ");
  p.sheet.reset();
  // The wording clamps each share to 0 to 100%: 1.5 becomes 100.0%, while -1 and NaN become 0.0%.
  // The infinite confidence is dropped. The JSON below keeps 1.5 and -1.0 as they are and writes
  // null only for the values that are not finite.
  p.rect = records::FocalRegion{0.125f, 1.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
  p.confidence = std::numeric_limits<float>::infinity();
  EXPECT_EQ(citation_source_text(p, std::nullopt), "OCR region x=12.5%, y=100.0%, width=0.0%, height=0.0%");
  json::Writer w;
  w.value(citation_location_json(p, std::nullopt));
  EXPECT_EQ(w.take(),
            R"({"confidence":null,"document":"","page":null,"rect":{"coordinate_space":"normalized_page","height":null,"width":-1.0,"x":0.125,"y":1.5},"sheet":null,"source_ref":null})");
  p.rect.reset();
  p.confidence = 0.1f;
  // The writer is reused: take() has emptied it, so only this second object comes out. The float
  // 0.1 widens to a double, which gives the long decimal, and a reference ending in a slash yields
  // an empty name, not null.
  w.value(citation_location_json(p, std::string("x/")));
  EXPECT_EQ(w.take(),
            R"({"confidence":0.10000000149011612,"document":"","page":null,"rect":null,"sheet":null,"source_ref":""})");
}

}  // namespace
}  // namespace kestrabel::oplog
