/*
 * Pins down the JSON form of the wire records: the exact text written, and the exact words of a
 * refusal when reading. Most read tests pass a text through read_buffered(), which parses it into
 * a tree and reads the record from that, then through outcome(), which gives an empty text for
 * success and the whole message otherwise. The tables therefore pair each input with one string,
 * "" where the read must succeed. Two reads straight from a text show where that way is stricter.
 * The tests share no state, so they can run in any order.
 */
#include "kestrabel/network/wire_records.hpp"

#include <gtest/gtest.h>

#include "wire_test_support.hpp"

namespace kestrabel::network {
namespace {

using testing::outcome;
using testing::read_buffered;
using testing::read_streamed;

// Holds all of a judge but the braces and the concurrency, so a test can vary or leave out that
// one member.
constexpr std::string_view judge_fields = R"("id":"j","identity":"J","kind":"PERSON","senses":[])";

// A non-empty `rest` must start with its own comma, since nothing is put between it and the fixed
// members.
std::string judge_with(std::string_view rest) { return "{" + std::string(judge_fields) + std::string(rest) + "}"; }

// Compares whole texts, so member order and spacing count. An absent optional member is written as
// null, not left out.
TEST(WireRecords, WriteInDeclaredOrderWithNullForAbsent) {
  EXPECT_EQ(json::to_json(Instance{"desk", "i-1"}), R"({"name":"desk","id":"i-1"})");
  EXPECT_EQ(json::to_json(Judgement{"L-1", Verdict::Right, std::nullopt}),
            R"({"lease":"L-1","verdict":"RIGHT","because":null})");
  EXPECT_EQ(json::to_json(Entry{"a b/c", 0, EntryKind::Document, std::nullopt}),
            R"({"path":"a b/c","size":0,"kind":"DOCUMENT","hash":null})");
  EXPECT_EQ(json::to_json(Where{"192.168.1.4", 0}), R"({"host":"192.168.1.4","port":0})");
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit value. Written by way of a double it
  // would be rounded, so it shows that the integer stays exact.
  EXPECT_EQ(json::to_json(Judge{"j", "J", JudgeKind::Policy, {Sense::Figures, Sense::Files}, 18446744073709551615u}),
            R"({"id":"j","identity":"J","kind":"POLICY","senses":["FIGURES","FILES"],"concurrency":18446744073709551615})");
  // Only quote, backslash and bytes below 0x20 are escaped.
  EXPECT_EQ(json::to_json(Instance{"a\x01\t\"\\/\x7f\xc3\xa9", "i"}),
            "{\"name\":\"a\\u0001\\t\\\"\\\\/\x7f\xc3\xa9\",\"id\":\"i\"}");
}

// The message depends on how the number was parsed. -1 is still an integer and fails by value,
// while 1e2 is a floating point number and fails by type although it is whole. 2^64 no longer fits
// an integer, so it is refused as floating point too.
TEST(WireRecords, JudgeConcurrencyTakesTheMachineWordOnly) {
  const struct {
    std::string_view concurrency;
    std::string refusal;
  } cases[] = {
      {"18446744073709551615", ""},
      {"0", ""},
      {"-1", "invalid value: integer `-1`, expected usize"},
      {"1.0", "invalid type: floating point `1.0`, expected usize"},
      {"1e2", "invalid type: floating point `100.0`, expected usize"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
      {"\"1\"", "invalid type: string \"1\", expected usize"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_buffered<Judge>(judge_with(",\"concurrency\":" + std::string(c.concurrency)))),
              c.refusal)
        << c.concurrency;
  }
  EXPECT_EQ(outcome(read_buffered<Judge>(judge_with(""))), "missing field `concurrency`");
}

// An object may list its members in any order, leave out optional ones and carry unknown ones, but
// may not repeat a known one. An array must hold every member in declared order, so an Entry
// without its hash is accepted as an object and refused as an array of 3.
TEST(WireRecords, ObjectAndArrayForms) {
  const struct {
    std::string_view type;
    std::string_view text;
    std::string refusal;
  } cases[] = {
      {"Judgement", R"(["L","SKIP"])", ""},
      {"Judgement", R"({"verdict":"SKIP","lease":"L"})", ""},
      {"Judgement", R"(["L"])", "invalid length 1, expected struct Judgement with 3 elements"},
      {"Judgement", R"(["L","SKIP",null,1])", "invalid length 4, expected 3 elements in sequence"},
      {"Entry", R"({"path":"p","size":1,"kind":"TEXT"})", ""},
      {"Entry", R"(["p",1,"TEXT"])", "invalid length 3, expected struct Entry with 4 elements"},
      {"Entry", R"(["p",1,"TEXT",null])", ""},
      {"Entry", R"({"path":5,"size":1,"kind":"TEXT"})", "invalid type: integer `5`, expected path string"},
      {"Entry", R"({"path":"p","size":1,"kind":"PICTURE"})",
       "unknown variant `PICTURE`, expected one of `IMAGE`, `AUDIO`, `VIDEO`, `TEXT`, `DOCUMENT`, `OTHER`"},
      {"Instance", R"({"id":"a","name":"n","id":"a"})", "duplicate field `id`"},
      {"Instance", R"({"name":"n","id":"a","ID":{"x":[1,{}]}})", ""},
      {"Instance", R"(["n"])", "invalid length 1, expected struct Instance with 2 elements"},
      {"Instance", R"("n")", "invalid type: string \"n\", expected struct Instance"},
      {"Manifest", R"({"machine":{"name":"n","id":"i"},"root":"/","entries":[]})", ""},
      {"Manifest", R"({"machine":{"name":"n","id":"i"},"root":null,"entries":[]})",
       "invalid type: null, expected path string"},
      {"Manifest", R"({"machine":{"name":"n","id":"i"},"root":"/","entries":{}})",
       "invalid type: map, expected a sequence"},
      {"Manifest", R"([{"name":"n","id":"i"},"/"])", "invalid length 2, expected struct Manifest with 3 elements"},
      {"Where", R"({"host":"h","port":0})", ""},
      {"Where", R"({"host":"h","port":65535})", ""},
      {"Where", R"({"host":"h","port":65536})", "invalid value: integer `65536`, expected u16"},
      {"Where", R"({"port":1})", "missing field `host`"},
      {"Where", R"({"host":5,"port":1})", "invalid type: integer `5`, expected a string"},
      {"Where", R"(["h"])", "invalid length 1, expected struct Where with 2 elements"},
      {"Judge", R"({"id":"j","identity":"J","kind":"PERSON","senses":["TEXT","TEXT"],"concurrency":1})", ""},
      {"Judge", R"(["j","J","PERSON",[],1])", ""},
      {"Judge", R"(["j","J","PERSON",[]])", "invalid length 4, expected struct Judge with 5 elements"},
  };
  for (const auto& c : cases) {
    std::string got;
    // Each type named in the table needs its line here. For any other name `got` would stay "",
    // the same text as a successful read.
    if (c.type == "Judgement") got = outcome(read_buffered<Judgement>(c.text));
    if (c.type == "Entry") got = outcome(read_buffered<Entry>(c.text));
    if (c.type == "Instance") got = outcome(read_buffered<Instance>(c.text));
    if (c.type == "Manifest") got = outcome(read_buffered<Manifest>(c.text));
    if (c.type == "Where") got = outcome(read_buffered<Where>(c.text));
    if (c.type == "Judge") got = outcome(read_buffered<Judge>(c.text));
    EXPECT_EQ(got, c.refusal) << c.type << " " << c.text;
  }
}

// A verdict in every place it stands: the exact name or a one-key object.
TEST(WireRecords, EnumerationForms) {
  // The object form needs exactly one key, and its value must be null or, in a buffered read, an
  // empty object. Case matters in both forms, and a number or null in place of the name is refused
  // by type.
  const struct {
    std::string_view verdict;
    std::string refusal;
  } cases[] = {
      {R"("LEFT")", ""},
      {R"({"LEFT":null})", ""},
      {R"({"LEFT":{}})", ""},
      {R"("left")", "unknown variant `left`, expected one of `LEFT`, `RIGHT`, `EQUAL`, `SKIP`"},
      {R"({"left":null})", "unknown variant `left`, expected one of `LEFT`, `RIGHT`, `EQUAL`, `SKIP`"},
      {R"({"LEFT":null,"SKIP":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"LEFT":1})", "invalid type: integer `1`, expected unit"},
      {R"(0)", "invalid type: integer `0`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    // The verdict is pasted in as raw JSON, so each row brings its own quotes or braces. "because"
    // is left out, which is allowed, so only the verdict decides the outcome.
    const std::string judgement = R"({"lease":"L","verdict":)" + std::string(c.verdict) + "}";
    EXPECT_EQ(outcome(read_buffered<Judgement>(judgement)), c.refusal) << c.verdict;
  }
  // Straight from a text (the sealed pairing request) `{}` is no unit.
  EXPECT_TRUE(read_streamed<Judge>(R"({"id":"j","identity":"J","kind":{"MODEL":null},"senses":[],"concurrency":1})")
                  .ok());
  // Unlike the buffered read, this one knows the place. Counted from 1, the brace after "kind": is
  // column 33 and the one that opens the inner {} is column 42.
  EXPECT_EQ(outcome(read_streamed<Judge>(R"({"id":"j","identity":"J","kind":{"MODEL":{}},"senses":[],"concurrency":1})")),
            "invalid type: map, expected unit at line 1 column 42");
}

// Takes the bare name, without JSON quotes, and refuses with the same words as a verdict inside a
// record.
TEST(WireRecords, VerdictTagMatchesExactly) {
  EXPECT_EQ(*verdict_tag("EQUAL"), Verdict::Equal);
  EXPECT_EQ(outcome(verdict_tag("Equal")),
            "unknown variant `Equal`, expected one of `LEFT`, `RIGHT`, `EQUAL`, `SKIP`");
}

TEST(WireRecords, ReadWhereFromWindowArguments) {
  // The value is built in code, with no text parsed and the port put first, so it shows that the
  // members are found by name.
  json::Value at(json::Object{{"port", 8123}, {"host", "10.0.0.2"}});
  EXPECT_EQ(*read_where(at), (Where{"10.0.0.2", 8123}));
  // 70000 is above 65535, the largest u16, and gets the same kind of message as a port read from a
  // text.
  EXPECT_EQ(outcome(read_where(json::Value(json::Object{{"host", "h"}, {"port", 70000}}))),
            "invalid value: integer `70000`, expected u16");
}

}  // namespace
}  // namespace kestrabel::network
