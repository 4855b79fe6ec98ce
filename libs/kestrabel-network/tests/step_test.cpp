/*
 * Checks the JSON of the pairing conversation in both directions: the steps that are sent, tagged
 * by `pairing`, and the replies to them, tagged by `paired`. Tables of values are written,
 * compared with the exact text and read back, and tables of bodies fix which spellings are
 * accepted and how each other one is refused. In between, the limits put on an announced judge and
 * instance are tested, along with the text cutting that works in characters. The envelopes inside
 * steps and replies are plain strings here; nothing is opened.
 */
#include "kestrabel/network/step.hpp"

#include <gtest/gtest.h>

#include "kestrabel/network/stepped.hpp"
#include "wire_test_support.hpp"

namespace kestrabel::network {
namespace {

using testing::outcome;

// Shared by the steps and the replies below, so one envelope text appears in both tables.
const Sealed sealed{"bm9uY2U=", "Ym9keQ=="};

// The tag is written first and the fields follow in a fixed order, without spaces. Texts such as
// "d" and "p" are not base64, yet they read back: reading checks the shape of a step and leaves
// its contents to others.
TEST(Step, WritesEveryVariantAndReadsItBack) {
  const struct {
    Step step;
    std::string_view json;
  } cases[] = {
      {Step{Step::Begin{"d", "p"}}, R"({"pairing":"begin","decision":"d","public":"p"})"},
      {Step{Step::Knock{"cGFrZQ=="}}, R"({"pairing":"knock","pake":"cGFrZQ=="})"},
      {Step{Step::Offer{"e-1", sealed}},
       R"({"pairing":"offer","exchange":"e-1","sealed":{"nonce":"bm9uY2U=","body":"Ym9keQ=="}})"},
      {Step{Step::WhatIsOffered{"e-1", sealed}},
       R"({"pairing":"what_is_offered","exchange":"e-1","sealed":{"nonce":"bm9uY2U=","body":"Ym9keQ=="}})"},
      {Step{Step::Await{"e-1"}}, R"({"pairing":"await","exchange":"e-1"})"},
      {Step{Step::Peer{"a\"b"}}, R"({"pairing":"peer","public":"a\"b"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_step(c.step), c.json);
    auto back = read_step(c.json);
    ASSERT_TRUE(back.ok()) << c.json;
    EXPECT_EQ(*back, c.step);
  }
}

TEST(Step, ReadingRefusesAsMalformedOrAsNoStep) {
  // In the array form the first element is the tag, and lengths count what follows it, so
  // ["begin","d","p","x"] has length 3. An object may carry unknown fields, an array no surplus
  // elements. Faults in a variant's fields are told without a position, while faults in the tag or
  // in the JSON itself name line and column.
  const struct {
    std::string_view body;
    bool reads;
    // Kept apart from the refusal text because the two can come from different places: for the tag
    // `nope` the sentence is about the tag, though it is the broken array further on that makes
    // the body malformed.
    bool well_formed;  // when refused
    std::string refusal;
  } cases[] = {
      {R"({"exchange":"e","pairing":"await"})", true, true, ""},
      {R"({"pairing":"begin"})", true, true, ""},
      {R"(["begin"])", true, true, ""},
      {R"(["begin","d"])", true, true, ""},
      {R"(["await","e"])", true, true, ""},
      {R"({"pairing":"await","exchange":"e","extra":{"a":{"b":[]}}})", true, true, ""},
      {R"(["begin","d","p","x"])", false, true, "invalid length 3, expected 2 elements in sequence"},
      {R"({"pairing":"begin","decision":1})", false, true, "invalid type: integer `1`, expected a string"},
      {R"({"pairing":"begin","public":"a","public":"a"})", false, true, "duplicate field `public`"},
      {R"(["await"])", false, true, "invalid length 0, expected struct variant Step::Await with 1 element"},
      {R"(["await","e","f"])", false, true, "invalid length 2, expected 1 element in sequence"},
      {R"({"pairing":"offer","exchange":"e"})", false, true, "missing field `sealed`"},
      {R"({"pairing":"offer","exchange":"e","sealed":"x"})", false, true,
       "invalid type: string \"x\", expected struct Sealed"},
      {R"({"pairing":"offer","exchange":"e","sealed":["n","b"]})", true, true, ""},
      {R"({"pairing":"offer","exchange":"e","sealed":{"nonce":"n"}})", false, true, "missing field `body`"},
      {R"({"pairing":"await","exchange":null})", false, true, "invalid type: null, expected a string"},
      {R"({"pairing":"await","exchange":5})", false, true, "invalid type: integer `5`, expected a string"},
      {R"({"pairing":"Await","exchange":"e"})", false, true,
       "unknown variant `Await`, expected one of `begin`, `knock`, `offer`, `what_is_offered`, `await`, `peer` "
       "at line 1 column 18"},
      {R"({"pairing":"await ","exchange":"e"})", false, true,
       "unknown variant `await `, expected one of `begin`, `knock`, `offer`, `what_is_offered`, `await`, `peer` "
       "at line 1 column 19"},
      {R"({"exchange":"e"})", false, true, "missing field `pairing` at line 1 column 16"},
      {R"([])", false, true, "missing field `pairing` at line 1 column 2"},
      {R"("await")", false, true, "invalid type: string \"await\", expected internally tagged enum Step at line 1 column 7"},
      // Not well formed: the route answers 400, even where the tag already refused.
      {R"({"pairing":"nope","x":[})", false, false,
       "unknown variant `nope`, expected one of `begin`, `knock`, `offer`, `what_is_offered`, `await`, `peer` "
       "at line 1 column 17"},
      {R"({"pairing":"await","exchange":"e"} x)", false, false, "trailing characters at line 1 column 36"},
      {R"({"pairing":"await","exchange":"e")", false, false, "EOF while parsing an object at line 1 column 33"},
  };
  for (const auto& c : cases) {
    Result<Step, StepRefusal> r = read_step(c.body);
    ASSERT_EQ(r.ok(), c.reads) << c.body;
    // A body that reads has no error to look at.
    if (c.reads) continue;
    EXPECT_EQ(r.error().well_formed, c.well_formed) << c.body;
    EXPECT_EQ(r.error().error.message(), c.refusal) << c.body;
  }
}

TEST(Step, BeginWithoutFieldsHoldsEmptyTexts) {
  auto r = read_step(R"({"pairing":"begin"})");
  ASSERT_TRUE(r.ok());
  // For this step missing fields are no fault and become empty texts, unlike `await` or `offer`,
  // whose missing fields are refused.
  EXPECT_EQ(*r, (Step{Step::Begin{"", ""}}));
  // Pins the length of the sentence, so an edit that makes it longer or shorter fails here.
  EXPECT_EQ(version_sentence.size(), 134u);
}

TEST(Step, NestingAt128IsNotWellFormed) {
  // The outer object is one level itself. With 126 arrays inside the depth is 127 and the body
  // reads; with 127 it reaches 128 and is refused. The arrays sit in an unknown field, which shows
  // that skipped values count towards the limit too.
  const auto nested = [](std::size_t depth) {
    return R"({"pairing":"await","exchange":"e","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(read_step(nested(126)).ok());
  auto r = read_step(nested(127));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().well_formed);
}

// The limit counts Unicode scalar values, not bytes. 63 letters and the two-byte e-acute are 64
// characters in 65 bytes and stay whole, while the `b` after them goes; keeping one of two
// four-byte characters leaves four bytes. A text within the limit is unchanged.
TEST(TruncateChars, CutsBetweenScalarValues) {
  const std::string e_acute = "\xc3\xa9";
  const struct {
    std::string text;
    std::size_t n;
    std::string kept;
  } cases[] = {
      {std::string(63, 'a') + e_acute + "b", 64, std::string(63, 'a') + e_acute},
      {std::string(64, 'a'), 64, std::string(64, 'a')},
      {std::string(300, 'x'), 256, std::string(256, 'x')},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
      {"", 0, ""},
      {"ab", 0, ""},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    truncate_chars(t, c.n);
    EXPECT_EQ(t, c.kept) << c.text;
  }
}

TEST(NormaliseAnnounced, CapsAndSortsWithoutRefusing) {
  // Every value is over its limit or out of order: id 300 is cut to 256, identity 70 to 64,
  // concurrency 40 to 16, and the senses are sorted with the repeated one dropped. The instance's
  // name and id are each a single character too long. Nothing is reported back; the values are
  // changed in place.
  Judge judge{std::string(300, 'i'), std::string(70, 'n'), JudgeKind::Person,
              {Sense::Files, Sense::Text, Sense::Text}, 40};
  std::optional<Instance> instance = Instance{std::string(65, 'm'), std::string(257, 'd')};
  normalise_announced(judge, instance);
  EXPECT_EQ(judge.concurrency, 16u);
  EXPECT_EQ(judge.id.size(), 256u);
  EXPECT_EQ(judge.identity.size(), 64u);
  EXPECT_EQ(judge.senses, (std::vector<Sense>{Sense::Text, Sense::Files}));
  EXPECT_EQ(instance->name.size(), 64u);
  EXPECT_EQ(instance->id.size(), 256u);

  // Zero is kept, as concurrency has an upper bound but is not raised to a minimum, and an
  // instance that is absent stays absent.
  Judge idle{"j", "J", JudgeKind::Person, {}, 0};
  std::optional<Instance> none;
  normalise_announced(idle, none);
  EXPECT_EQ(idle.concurrency, 0u);
  EXPECT_FALSE(none.has_value());
}

TEST(Stepped, WritesEveryVariantAndReadsItBack) {
  // Admitted appears twice because its peer is optional: without one the field is left out
  // altogether and not written as null. A refusal with an empty reason still writes `because`.
  const struct {
    Stepped stepped;
    std::string_view json;
  } cases[] = {
      {Stepped{Stepped::Begun{"e-1", "cHVi"}}, R"({"paired":"begun","exchange":"e-1","public":"cHVi"})"},
      {Stepped{Stepped::Answered{"e-1", "p", "c", "r"}},
       R"({"paired":"answered","exchange":"e-1","pake":"p","commitment":"c","proof":"r"})"},
      {Stepped{Stepped::Waiting{}}, R"({"paired":"waiting"})"},
      {Stepped{Stepped::Showing{sealed}}, R"({"paired":"showing","sealed":{"nonce":"bm9uY2U=","body":"Ym9keQ=="}})"},
      {Stepped{Stepped::Offered{sealed}}, R"({"paired":"offered","sealed":{"nonce":"bm9uY2U=","body":"Ym9keQ=="}})"},
      {Stepped{Stepped::Admitted{sealed, std::nullopt}},
       R"({"paired":"admitted","sealed":{"nonce":"bm9uY2U=","body":"Ym9keQ=="}})"},
      {Stepped{Stepped::Admitted{sealed, Sealed{"n", "b"}}},
       R"({"paired":"admitted","sealed":{"nonce":"bm9uY2U=","body":"Ym9keQ=="},"peer":{"nonce":"n","body":"b"}})"},
      {Stepped{Stepped::Refused{"nothing has been offered on that exchange"}},
       R"({"paired":"refused","because":"nothing has been offered on that exchange"})"},
      {Stepped{Stepped::Refused{""}}, R"({"paired":"refused","because":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_stepped(c.stepped), c.json);
    json::Read<Stepped> back = read_stepped(c.json);
    ASSERT_TRUE(back.ok()) << c.json;
    EXPECT_EQ(*back, c.stepped);
  }
}

TEST(Stepped, ReadsLenientlyAndRefusesWithItsDescriptions) {
  const std::string tags =
      "one of `begun`, `answered`, `waiting`, `showing`, `offered`, `admitted`, `refused`";
  // An empty refusal marks a body that reads. For `peer`, null, a missing field and a missing
  // array element are all accepted, but giving it twice is a duplicate even when both are null, so
  // having seen the field must be tracked apart from its value. `waiting` has no fields: its
  // object form ignores extras, while its array form refuses them. As with steps, the texts inside
  // are not checked for being base64.
  const struct {
    std::string_view body;
    std::string refusal;
  } cases[] = {
      {R"({"paired":"waiting","exchange":{"any":[1]}})", ""},
      {R"(["waiting"])", ""},
      {R"(["waiting",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"because":"x","paired":"refused"})", ""},
      {R"({"paired":"admitted","sealed":["n","b"],"peer":null})", ""},
      {R"(["admitted",["n","b"]])", ""},
      {R"(["admitted",["n","b"],["n","b"]])", ""},
      {R"(["admitted",["n","b"],["n","b"],1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["admitted"])", "invalid length 0, expected struct variant Stepped::Admitted with 2 elements"},
      {R"({"paired":"admitted","sealed":["n","b"],"peer":5})", "invalid type: integer `5`, expected struct Sealed"},
      {R"({"paired":"admitted","sealed":["n","b"],"peer":null,"peer":null})", "duplicate field `peer`"},
      {R"(["begun","e"])", "invalid length 1, expected struct variant Stepped::Begun with 2 elements"},
      {R"(["answered","e","p","c"])", "invalid length 3, expected struct variant Stepped::Answered with 4 elements"},
      {R"(["showing"])", "invalid length 0, expected struct variant Stepped::Showing with 1 element"},
      {R"(["offered"])", "invalid length 0, expected struct variant Stepped::Offered with 1 element"},
      {R"(["refused"])", "invalid length 0, expected struct variant Stepped::Refused with 1 element"},
      {R"({"paired":"begun","exchange":"e"})", "missing field `public`"},
      {R"({"paired":"refused"})", "missing field `because`"},
      {R"({"paired":"showing","sealed":"s"})", "invalid type: string \"s\", expected struct Sealed"},
      {R"({"paired":"answered","exchange":"e","pake":"not base64!","commitment":"","proof":"x"})", ""},
      {R"({"paired":"Waiting"})", "unknown variant `Waiting`, expected " + tags + " at line 1 column 19"},
      {R"({"paired":"waiting","paired":"waiting"})", "duplicate field `paired` at line 1 column 28"},
      {R"({"paired":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 14"},
      {R"(42)", "invalid type: integer `42`, expected internally tagged enum Stepped at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_stepped(c.body)), c.refusal) << c.body;
}

}  // namespace
}  // namespace kestrabel::network
