/*
 * Checks that a policy survives being read from JSON and written back, and that malformed input is
 * refused with an exact message. Reading goes through read_policy; writing has two routes,
 * straight to text with write_policy and through a json::Value with policy_to_value, and both
 * outputs must read back equal to the first policy. Further tests cover how slice lists become
 * layer keys and how deeply vetoes may nest.
 */
#include "kestrabel/core/composition/policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrabel::core::composition {
namespace {

std::string text_form(const Policy& p) {
  json::Writer w;
  write_policy(w, p);
  return w.take();
}

// Goes through a json::Value, whose members come out in key order. That shows only for in_order,
// where order sorts ahead of policy; in the other rules policy already sorts before sense, then
// and weights.
std::string value_form(const Policy& p) {
  json::Writer w;
  w.value(policy_to_value(p));
  return w.take();
}

json::Read<Policy> read_text(std::string_view text) {
  return json::read_body_with(text, [](json::Source& s) { return read_policy(s); });
}

// The input may be an object, whose policy member need not come first, or a sequence with the tag
// first, so ["weighted",[["AUDIO",5]]] reads like the object form. Fields a rule has no use for
// are dropped: majority given weights writes back as majority alone.
struct Readable {
  const char* input;
  const char* text;   // the text form written back
  const char* value;  // the value (stored) form
};

TEST(Policy, ReadsAndWritesBack) {
  const Readable cases[] = {
      {R"({"policy":"unanimous"})", R"({"policy":"unanimous"})", R"({"policy":"unanimous"})"},
      {R"({"policy":"majority","weights":[["TEXT",1]]})", R"({"policy":"majority"})", R"({"policy":"majority"})"},
      {R"({"weights":[["TEXT",2]],"policy":"weighted"})", R"({"policy":"weighted","weights":[["TEXT",2]]})",
       R"({"policy":"weighted","weights":[["TEXT",2]]})"},
      {R"({"policy":"weighted","weights":[]})", R"({"policy":"weighted","weights":[]})",
       R"({"policy":"weighted","weights":[]})"},
      {R"({"policy":"in_order","order":[]})", R"({"policy":"in_order","order":[]})",
       R"({"order":[],"policy":"in_order"})"},
      {R"({"policy":"in_order","order":["TEXT","IMAGE"]})", R"({"policy":"in_order","order":["TEXT","IMAGE"]})",
       R"({"order":["TEXT","IMAGE"],"policy":"in_order"})"},
      {R"({"order":["TEXT","IMAGE"],"policy":"in_order"})", R"({"policy":"in_order","order":["TEXT","IMAGE"]})",
       R"({"order":["TEXT","IMAGE"],"policy":"in_order"})"},
      {R"({"policy":"veto","sense":[],"then":{"policy":"unanimous"}})",
       R"({"policy":"veto","sense":[],"then":{"policy":"unanimous"}})",
       R"({"policy":"veto","sense":[],"then":{"policy":"unanimous"}})"},
      {R"({"policy":"weighted","weights":[[["TEXT","IMAGE"],2]]})",
       R"({"policy":"weighted","weights":[[["TEXT","IMAGE"],2]]})",
       R"({"policy":"weighted","weights":[[["TEXT","IMAGE"],2]]})"},
      {R"({"policy":"weighted","weights":[["TEXT",0],["AUDIO",4294967295]]})",
       R"({"policy":"weighted","weights":[["TEXT",0],["AUDIO",4294967295]]})",
       R"({"policy":"weighted","weights":[["TEXT",0],["AUDIO",4294967295]]})"},
      {R"({"policy":"veto","sense":"TEXT","then":{"policy":"veto","sense":"IMAGE","then":{"policy":"majority"}}})",
       R"({"policy":"veto","sense":"TEXT","then":{"policy":"veto","sense":"IMAGE","then":{"policy":"majority"}}})",
       R"({"policy":"veto","sense":"TEXT","then":{"policy":"veto","sense":"IMAGE","then":{"policy":"majority"}}})"},
      {R"({"policy":"veto","sense":"IMAGE","then":{"policy":"in_order","order":["TEXT"]}})",
       R"({"policy":"veto","sense":"IMAGE","then":{"policy":"in_order","order":["TEXT"]}})",
       R"({"policy":"veto","sense":"IMAGE","then":{"order":["TEXT"],"policy":"in_order"}})"},
      {R"(["weighted",[["AUDIO",5]]])", R"({"policy":"weighted","weights":[["AUDIO",5]]})",
       R"({"policy":"weighted","weights":[["AUDIO",5]]})"},
      {R"(["majority","anything"])", R"({"policy":"majority"})", R"({"policy":"majority"})"},
      {R"(["veto","AUDIO",["in_order",["FILES"]]])",
       R"({"policy":"veto","sense":"AUDIO","then":{"policy":"in_order","order":["FILES"]}})",
       R"({"policy":"veto","sense":"AUDIO","then":{"order":["FILES"],"policy":"in_order"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = read_text(c.input);
    // value() is read right after, so a refusal has to end the test here.
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(text_form(read.value()), c.text);
    EXPECT_EQ(value_form(read.value()), c.value);
    // Both written forms read back to the same rule.
    for (const char* written : {c.text, c.value}) {
      auto again = read_text(written);
      ASSERT_TRUE(again.ok()) << written;
      EXPECT_EQ(again.value(), read.value());
    }
  }
}

TEST(Policy, KeepsSliceListsAsGiven) {
  // A list with a repeated sense is held as written, duplicate included; layer_key is what drops
  // the repeat and sorts, so TEXT, IMAGE, TEXT gives image+text. An empty list has the key
  // everything.
  auto read = read_text(R"({"policy":"in_order","order":[["TEXT","IMAGE","TEXT"],[]]})");
  ASSERT_TRUE(read.ok());
  const auto& order = std::get<InOrder>(read.value().rule).order;
  // Guards the two index reads below.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], Slice::list({Sense::Text, Sense::Image, Sense::Text}));
  EXPECT_EQ(layer_key(order[0]), "image+text");
  EXPECT_EQ(layer_key(order[1]), "everything");
  EXPECT_EQ(layer_key(Slice::one(Sense::Figures)), "figures");
}

TEST(Policy, Refusals) {
  const char* const unknown =
      "unknown variant `Unanimous`, expected one of `unanimous`, `majority`, `weighted`, `in_order`, `veto`";
  // Taken from the library's own constant, so rewording that refusal does not touch this table.
  const std::string slice(slice_refusal);
  // Weights are held to u32: 4294967295 is accepted in the round-trip table, while 4294967296, -1
  // and 2.5 are refused. A weight entry of the wrong length has two messages, one for 3 elements
  // and another for 1. In the sequence form the length excludes the tag, so ["weighted"] has
  // length 0.
  const struct {
    const char* input;
    std::string refusal;
  } cases[] = {
      {R"({"policy":"Unanimous"})", unknown},
      {R"({"weights":[]})", "missing field `policy`"},
      {"[]", "missing field `policy`"},
      {"null", "invalid type: null, expected internally tagged enum Policy"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Policy"},
      {R"({"policy":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"policy":"weighted"})", "missing field `weights`"},
      {R"({"policy":"in_order"})", "missing field `order`"},
      {R"({"policy":"veto"})", "missing field `sense`"},
      {R"({"policy":"veto","sense":"TEXT"})", "missing field `then`"},
      {R"({"policy":"veto","sense":"TEXT","then":{"policy":"Majority"}})",
       "unknown variant `Majority`, expected one of `unanimous`, `majority`, `weighted`, `in_order`, `veto`"},
      {R"({"policy":"weighted","weights":[["TEXT",-1]]})", "invalid value: integer `-1`, expected u32"},
      {R"({"policy":"weighted","weights":[["TEXT",4294967296]]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"policy":"weighted","weights":[["TEXT",2.5]]})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"policy":"weighted","weights":[["TEXT",1,2]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"policy":"weighted","weights":[["TEXT"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"policy":"weighted","weights":{}})", "invalid type: map, expected a sequence"},
      {R"(["weighted"])", "invalid length 0, expected struct variant Policy::Weighted with 1 element"},
      {R"({"policy":"veto","sense":"TEXT","sense":"IMAGE","then":{"policy":"majority"}})",
       "duplicate field `sense`"},
      {R"({"policy":"in_order","order":["text"]})", slice},
      {R"({"policy":"in_order","order":[["TEXT","image"]]})", slice},
      {R"({"policy":"in_order","order":[7]})", slice},
      {R"({"policy":"veto","sense":null,"then":{"policy":"majority"}})", slice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Parsing is a separate step here, so a refusal can come only from read_policy and not from
    // the JSON syntax. The row with sense twice relies on the parsed value keeping both entries.
    auto parsed = json::parse(c.input);
    ASSERT_TRUE(parsed.ok());
    auto read = read_policy(parsed.value());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), c.refusal);
  }
}

TEST(Policy, StoredTextBeyondTheNestingLimitDoesNotRead) {
  // Each veto adds one object level around the innermost majority, so depth 100 makes 101 nested
  // objects and depth 200 makes 201. The limit lies somewhere between, and the test does not pin
  // where.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"policy":"veto","sense":"TEXT","then":)";
    text += R"({"policy":"majority"})";
    for (int i = 0; i < depth; ++i) text += "}";
    return text;
  };
  EXPECT_TRUE(read_text(nested(100)).ok());
  EXPECT_FALSE(read_text(nested(200)).ok());
}

}  // namespace
}  // namespace kestrabel::core::composition
