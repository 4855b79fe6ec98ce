/*
 * Checks the reading of provenance records and their parts in two ways. Tables of inputs go
 * through the probe and are matched against its full answer. A separate list of stored texts is
 * read twice, by read_provenance_text and by the general json::read_body, and the two must agree
 * on success, on value, on error message and on the text written back. That test also counts the
 * texts which is_written_provenance_text accepts as they stand, so a change in what it accepts
 * shows up as a wrong count.
 */
#include "probe_cases.hpp"

#include "kestrabel/records/provenance.hpp"

namespace kestrabel::records::testing {
namespace {

// The answer for a record given just a document and a quote: the other members become null, except
// before and after, which become empty strings. Two rows share it to show that member order and an
// unknown member make no difference.
constexpr std::string_view kBare =
    R"({"ok":{"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""}})";

// The array form is refused here, unlike for the other records. The quote and its surrounding text
// sit beside the document in the JSON, although the C++ type keeps them in a nested span.
// Confidence is a 32-bit float: 1e39 is above its largest value, about 3.4e38, and comes back as
// null rather than as an error. A page must be a whole number from zero up, and -1 and 2.5 fail
// with different messages. When both required members are missing, the document is the one
// reported.
constexpr Case kProvenance[] = {
    {"Provenance", S, R"({"document":"d","quote":"q"})", kBare},
    {"Provenance", S, R"({"quote":"q","ignored":{"a":[1]},"document":"d"})", kBare},
    {"Provenance", S,
     R"({"before":"b","quote":"q","after":"a","page":2,"sheet":"S1","rect":{"x":0.1,"y":0.2,"width":0.5,"height":1},"picture":"p.png","confidence":0.93,"document":"d"})",
     R"({"ok":{"document":"d","sheet":"S1","page":2,"rect":{"x":0.1,"y":0.2,"width":0.5,"height":1.0},"picture":"p.png","confidence":0.93,"before":"b","quote":"q","after":"a"}})"},
    {"Provenance", S, R"({"document":"d","quote":"q","page":null,"confidence":1e39})",
     R"({"ok":{"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""}})"},
    {"Provenance", O, R"({"document":"d"})", R"({"err":"missing field `quote`"})"},
    {"Provenance", O, R"({})", R"({"err":"missing field `document`"})"},
    {"Provenance", O, R"({"document":"d","quote":"a","quote":"b"})", R"({"err":"duplicate field `quote`"})"},
    {"Provenance", O, R"({"document":"d","document":"e","quote":"a"})", R"({"err":"duplicate field `document`"})"},
    {"Provenance", O, R"(["d",null,null,null,null,null,"","q",""])",
     R"({"err":"invalid type: sequence, expected struct Provenance"})"},
    {"Provenance", O, R"({"document":"d","quote":"q","page":-1})",
     R"({"err":"invalid value: integer `-1`, expected usize"})"},
    {"Provenance", O, R"({"document":"d","quote":"q","page":2.5})",
     R"({"err":"invalid type: floating point `2.5`, expected usize"})"},
    {"Provenance", O, R"({"document":"d","quote":"q","confidence":"x"})",
     R"({"err":"invalid type: string \"x\", expected f32"})"},
    {"Provenance", O, R"({"document":"d","quote":3})", R"({"err":"invalid type: integer `3`, expected a string"})"},
    {"Provenance", O, R"({"document":"d","quote":"q","sheet":1})",
     R"({"err":"invalid type: integer `1`, expected a string"})"},
    {"AttributeValue", O, R"({"value":{"type":"text","value":"x"},"source":"USER","review_state":"CONFIRMED","provenance":null})",
     R"({"ok":{"value":{"type":"text","value":"x"},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null}})"},
};

// Both parts also take the array form. A region needs all four numbers, and whole numbers come
// back as floats, so 1 is written as 1.0. In a span only the quote is required; as it is the
// second element, after before, the one-element array ["b"] is too short.
constexpr Case kRegionAndSpan[] = {
    {"FocalRegion", S, R"([0,0.25,1,1])", R"({"ok":{"x":0.0,"y":0.25,"width":1.0,"height":1.0}})"},
    {"FocalRegion", O, R"([0,0.25,1])", R"({"err":"invalid length 3, expected struct FocalRegion with 4 elements"})"},
    {"FocalRegion", O, R"({"x":0,"y":0,"width":1})", R"({"err":"missing field `height`"})"},
    {"FocalRegion", O, R"("x")", R"({"err":"invalid type: string \"x\", expected struct FocalRegion"})"},
    {"TextSpan", S, R"({"quote":"q"})", R"({"ok":{"before":"","quote":"q","after":""}})"},
    {"TextSpan", O, R"(["b"])", R"({"err":"invalid length 1, expected struct TextSpan with 3 elements"})"},
};

TEST(RecordsProvenance, Reading) { check_cases(kProvenance); }
TEST(RecordsProvenance, RegionAndSpan) { check_cases(kRegionAndSpan); }

// Stored texts in the form the writer gives (read directly) and in other
// forms (read by the general reader): both readings give the same value, or
// the same refusal, and so the same text written back.
TEST(RecordsProvenance, StoredTextsReadAsTheGeneralReaderReadsThem) {
  // The pages probe the 64-bit limit: 18446744073709551615 is the largest value that fits and the
  // same number plus one must be refused. Texts with raw bytes are ordinary literals because a raw
  // literal would keep \xc3 as four characters. Among the refused ones are a leading zero, text
  // after the closing brace, an unknown escape, a cut-off escape, an unclosed string, a bare tab,
  // a lone UTF-8 lead byte and a surrogate encoded as UTF-8.
  constexpr std::string_view kTexts[] = {
      // the written form
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""})",
      R"({"document":"/x/rows.csv","sheet":"S1","page":0,"rect":null,"picture":"p.png","confidence":null,"before":"a,b\n","quote":"1,2","after":"\n3,4"})",
      R"({"document":"d","sheet":null,"page":18446744073709551615,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""})",
      R"({"document":"d","sheet":null,"page":1234567890123456789,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""})",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"\"\\\b\f\n\r\t\u0000\u001f","quote":"\/q","after":"\u007F\u0041"})",
      "{\"document\":\"d\u00e9\",\"sheet\":null,\"page\":null,\"rect\":null,\"picture\":null,\"confidence\":null,\"before\":\"\xc3\xa9t\xc3\xa9\",\"quote\":\"\xf0\x9f\x99\x82\",\"after\":\"\xe2\x82\xac\"}",
      // a rect, a confidence, escapes beyond ASCII, another order, white space
      R"({"document":"d","sheet":null,"page":3,"rect":{"x":0.1,"y":0.2,"width":0.5,"height":1.0},"picture":"p.png","confidence":0.93,"before":"b","quote":"q","after":"a"})",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":0.5,"before":"","quote":"q","after":""})",
      // escapes the writer gives otherwise
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"\u000a\u0008","quote":"q","after":""})",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"\u001F","quote":"q","after":""})",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"\u00e9\ud83d\ude42","quote":"q","after":""})",
      R"({"quote":"q","document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","after":""})",
      R"( {"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""} )",
      // older forms: members missing
      R"({"document":"d","quote":"q"})",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"quote":"q"})",
      // refused, by both alike
      R"({"document":"d","sheet":null,"page":01,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""})",
      R"({"document":"d","sheet":null,"page":18446744073709551616,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""})",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":""}x)",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":"\x"})",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":"\u00)",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"q","after":")",
      "{\"document\":\"d\",\"sheet\":null,\"page\":null,\"rect\":null,\"picture\":null,\"confidence\":null,\"before\":\"\t\",\"quote\":\"q\",\"after\":\"\"}",
      "{\"document\":\"d\",\"sheet\":null,\"page\":null,\"rect\":null,\"picture\":null,\"confidence\":null,\"before\":\"\xc3\",\"quote\":\"q\",\"after\":\"\"}",
      "{\"document\":\"d\",\"sheet\":null,\"page\":null,\"rect\":null,\"picture\":null,\"confidence\":null,\"before\":\"\xed\xa0\x80\",\"quote\":\"q\",\"after\":\"\"}",
      R"({"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","after":""})",
  };
  // Counts the texts that may be passed on unchanged. The first group has six; without the largest
  // page, which has 20 digits, and the text full of escapes, four remain. Adding a text in the
  // plain written form means raising the expected count below.
  int given_as_stored = 0;
  for (const std::string_view text : kTexts) {
    // Names the text in any failure message, since one loop body serves them all.
    SCOPED_TRACE(std::string(text));
    const auto fast = read_provenance_text(text);
    // The general reader sets the standard; the direct reader is right when it cannot be told
    // apart from it.
    const auto general = json::read_body<Provenance>(text);
    // A text given on as it stands is what the writer writes back.
    if (is_written_provenance_text(text)) {
      ++given_as_stored;
      // The general reading must succeed before it is dereferenced, hence the order of the two
      // conditions. A text accepted here but refused by the general reader fails the check as
      // well.
      EXPECT_TRUE(general.ok() && json::to_json(*general) == text);
    }
    // The message is built only when the two disagree, which means one of them failed, and it
    // takes the error from that one. The assertion leaves the test on a mismatch, so below this
    // line both readings have succeeded or both have failed.
    ASSERT_EQ(fast.ok(), general.ok()) << (fast.ok() ? general.error().message() : fast.error().message());
    if (!fast.ok()) {
      // Both refused: the wording must match too, so that a caller cannot tell which reader ran.
      // The loop then moves on, because there is no value to compare.
      EXPECT_EQ(fast.error().message(), general.error().message());
      continue;
    }
    EXPECT_EQ(*fast, *general);
    EXPECT_EQ(json::to_json(*fast), json::to_json(*general));
  }
  // The written form but for a 20-digit page and the writer's own escapes
  // (the rest goes the long way, which gives the same text).
  EXPECT_EQ(given_as_stored, 4);
}

}  // namespace
}  // namespace kestrabel::records::testing
