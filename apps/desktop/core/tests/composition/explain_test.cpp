/*
 * Checks how a policy read from JSON turns the verdicts of separate evidence layers into one
 * composed outcome, and the exact sentence that explains it. One table runs the rule kinds through
 * the same path: the policy text is read, explain_composed_verdict gets it with the layers'
 * verdicts and a list of judges' statements, and the kind, sentence, verdict and returned
 * statements are compared. A second test covers layer_verdicts, which reduces several judges'
 * statements about one layer to a single verdict.
 */
#include "kestrabel/core/composition/explain.hpp"

#include "kestrabel/core/composition/layered_view.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrabel::core::composition {
namespace {

constexpr Verdict L = Verdict::Left;
constexpr Verdict R = Verdict::Right;
constexpr Verdict E = Verdict::Equal;
constexpr Verdict S = Verdict::Skip;

// Uses EXPECT rather than ASSERT because the function returns a value; a text that does not read
// fails the test and the case then runs with a default Policy.
Policy rule(std::string_view text) {
  auto read = json::read_body_with(text, [](json::Source& s) { return read_policy(s); });
  EXPECT_TRUE(read.ok()) << text;
  return read.ok() ? std::move(read).value() : Policy{};
}

TEST(ExplainComposedVerdict, Sentences) {
  const std::string veto_majority = R"({"policy":"veto","sense":"TEXT","then":{"policy":"majority"}})";
  // Skipped layers carry no vote: the unanimous row with audio skipped counts 2 slices, not 3.
  // EQUAL is a position for unanimous, where it breaks agreement with LEFT, but majority leaves it
  // out, so one RIGHT beside one EQUAL wins 1 to 0.
  const struct {
    std::string policy;
    // A weight applies to the layer whose key its slice gives, and the first entry for a repeated
    // slice counts: TEXT 5, TEXT 1 and IMAGE 3 come out as 5 against 3, not 6 against 3. A weight
    // for an absent layer adds nothing, so AUDIO 4 alone leaves image and text unweighted and the
    // outcome silent.
    LayerVerdicts verdicts;
    // An in_order rule takes the first listed layer that picks a side. With none picking one, it
    // settles EQUAL in the rows where some layer said EQUAL, even an unlisted one, and is silent
    // where only unlisted layers took sides.
    Composed::Kind kind;
    Verdict verdict;  // for settled
    // For a veto the wording depends on what then makes of the remaining layers. With text LEFT
    // over audio RIGHT, image LEFT and video LEFT, the majority is LEFT 2 to 1 and text merely
    // ruled the other out; without video the rest split 1 to 1, and the sentence speaks of the
    // candidate the other evidence preferred.
    std::string because;
  } cases[] = {
      // unanimous
      {R"({"policy":"unanimous"})", {{"audio", S}, {"image", L}, {"text", R}}, Composed::Kind::Disagreed, S,
       "image says the first, text says the second"},
      {R"({"policy":"unanimous"})", {{"image", L}, {"text", E}}, Composed::Kind::Disagreed, S,
       "image says the first, text says neither"},
      {R"({"policy":"unanimous"})", {{"audio", S}, {"image", L}, {"text", L}}, Composed::Kind::Settled, L,
       "every one of the 2 evidence slices agreed"},
      {R"({"policy":"unanimous"})", {{"image", S}}, Composed::Kind::Silent, S, ""},
      {R"({"policy":"unanimous"})", {}, Composed::Kind::Silent, S, ""},
      // majority
      {R"({"policy":"majority"})", {{"image", L}, {"text", L}, {"video", R}}, Composed::Kind::Settled, L,
       "2 of the evidence slices to 1"},
      {R"({"policy":"majority"})", {{"audio", E}, {"image", L}, {"text", R}}, Composed::Kind::Disagreed, S,
       "the slices split 1 against 1"},
      {R"({"policy":"majority"})", {{"image", R}, {"text", E}}, Composed::Kind::Settled, R,
       "1 of the evidence slices to 0"},
      {R"({"policy":"majority"})", {{"image", E}}, Composed::Kind::Silent, S, ""},
      // weighted
      {R"({"policy":"weighted","weights":[["TEXT",3],["IMAGE",1]]})", {{"image", R}, {"text", L}},
       Composed::Kind::Settled, L, "weighted 3 against 1"},
      {R"({"policy":"weighted","weights":[["TEXT",1],["IMAGE",3]]})", {{"image", R}, {"text", L}},
       Composed::Kind::Settled, R, "weighted 3 against 1"},
      {R"({"policy":"weighted","weights":[["TEXT",2],["IMAGE",2]]})", {{"image", R}, {"text", L}},
       Composed::Kind::Disagreed, S, "the weights came out level at 2 each"},
      {R"({"policy":"weighted","weights":[["AUDIO",4]]})", {{"image", R}, {"text", L}}, Composed::Kind::Silent, S,
       ""},
      {R"({"policy":"weighted","weights":[["TEXT",5],["TEXT",1],["IMAGE",3]]})", {{"image", R}, {"text", L}},
       Composed::Kind::Settled, L, "weighted 5 against 3"},
      {R"({"policy":"weighted","weights":[[["TEXT","IMAGE"],2],["AUDIO",1]]})", {{"audio", L}, {"image+text", R}},
       Composed::Kind::Settled, R, "weighted 2 against 1"},
      // in order
      {R"({"policy":"in_order","order":["IMAGE","TEXT"]})", {{"image", E}, {"text", R}}, Composed::Kind::Settled, R,
       "decided on text"},
      {R"({"policy":"in_order","order":["IMAGE","TEXT"]})", {{"audio", E}, {"image", S}, {"text", S}},
       Composed::Kind::Settled, E, "nothing separated them on image, then text"},
      {R"({"policy":"in_order","order":[]})", {{"audio", E}}, Composed::Kind::Settled, E,
       "nothing separated them on "},
      {R"({"policy":"in_order","order":["AUDIO"]})", {{"image", L}, {"text", R}}, Composed::Kind::Silent, S, ""},
      {R"({"policy":"in_order","order":[[]]})", {{"everything", L}, {"text", R}}, Composed::Kind::Settled, L,
       "decided on everything"},
      // veto on text, then majority
      {veto_majority, {{"audio", R}, {"image", R}, {"text", L}}, Composed::Kind::Settled, L,
       "text ruled out the candidate the other evidence preferred"},
      {veto_majority, {{"audio", R}, {"image", L}, {"text", L}, {"video", L}}, Composed::Kind::Settled, L,
       "text ruled the other out"},
      {veto_majority, {{"audio", R}, {"image", L}, {"text", L}}, Composed::Kind::Settled, L,
       "text ruled out the candidate the other evidence preferred"},
      {veto_majority, {{"image", L}, {"text", R}}, Composed::Kind::Settled, R,
       "text ruled out the candidate the other evidence preferred"},
      {veto_majority, {{"audio", S}, {"image", S}, {"text", R}}, Composed::Kind::Settled, R,
       "text ruled the other out"},
      // a veto that does not rule passes the rest to then, unmentioned
      {veto_majority, {{"audio", R}, {"image", R}, {"text", E}}, Composed::Kind::Settled, R,
       "2 of the evidence slices to 0"},
      {R"({"policy":"veto","sense":"TEXT","then":{"policy":"unanimous"}})", {{"image", L}, {"text", E}},
       Composed::Kind::Settled, L, "every one of the 1 evidence slices agreed"},
      // a then settling EQUAL still counts as the other evidence preferring
      {R"({"policy":"veto","sense":"TEXT","then":{"policy":"in_order","order":["IMAGE"]}})",
       {{"image", E}, {"text", L}}, Composed::Kind::Settled, L,
       "text ruled out the candidate the other evidence preferred"},
      // a list reaches the layer with exactly its key
      {R"({"policy":"veto","sense":["TEXT","IMAGE"],"then":{"policy":"unanimous"}})",
       {{"image", R}, {"image+text", L}, {"text", R}}, Composed::Kind::Settled, L,
       "image+text ruled out the candidate the other evidence preferred"},
      // nested vetoes: each removes its own layer
      {R"({"policy":"veto","sense":"AUDIO","then":{"policy":"veto","sense":"TEXT","then":{"policy":"majority"}}})",
       {{"audio", S}, {"image", L}, {"text", R}}, Composed::Kind::Settled, R,
       "text ruled out the candidate the other evidence preferred"},
      {R"({"policy":"veto","sense":"AUDIO","then":{"policy":"veto","sense":"TEXT","then":{"policy":"majority"}}})",
       {{"audio", L}, {"image", L}, {"text", R}}, Composed::Kind::Settled, L,
       "audio ruled out the candidate the other evidence preferred"},
  };
  // The same two statements go into every case and need not match its layer verdicts; they serve
  // to show whether they are handed back.
  const std::vector<JudgeSaid> statements = {{"j1", {Sense::Image}, L}, {"", {Sense::Text}, R}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy + " " + c.because);
    Composed got = explain_composed_verdict(rule(c.policy), c.verdicts, statements);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.because, c.because);
    // Disagreed and silent rows leave the verdict unchecked, so their S says nothing about what
    // Composed holds there.
    if (c.kind == Composed::Kind::Settled) {
      EXPECT_EQ(got.verdict, c.verdict);
    }
    // Only a disagreement carries the judges' statements, in the order they were given.
    if (c.kind == Composed::Kind::Disagreed) {
      EXPECT_EQ(got.said, statements);
    } else {
      EXPECT_TRUE(got.said.empty());
    }
  }
}

TEST(LayerVerdicts, MajorityWithinEachLayer) {
  const std::vector<Sense> text = {Sense::Text};
  const std::vector<Sense> both = {Sense::Text, Sense::Image};
  const std::vector<JudgeSaid> statements = {
      {"j1", text, L}, {"j2", text, R}, {"j3", text, L},  // 2 to 1: the majority's side
      {"j1", both, L}, {"j2", both, R},                   // balanced: cancel
      {"j1", {}, E},   {"j2", {}, S},                     // no side: a tie said
      {"j1", {Sense::Audio}, S},                          // nothing said
  };
  // A layer where nobody took a side still gets an entry, as audio does with SKIP. The key does
  // not follow the order the senses were given in: Text, Image becomes image+text, and an empty
  // list becomes everything.
  EXPECT_EQ(layer_verdicts(statements),
            (LayerVerdicts{{"audio", S}, {"everything", E}, {"image+text", S}, {"text", L}}));
}

}  // namespace
}  // namespace kestrabel::core::composition
