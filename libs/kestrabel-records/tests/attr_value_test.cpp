/*
 * Checks the JSON forms of typed values, of the attribute record around them and of two of its
 * enums, first through tables of cases and then by comparing two readers. The tables fix what a
 * text reads to or the exact refusal. The last test has no expected texts: it gives the same input
 * to read_attr_value_text and to the general reader and requires the same outcome. That is why
 * attr_value.hpp is included here, as the test names the type and the function directly.
 */
#include "probe_cases.hpp"

#include "kestrabel/records/attr_value.hpp"

namespace kestrabel::records::testing {
namespace {

constexpr Case kAttrValue[] = {
    {"AttrValue", S, R"({"value":{"minor_units":1999,"code":"USD"},"type":"currency"})",
     R"({"ok":{"type":"currency","value":{"minor_units":1999,"code":"USD"}}})"},
    {"AttrValue", S, R"({"type":"number","value":3})", R"({"ok":{"type":"number","value":3.0}})"},
    {"AttrValue", S, R"({"type":"number","value":12.5,"unit":"kg"})", R"({"ok":{"type":"number","value":12.5}})"},
    {"AttrValue", S, R"({"type":"long_text","value":"a\u0007b\u001f/\u007f"})",
     R"({"ok":{"type":"long_text","value":"a\u0007b\u001f/)" "\x7f" R"("}})"},
    {"AttrValue", S, R"({"type":"duration","value":{"seconds":-3600}})",
     R"({"ok":{"type":"duration","value":{"seconds":-3600}}})"},
    {"AttrValue", S, R"({"type":"boolean","value":true})", R"({"ok":{"type":"boolean","value":true}})"},
    {"AttrValue", S, R"({"type":"rating","value":{"out_of":5,"value":4}})",
     R"({"ok":{"type":"rating","value":{"value":4,"out_of":5}}})"},
    {"AttrValue", S, R"({"type":{"url":null},"value":"https://x"})", R"({"ok":{"type":"url","value":"https://x"}})"},
    {"AttrValue", S, R"(["date","2024-05-01"])", R"({"ok":{"type":"date","value":"2024-05-01"}})"},
    {"AttrValue", O, R"([3,{"minor_units":1999,"code":"USD"}])",
     R"({"ok":{"type":"currency","value":{"minor_units":1999,"code":"USD"}}})"},
    {"AttrValue", O, R"([10,"x"])", R"({"err":"invalid value: integer `10`, expected variant index 0 <= i < 10"})"},
    {"AttrValue", S, R"([3,"x"])",
     R"({"err":"invalid type: integer `3`, expected variant identifier at line 1 column 2"})"},
    {"AttrValue", O, R"({"type":3,"value":"x"})", R"({"err":"invalid type: integer `3`, expected string or map"})"},
    {"AttrValue", O, R"({"type":"currency","value":[1999,"USD"]})",
     R"({"err":"invalid type: sequence, expected struct variant AttrValue::Currency"})"},
    {"AttrValue", O, R"({"type":"currency","value":{"minor_units":12.5,"code":"USD"}})",
     R"({"err":"invalid type: floating point `12.5`, expected i64"})"},
    {"AttrValue", O, R"({"type":"currency","value":{"minor_units":9223372036854775808,"code":"USD"}})",
     R"({"err":"invalid value: integer `9223372036854775808`, expected i64"})"},
    {"AttrValue", O, R"({"type":"currency","value":{"minor_units":1}})", R"({"err":"missing field `code`"})"},
    {"AttrValue", O, R"({"type":"rating","value":{"value":300,"out_of":5}})",
     R"({"err":"invalid value: integer `300`, expected u8"})"},
    {"AttrValue", O, R"({"type":"rating","value":{"value":-1,"out_of":5}})",
     R"({"err":"invalid value: integer `-1`, expected u8"})"},
    {"AttrValue", O, R"({"type":"number","value":null})", R"({"err":"invalid type: null, expected f64"})"},
    {"AttrValue", O, R"({"type":"boolean","value":1})", R"({"err":"invalid type: integer `1`, expected a boolean"})"},
    // A value met before its type is read once the type is known, before a
    // later duplicate is seen.
    {"AttrValue", O, R"({"value":5,"type":"text","type":"url"})",
     R"({"err":"invalid type: integer `5`, expected a string"})"},
    {"AttrValue", O, R"({"type":"text","value":"x","value":"y"})", R"({"err":"duplicate field `value`"})"},
    {"AttrValue", O, R"({"type":"text","type":"url","value":"x"})", R"({"err":"duplicate field `type`"})"},
    {"AttrValue", O, R"({"type":"text"})", R"({"err":"missing field `value`"})"},
    {"AttrValue", O, R"({"value":"x"})", R"({"err":"missing field `type`"})"},
    {"AttrValue", O, R"({"type":"Text","value":"x"})",
     R"({"err":"unknown variant `Text`, expected one of `text`, `long_text`, `number`, `currency`, `duration`, `date`, `boolean`, `enum`, `rating`, `url`"})"},
    {"AttrValue", O, R"([])", R"({"err":"invalid length 0, expected adjacently tagged enum AttrValue"})"},
    {"AttrValue", O, R"(["text"])", R"({"err":"invalid length 1, expected adjacently tagged enum AttrValue"})"},
    {"AttrValue", O, R"(["text","x",1])", R"({"err":"invalid length 3, expected adjacently tagged enum AttrValue"})"},
    {"AttrValue", O, R"(null)", R"({"err":"invalid type: null, expected adjacently tagged enum AttrValue"})"},
};

// Two elements report length 5: source_ref, provenance and confidence, at positions 2 to 4, are
// filled by default, and review_state at position 5 is the first that cannot be. Six elements are
// enough, since user_override has a default too. Column 36 is the closing bracket, where the lack
// becomes known. Members of an object may come in another order and are written back in the
// record's own; the unknown "extra" is dropped.
constexpr Case kAttributeValue[] = {
    {"AttributeValue", O, R"([{"type":"text","value":"x"},"USER"])",
     R"({"err":"invalid length 5, expected struct AttributeValue with 7 elements"})"},
    {"AttributeValue", S, R"([{"type":"text","value":"x"},"USER"])",
     R"({"err":"invalid length 5, expected struct AttributeValue with 7 elements at line 1 column 36"})"},
    {"AttributeValue", S, R"([{"type":"text","value":"x"},"USER",null,null,null,"CONFIRMED"])",
     R"({"ok":{"value":{"type":"text","value":"x"},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null}})"},
    {"AttributeValue", O, R"([{"type":"text","value":"x"},"USER",null,null,null,"CONFIRMED",null,1])",
     R"({"err":"invalid length 8, expected 7 elements in sequence"})"},
    {"AttributeValue", S,
     R"({"review_state":"CORRECTED","confidence":0.93,"source":"EXTRACTED","value":{"type":"number","value":2},"source_ref":"p. 3","user_override":{"type":"number","value":2.5},"extra":[1]})",
     R"({"ok":{"value":{"type":"number","value":2.0},"source":"EXTRACTED","source_ref":"p. 3","provenance":null,"confidence":0.93,"review_state":"CORRECTED","user_override":{"type":"number","value":2.5}}})"},
    {"AttributeValue", O, R"({"value":{"type":"text","value":"x"},"source":"USER"})",
     R"({"err":"missing field `review_state`"})"},
    {"AttributeValue", O, R"({"value":{"type":"text","value":"x"},"source":"USER","review_state":"CONFIRMED","confidence":"high"})",
     R"({"err":"invalid type: string \"high\", expected f64"})"},
    {"AttributeValue", O, R"({"value":{"type":"text","value":"x"},"source":"user","review_state":"CONFIRMED"})",
     R"({"err":"unknown variant `user`, expected one of `USER`, `EXTRACTED`, `AI_INFERRED`, `IMPORTED`"})"},
    {"AttributeValue", O, R"("x")", R"({"err":"invalid type: string \"x\", expected struct AttributeValue"})"},
};

// The value under the key must be empty, so 1 is refused even with a known name. An array is
// neither of the two shapes a name may take, string or map, and fails before its contents matter.
constexpr Case kReviewState[] = {
    {"ReviewState", S, R"("CONFIRMED")", R"({"ok":"CONFIRMED"})"},
    {"ReviewState", S, R"({"CONFIRMED":null})", R"({"ok":"CONFIRMED"})"},
    {"ReviewState", O, R"({"CONFIRMED":1})", R"({"err":"invalid type: integer `1`, expected unit"})"},
    {"ReviewState", O, R"({})", R"({"err":"invalid value: map, expected map with a single key"})"},
    {"ReviewState", O, R"("confirmed")",
     R"({"err":"unknown variant `confirmed`, expected one of `UNREVIEWED`, `CONFIRMED`, `CORRECTED`"})"},
    {"ValueSource", O, R"([])", R"({"err":"invalid type: sequence, expected string or map"})"},
};

TEST(RecordsAttrValues, TypedValue) { check_cases(kAttrValue); }
TEST(RecordsAttrValues, AttributeValue) { check_cases(kAttributeValue); }
// Covers ValueSource too, through the last row of the table.
TEST(RecordsAttrValues, ReviewStateAndSource) { check_cases(kReviewState); }

// A text value in the layout the writer gives it is read directly; every
// other text goes to the general reader. Both give the same value or refusal.
TEST(RecordsAttrValues, StoredTextsReadAsTheGeneralReaderReadsThem) {
  // The texts step off the plain layout in one way at a time: an escape for a character beyond
  // ASCII, swapped members, another type, a leading space, a trailing bracket, a missing end, a
  // number for the text. The last two hold a UTF-8 lead byte with nothing after it and a bare line
  // break, both of which must be refused. Texts with such bytes use ordinary literals, because
  // \xc3 in a raw literal would be four characters. A new shortcut in the direct reader needs a
  // text here.
  constexpr std::string_view kTexts[] = {
      R"({"type":"text","value":"100 EUR"})",
      R"({"type":"text","value":""})",
      R"({"type":"text","value":"a\"b\\c\nd\u0001\/"})",
      "{\"type\":\"text\",\"value\":\"\xc3\xa9\xe2\x82\xac\"}",
      R"({"type":"text","value":"\u00e9"})",
      R"({"value":"x","type":"text"})",
      R"({"type":"long_text","value":"x"})",
      R"({"type":"number","value":3})",
      R"( {"type":"text","value":"x"})",
      R"({"type":"text","value":"x"}])",
      R"({"type":"text","value":"x)",
      R"({"type":"text","value":3})",
      "{\"type\":\"text\",\"value\":\"\xc3\"}",
      "{\"type\":\"text\",\"value\":\"\n\"}",
  };
  for (const std::string_view text : kTexts) {
    // The loop runs the same checks for every text, so a failure has to name the one it was
    // reading.
    SCOPED_TRACE(std::string(text));
    // Both readers get the untouched text, so neither depends on what the other consumed.
    const auto fast = read_attr_value_text(text);
    const auto general = json::read_body<AttrValue>(text);
    // ASSERT and not EXPECT: if one reader accepts and the other refuses, the lines below would
    // take a value or an error that is not there. It leaves the test at once, so the texts after
    // the first disagreement are not tried.
    ASSERT_EQ(fast.ok(), general.ok());
    // The two agree by now, so asking one of them is enough to know that both hold a value or both
    // hold an error.
    if (fast.ok()) {
      EXPECT_EQ(*fast, *general);
    } else {
      // The whole message is compared, so a direct reader that refused a text with words of its
      // own would fail here even though both refuse.
      EXPECT_EQ(fast.error().message(), general.error().message());
    }
  }
}

}  // namespace
}  // namespace kestrabel::records::testing
