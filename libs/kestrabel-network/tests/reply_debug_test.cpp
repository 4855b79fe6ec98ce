/*
 * Pins the one-line debug text of replies, pairing answers and quoted strings, and the sentences
 * shown for join errors. Each test walks a table of values and expected texts and compares whole
 * strings, so a renamed field, a changed order or a different space fails. The error sentences can
 * carry a rendered reply inside them, which ties the two kinds of text together.
 */
#include "kestrabel/network/reply_debug.hpp"

#include <gtest/gtest.h>

#include "kestrabel/network/join_error.hpp"

namespace kestrabel::network {
namespace {

TEST(ReplyDebug, RendersVariantsAndRecordsOnOneLine) {
  // The string members all differ, down to j and J, so two fields swapped in the rendering would
  // show up in the text.
  const Lease lease{"L-1", "a", "b", "c", 3, {Sense::Image, Sense::Figures}, "j", "J", 12};
  // Candidate ids in a lease are wrapped as CandidateId("a"), but the other ids are plain strings.
  // Sets and free objects come out in ascending order whatever order they were given in: 4096, 512
  // shows as {512, 4096}, and keys b, a as a, b. A double keeps its class, so 2.0 shows as 2.0 and
  // the integer 2 as 2. Optional values show as None or Some(3).
  const struct {
    Reply reply;
    std::string_view text;
  } cases[] = {
      {Reply{Reply::Question{"ab", 2}}, R"(Question { criterion: "ab", criterion_version: 2 })"},
      {Reply{Reply::Comparison{lease}},
       R"(Comparison { lease: Lease { id: "L-1", left: CandidateId("a"), right: CandidateId("b"), criterion: "c", )"
       R"(criterion_version: 3, slice: [Image, Figures], judge: "j", judged_as: "J", expected_gain: 12 } })"},
      {Reply{Reply::Hashing{{4096, 512}}}, "Hashing { sizes: {512, 4096} }"},
      {Reply{Reply::Hashing{}}, "Hashing { sizes: {} }"},
      {Reply{Reply::Evidence{"c", {}, json::Value(json::Object{{"b", 2}, {"a", "x"}}), {}}},
       R"(Evidence { of: "c", slice: [], body: Object {"a": String("x"), "b": Number(2)}, holdings: [] })"},
      {Reply{Reply::Evidence{"c", {Sense::Text}, json::Value(2.0),
                             {Holding{"h", 5, "a.png", Sense::Image}}}},
       R"(Evidence { of: "c", slice: [Text], body: Number(2.0), holdings: [Holding { hash: "h", size: 5, )"
       R"(called: "a.png", sense: Image }] })"},
      {Reply{Reply::Evidence{"c", {}, json::Value(json::Array{json::Value(), true, -3, 1e21}), {}}},
       R"(Evidence { of: "c", slice: [], body: Array [Null, Bool(true), Number(-3), Number(1e+21)], holdings: [] })"},
      {Reply{Reply::Annotations{"a against b",
                                {AnnotationClaim{"n", "", "x", json::Value(), std::nullopt},
                                 AnnotationClaim{"m", "ada", "y", json::Value(json::Object{{"kind", "whole_comparison"}}), 3}}}},
       R"(Annotations { of: "a against b", items: [AnnotationClaim { id: "n", author: "", note: "x", locus: Null, )"
       R"(criterion_version: None }, AnnotationClaim { id: "m", author: "ada", note: "y", )"
       R"(locus: Object {"kind": String("whole_comparison")}, criterion_version: Some(3) }] })"},
      {Reply{Reply::Pieces{Chunked{"w", 9, {Piece{"p", 9}}}}},
       R"(Pieces { chunked: Chunked { whole: "w", size: 9, pieces: [Piece { hash: "p", length: 9 }] } })"},
      {Reply{Reply::Piece{"h", 18446744073709551615u, ""}}, R"(Piece { hash: "h", at: 18446744073709551615, base64: "" })"},
      {Reply{Reply::Gathered{Collapsed{1, 2, 3, 4, 5}}},
       "Gathered { collapsed: Collapsed { machines: 1, files: 2, distinct: 3, duplicates: 4, bytes_saved: 5 } }"},
      {Reply{Reply::Held{"h", {Instance{"desk", "i"}}}}, R"(Held { hash: "h", machines: [Instance { name: "desk", id: "i" }] })"},
      {Reply{Reply::Joined{"t", {Sense::Audio, Sense::Video, Sense::Files}, "c", 1}},
       R"(Joined { token: "t", senses: [Audio, Video, Files], criterion: "c", criterion_version: 1 })"},
      {Reply{Reply::Standing{1, 2, 0, true}}, "Standing { settled: 1, unknown: 2, conflicts: 0, goal_met: true }"},
      {Reply{Reply::Recorded{false}}, "Recorded { crosscheck: false }"},
      {Reply{Reply::Blob{"h", "aGk="}}, R"(Blob { hash: "h", base64: "aGk=" })"},
      {Reply{Reply::Wait{"w"}}, R"(Wait { because: "w" })"},
      {Reply{Reply::Refused{"r"}}, R"(Refused { because: "r" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(show_reply(c.reply), c.text);
}

TEST(ReplyDebug, EscapesStringsByUnicodeCategory) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"a\tb\nc\"d\\e\x01" "f\xc3\xa9", R"("a\tb\nc\"d\\e\u{1}fé")"},
      {"e\xcc\x81", R"("e\u{301}")"},              // a combining accent
      {"\xc2\xa0", R"("\u{a0}")"},                 // no-break space
      {"' x", R"("' x")"},                         // single quote and space stay
      {std::string_view("\0r\r", 3), R"("\0r\r")"},
      {"\xe2\x80\xa8\xe2\x80\x8b", R"("\u{2028}\u{200b}")"},  // line separator, zero width space
      {"\xee\x80\x80", R"("\u{e000}")"},           // private use
      {"\x7f", R"("\u{7f}")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // printable non-ASCII as itself
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.shown) << c.text;
}

TEST(ReplyDebug, RendersPairingAnswers) {
  // The body holds a quote, so every answer that nests this record also shows that strings inside
  // it are escaped.
  const Sealed s{"n=", "b\""};
  // Admitted appears twice because its peer is optional: without one it shows None, with one the
  // whole record is wrapped in Some.
  const struct {
    Stepped stepped;
    std::string_view text;
  } cases[] = {
      {Stepped{Stepped::Waiting{}}, "Waiting"},
      {Stepped{Stepped::Begun{"e", "p"}}, R"(Begun { exchange: "e", public: "p" })"},
      {Stepped{Stepped::Answered{"e", "p", "c", "r"}},
       R"(Answered { exchange: "e", pake: "p", commitment: "c", proof: "r" })"},
      {Stepped{Stepped::Showing{s}}, R"(Showing { sealed: Sealed { nonce: "n=", body: "b\"" } })"},
      {Stepped{Stepped::Offered{s}}, R"(Offered { sealed: Sealed { nonce: "n=", body: "b\"" } })"},
      {Stepped{Stepped::Admitted{s, std::nullopt}}, R"(Admitted { sealed: Sealed { nonce: "n=", body: "b\"" }, peer: None })"},
      {Stepped{Stepped::Admitted{s, s}},
       R"(Admitted { sealed: Sealed { nonce: "n=", body: "b\"" }, peer: Some(Sealed { nonce: "n=", body: "b\"" }) })"},
      {Stepped{Stepped::Refused{""}}, R"(Refused { because: "" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(show_stepped(c.stepped), c.text);
}

TEST(JoinErrorText, FourKindsThreeTexts) {
  // Unexpected and too_long share one opening, which is why four kinds give three texts. An empty
  // reason still leaves the opening with its colon and trailing space.
  const struct {
    JoinError error;
    std::string_view text;
  } cases[] = {
      {JoinError::refused(""), "the host refused: "},
      {JoinError::unreachable("no answer within 30 seconds"), "could not reach the host: no answer within 30 seconds"},
      {JoinError::unexpected("expected a pair, got " + show_reply(Reply{Reply::Question{"ab", 2}})),
       R"(the host said something unexpected: expected a pair, got Question { criterion: "ab", criterion_version: 2 })"},
      {JoinError::too_long("that answer is longer than 1048576 bytes"),
       "the host said something unexpected: that answer is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(show_join_error(c.error), c.text);
}

}  // namespace
}  // namespace kestrabel::network
