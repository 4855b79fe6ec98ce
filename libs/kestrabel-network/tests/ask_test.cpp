/*
 * Checks that asks are written as exact JSON and that this JSON, along with looser forms of it,
 * reads back to the same values. `every_variant` feeds the round trip, while tables of literal
 * text pin the written form and the wording of refusals. The sample builders and `tags_list` serve
 * several tests, so changing one of them also changes what those tests expect. The tests share no
 * mutable state and can run in any order.
 */
#include "kestrabel/network/ask.hpp"

#include <gtest/gtest.h>

#include "kestrabel/network/counted.hpp"
#include "wire_test_support.hpp"

namespace kestrabel::network {
namespace {

using testing::outcome;

Judge sample_judge() { return Judge{"j-1", "Ada", JudgeKind::Model, {Sense::Text, Sense::Image}, 2}; }

// The two entries cover both states of the optional hash: absent in the first, `ff00` in the
// second. The test of paths that are not UTF-8 also depends on the second entry, because it spoils
// `entries[1]`.
Manifest sample_manifest() {
  return Manifest{Instance{"desk", "i-1"},
                  "/photos",
                  {Entry{"a.jpg", 10, EntryKind::Image, std::nullopt},
                   Entry{"b/c.mp3", 20, EntryKind::Audio, std::string("ff00")}}};
}

// Holds every one of the 16 kinds, with a second `Join`, `Judge` and `Annotations` so that their
// optional fields occur both set and empty. `Piece` carries the largest u64 and the largest u32. A
// new kind needs an entry here and a higher count in `EveryVariantRoundTrips`.
std::vector<Ask> every_variant() {
  return {
      Ask{Ask::Join{"dec-1", sample_judge(), "ABC123", Instance{"desk", "i-1"}}},
      Ask{Ask::Join{"dec-1", sample_judge(), "", std::nullopt}},
      Ask{Ask::TheQuestion{"dec-1"}},
      Ask{Ask::Next{"dec-1", "j-1", {Sense::Text, Sense::Text, Sense::Files}}},
      Ask{Ask::Evidence{"L-1", "c-1"}},
      Ask{Ask::Blob{"L-1", "00ff"}},
      Ask{Ask::Pieces{"L-1", "00ff"}},
      Ask{Ask::Piece{"L-1", "00ff", 18446744073709551615u, 4294967295u}},
      Ask{Ask::Judge{"dec-1", Judgement{"L-1", Verdict::Left, "brighter"}}},
      Ask{Ask::Judge{"dec-1", Judgement{"L-1", Verdict::Skip, std::nullopt}}},
      Ask{Ask::GiveUp{"dec-1", "L-1"}},
      Ask{Ask::Standing{"dec-1"}},
      Ask{Ask::Listing{"dec-1", sample_manifest()}},
      Ask{Ask::Hashing{"dec-1", Instance{"desk", "i-1"}}},
      Ask{Ask::Surveyed{"dec-1", Manifest{Instance{"n", "i"}, "/", {}}}},
      Ask{Ask::WhoHas{"dec-1", "00ff"}},
      Ask{Ask::Peer{"dec-1", "00ff"}},
      Ask{Ask::Annotations{"dec-1", "c-1", std::nullopt, std::nullopt}},
      Ask{Ask::Annotations{"dec-1", std::nullopt, "c-1", "c-2"}},
  };
}

// Whole strings are compared, so field order, the lack of white space and the spelling of enum
// values (`MODEL`, `EQUAL`) are all fixed. An empty optional is written as `null` and an empty
// `code` as `""`; neither is left out.
TEST(Ask, WritesTheTagFirstAndEveryFieldInOrder) {
  const struct {
    Ask ask;
    std::string_view json;
  } cases[] = {
      {Ask{Ask::Standing{"dec-1"}}, R"({"ask":"standing","decision":"dec-1"})"},
      {Ask{Ask::Annotations{"d", std::nullopt, "a", "b"}},
       R"({"ask":"annotations","decision":"d","candidate":null,"left":"a","right":"b"})"},
      {Ask{Ask::Join{"d", sample_judge(), "", std::nullopt}},
       R"({"ask":"join","decision":"d","judge":{"id":"j-1","identity":"Ada","kind":"MODEL",)"
       R"("senses":["TEXT","IMAGE"],"concurrency":2},"code":"","instance":null})"},
      {Ask{Ask::Judge{"d", Judgement{"L-1", Verdict::Equal, std::nullopt}}},
       R"({"ask":"judge","decision":"d","judgement":{"lease":"L-1","verdict":"EQUAL","because":null}})"},
      {Ask{Ask::Piece{"L", "h", 7, 4294967295u}},
       R"({"ask":"piece","lease":"L","hash":"h","at":7,"length":4294967295})"},
      {Ask{Ask::Listing{"d", sample_manifest()}},
       R"({"ask":"listing","decision":"d","manifest":{"machine":{"name":"desk","id":"i-1"},"root":"/photos",)"
       R"("entries":[{"path":"a.jpg","size":10,"kind":"IMAGE","hash":null},)"
       R"({"path":"b/c.mp3","size":20,"kind":"AUDIO","hash":"ff00"}]}})"},
  };
  for (const auto& c : cases) {
    Result<std::string> written = write_ask(c.ask);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, c.json);
  }
}

TEST(Ask, EveryVariantRoundTrips) {
  std::size_t covered = 0;
  // One flag for each tag, found by the variant's own index. This relies on `ask_tags()` having an
  // entry for each alternative of the variant.
  std::vector<bool> seen(ask_tags().size(), false);
  for (const Ask& ask : every_variant()) {
    Result<std::string> written = write_ask(ask);
    ASSERT_TRUE(written.ok());
    json::Read<Ask> back = read_ask_body(*written);
    ASSERT_TRUE(back.ok()) << *written << ": " << back.error().message();
    EXPECT_EQ(*back, ask) << *written;
    // Counts a kind at its first appearance only: 19 asks bring `covered` to 16, because three
    // kinds come twice.
    if (!seen[ask.value.index()]) ++covered;
    seen[ask.value.index()] = true;
  }
  EXPECT_EQ(covered, 16u);
}

TEST(Ask, ManifestPathThatIsNotUtf8IsNotWritten) {
  // Four ways to break UTF-8: a byte that never occurs in it, an overlong form of `/`, an encoded
  // surrogate (U+D800), and a three-byte sequence cut off after two bytes.
  const std::string bad_bytes[] = {"\xff", "a\xc0\xaf", "\xed\xa0\x80", "\xe2\x82"};
  for (const std::string& bad : bad_bytes) {
    Manifest root_bad = sample_manifest();
    root_bad.root = bad;
    Manifest entry_bad = sample_manifest();
    // The first entry and the `x/` prefix are valid, so a writer that noticed the fault only on
    // reaching this path would already have appended part of the ask.
    entry_bad.entries[1].path = "x/" + bad;
    for (const Ask& ask : {Ask{Ask::Listing{"d", root_bad}}, Ask{Ask::Surveyed{"d", entry_bad}}}) {
      json::Writer w;
      // Opening an array puts text in the writer beforehand, so the check below can tell a writer
      // left as it was from one that was emptied.
      w.begin_array();
      Result<void> r = write_ask(w, ask);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), path_not_unicode);
      EXPECT_EQ(w.text(), "[");  // nothing of the ask was appended
    }
  }
  Manifest good = sample_manifest();
  // The bytes spell "été": characters outside ASCII are accepted as long as they are well formed.
  good.root = "/fotos/\xc3\xa9t\xc3\xa9";
  EXPECT_TRUE(write_ask(Ask{Ask::Listing{"d", good}}).ok());
}

// Refusals of an unknown tag quote this list whole. It follows the variant's indexes: `give_up`
// stands ninth here and has index 8.
const std::string tags_list =
    "one of `join`, `the_question`, `next`, `evidence`, `blob`, `pieces`, `piece`, `judge`, "
    "`give_up`, `standing`, `listing`, `hashing`, `surveyed`, `who_has`, `peer`, `annotations`";

// Columns count from 1 and point at the last byte read: for the repeated tag, column 23 is the
// closing quote of the second `"ask"`. Refusals about the tag carry such a place, while those
// about a field end without one.
TEST(Ask, ReadsLenientFormsAndRefusesWithExactTexts) {
  // 4294967296 is 2^32, still a valid integer, so it is refused for its value.
  // 18446744073709551616 is 2^64, which no 64-bit integer holds; it is read as floating point and
  // refused for its type. In the array form the tag is not counted, so `["standing"]` has length
  // 0, and optional fields at the end may be left off, as `["annotations","d"]` shows.
  const struct {
    std::string_view text;
    std::string refusal;  // "" when it reads
  } cases[] = {
      // The tag anywhere; unknown members skipped whatever they hold, repeated too.
      {R"({"decision":"d","ask":"standing"})", ""},
      {R"({"ask":"standing","x":[{"a":[1]}],"decision":"d","x":null})", ""},
      {R"({"\u0061sk":"standing","decision":"d"})", ""},
      // The tag: missing, repeated, of the wrong case, unknown, not a string.
      {R"({"ask":"standing","ask":"standing","decision":"d"})", "duplicate field `ask` at line 1 column 23"},
      {R"({"decision":"d"})", "missing field `ask` at line 1 column 16"},
      {R"([])", "missing field `ask` at line 1 column 2"},
      {R"({"ask":"Standing","decision":"d"})",
       "unknown variant `Standing`, expected " + tags_list + " at line 1 column 17"},
      {R"({"ask":"judgement"})", "unknown variant `judgement`, expected " + tags_list + " at line 1 column 18"},
      {R"({"ask":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 8"},
      {R"("standing")", "invalid type: string \"standing\", expected internally tagged enum Ask at line 1 column 10"},
      // Fields: width and class of integers.
      {R"({"ask":"piece","lease":"L","hash":"h","at":18446744073709551615,"length":4294967295})", ""},
      {R"({"ask":"piece","lease":"L","hash":"h","at":0,"length":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ask":"piece","lease":"L","hash":"h","at":0,"length":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"ask":"piece","lease":"L","hash":"h","at":0,"length":1.0})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"ask":"piece","lease":"L","hash":"h","at":18446744073709551616,"length":0})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      // Missing and repeated fields; the first missing in table order.
      {R"({"ask":"piece","lease":"L","length":1})", "missing field `hash`"},
      {R"({"ask":"join","decision":"d","judge":{"id":"j","identity":"J","kind":"PERSON","senses":[],"concurrency":1}})",
       "missing field `code`"},
      {R"({"ask":"standing","decision":"d","decision":"d"})", "duplicate field `decision`"},
      {R"({"ask":"hashing","decision":"d","machine":null})", "invalid type: null, expected struct Instance"},
      {R"({"ask":"next","decision":"d","judge":"j","slice":"TEXT"})",
       "invalid type: string \"TEXT\", expected a sequence"},
      {R"({"ask":"next","decision":"d","judge":"j","slice":["TEXT",{"TEXT":{}},{"IMAGE":null}]})", ""},
      {R"({"ask":"next","decision":"d","judge":"j","slice":["text"]})",
       "unknown variant `text`, expected one of `TEXT`, `IMAGE`, `AUDIO`, `VIDEO`, `FIGURES`, `FILES`"},
      {R"({"ask":"annotations","decision":"d"})", ""},
      // The array form.
      {R"(["standing","d"])", ""},
      {R"(["standing"])", "invalid length 0, expected struct variant Ask::Standing with 1 element"},
      {R"(["standing","d","e"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["annotations","d"])", ""},
      {R"(["piece","L","h",0])", "invalid length 3, expected struct variant Ask::Piece with 4 elements"},
      {R"(["join","d",{"id":"j","identity":"J","kind":"PERSON","senses":[],"concurrency":1},"c"])", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_ask_body(c.text)), c.refusal) << c.text;
  }
}

// `judge` comes last in this input but is written before `code`: the order of writing is fixed and
// does not follow the order of reading.
TEST(Ask, OptionalFieldsReadAsAbsentAndWriteAsNull) {
  json::Read<Ask> join = read_ask_body(
      R"({"ask":"join","decision":"d","code":"c","instance":null,)"
      R"("judge":{"id":"j","identity":"J","kind":"PERSON","senses":[],"concurrency":1}})");
  ASSERT_TRUE(join.ok());
  EXPECT_FALSE(std::get<Ask::Join>(join->value).instance.has_value());
  EXPECT_EQ(*write_ask(*join),
            R"({"ask":"join","decision":"d","judge":{"id":"j","identity":"J","kind":"PERSON",)"
            R"("senses":[],"concurrency":1},"code":"c","instance":null})");

  json::Read<Ask> slice = read_ask_body(R"({"ask":"next","decision":"d","judge":"j","slice":["TEXT","TEXT"]})");
  ASSERT_TRUE(slice.ok());
  // A slice is a sequence and not a set, so the repeated sense is kept.
  EXPECT_EQ(std::get<Ask::Next>(slice->value).slice, (std::vector<Sense>{Sense::Text, Sense::Text}));
}

// Default-constructed asks are enough here, since the tag's text depends on the alternative held
// and not on its fields.
TEST(Ask, TagTextsByIndex) {
  EXPECT_EQ(ask_tag_text(Ask{Ask::Judge{}}), "judge");
  EXPECT_EQ(ask_tag_text(Ask{Ask::Annotations{}}), "annotations");
  EXPECT_EQ(*ask_tag("give_up"), 8u);
  EXPECT_EQ(outcome(ask_tag("Judge")), "unknown variant `Judge`, expected " + tags_list);
}

// Inside a sealed, counted ask the fields' refusals get the place at which
// the Counted's reading stopped.
TEST(Ask, ReadsAsTheMessageOfACounted) {
  // The array form is accepted as a message too. Nothing remembers which form was read, so writing
  // gives the tagged object.
  json::Read<Counted<Ask>> counted = read_counted<Ask>(R"({"counter":3,"message":["standing","dec-1"]})");
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted->message, (Ask{Ask::Standing{"dec-1"}}));
  EXPECT_EQ(write_counted(*counted), R"({"counter":3,"message":{"ask":"standing","decision":"dec-1"}})");

  // Column 41 closes the ask and column 42 closes the Counted around it, so the place given is the
  // outer brace.
  EXPECT_EQ(outcome(read_counted<Ask>(R"({"counter":3,"message":{"ask":"standing"}})")),
            "missing field `decision` at line 1 column 42");
}

}  // namespace
}  // namespace kestrabel::network
