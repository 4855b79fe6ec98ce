/*
 * Fixes the exact JSON text that commands are written as. Each case pairs a Command built in code,
 * partly from the shared sample values, with the full text expected from write_command_json, so
 * member order, explicit nulls, number formatting and escaping are all part of the comparison.
 * Small helpers make the values that are awkward to spell inline. A separate test covers removing
 * listed strings from a vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestrabel/records/command.hpp"
#include "samples.hpp"

namespace kestrabel::records::testing {
namespace {

using C = Command;

// JSON has no spelling for these values, so they are the inputs for the null cases. The float
// infinity is separate because the image rectangle holds floats, which the writer has to handle at
// their own width.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInf32 = std::numeric_limits<float>::infinity();

// Starts from the third sample, which is why the expected text carries the id note-3, the media
// subject and supersedes note-1; only the locus is replaced. Reordering the samples would break
// that case.
Annotation rect_note(FocalRegion rect) {
  Annotation a = sample_annotations()[2];
  a.locus = AnnotationLocus{rect};
  return a;
}

// The number and the confidence are set separately so that one can be finite while the other is
// not: with 1e-7 and infinity the value is written as 1e-7 and only the confidence turns into
// null.
AttributeValue number_attribute(double number, std::optional<double> confidence) {
  AttributeValue v = bare_attribute();
  v.value = AttrValue{AttrValue::Number{number}};
  v.confidence = confidence;
  return v;
}

// The expected text is held as a view, so it must refer to storage that outlives the case; the
// string literals used below do.
struct WriteCase {
  Command command;
  std::string_view want;
};

TEST(RecordsCommandWrite, ExactText) {
  Provenance unsure = bare_provenance();
  // A NaN at float width inside a nested record: the expected text has null for this confidence
  // while the members around it keep their values.
  unsure.confidence = std::numeric_limits<float>::quiet_NaN();
  AttributeValue cited = bare_attribute();
  cited.provenance = unsure;

  // Absent optionals appear as null and empty lists as [], so no member is dropped from the text.
  // Floats are written with the fewest digits that identify them at their own width: 0.93f gives
  // 0.93, where widening it to double first would give 0.9300000071525574. Integers keep all their
  // digits down to -9223372036854775808. In the rename case the name is split into several
  // literals because a \x escape swallows every hex digit after it: "\x07b" would be read as one
  // character, 0x7b.
  const WriteCase cases[] = {
      {{C::NoteBlind{true}}, R"({"op":"note_blind","on":true})"},
      {{C::SetGoal{RankingGoal::shortlist(3)}}, R"({"op":"set_goal","goal":{"goal":"shortlist","k":3}})"},
      {{C::SetGoal{RankingGoal::pick_one()}}, R"({"op":"set_goal","goal":{"goal":"pick_one"}})"},
      {{C::UpdateCandidate{"c", "t", std::nullopt, "n", std::nullopt}},
       R"({"op":"update_candidate","candidate":"c","title":"t","subtitle":null,"notes":"n","content":null})"},
      {{C::RecordPreference{"e", "a", "b", Outcome::skip(), JudgementSource::JudgedInPlace, false, std::nullopt}},
       R"({"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"skip"},"source":"JUDGED_IN_PLACE","blind":false,"judged_by":null})"},
      {{C::SetCriterion{std::nullopt}}, R"({"op":"set_criterion","criterion":null})"},
      {{C::SetComposition{std::nullopt}}, R"({"op":"set_composition","composition":null})"},
      {{C::SetComposition{sample_composition()}},
       R"({"op":"set_composition","composition":{"alpha":{"a":true,"z":null},"policy":"majority","weights":[1,-2,0.5]}})"},
      {{C::Import{{}, {}}}, R"({"op":"import","created":[],"refreshed":[]})"},
      {{C::SetRequirements{{}}}, R"({"op":"set_requirements","requirements":[]})"},
      // Floats that are not finite are written as null, at either width.
      {{C::OverrideAttribute{"c", "k", AttrValue{AttrValue::Number{kNan}}}},
       R"({"op":"override_attribute","candidate":"c","key":"k","value":{"type":"number","value":null}})"},
      {{C::SetAttribute{"c", "k", number_attribute(1e-7, kInf)}},
       R"({"op":"set_attribute","candidate":"c","key":"k","value":{"value":{"type":"number","value":1e-7},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null}})"},
      {{C::SetRequirements{{Requirement{"r", "k", "x", {}, RequirementTest{RequirementOp::Over, -kInf, RequirementUnit::Number, std::nullopt}}}}},
       R"({"op":"set_requirements","requirements":[{"id":"r","key":"k","rule":"x","marks":[],"test":{"op":"OVER","amount":null,"unit":"NUMBER","currency":null}}]})"},
      {{C::Annotate{rect_note(FocalRegion{kInf32, 0.93f, 1e-7f, 1e13f})}},
       R"({"op":"annotate","annotation":{"id":"note-3","subject":{"kind":"media","candidate":"cand-a","media":"media-1"},"locus":{"kind":"image_rect","x":null,"y":0.93,"width":1e-7,"height":1e+13},"note":"the left one is quieter","author":"","supersedes":"note-1","created":1700000000000}})"},
      {{C::SetAttribute{"c", "k", cited}},
       R"({"op":"set_attribute","candidate":"c","key":"k","value":{"value":{"type":"text","value":"x"},"source":"USER","source_ref":null,"provenance":{"document":"C:\\docs\\offer.pdf","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"£1,200","after":""},"confidence":null,"review_state":"CONFIRMED","user_override":null}})"},
      // Escapes: controls only; the solidus, U+007F and non-ASCII text stay.
      {{C::RenameDecision{"a\x07" "b\x1f" "c\"d\\e/f\x7f" "é\b\t\n\f\r"}},
       "{\"op\":\"rename_decision\",\"name\":\"a\\u0007b\\u001fc\\\"d\\\\e/f\x7f\xc3\xa9\\b\\t\\n\\f\\r\"}"},
      {{C::Annotate{sample_annotations()[0]}},
       R"({"op":"annotate","annotation":{"id":"note-1","subject":{"kind":"comparison","left":"cand-a","right":"cand-b","criterion_version":4294967295},"locus":{"kind":"whole_comparison"},"note":"the left one is quieter","author":"","supersedes":null,"created":-9223372036854775808}})"},
      {{C::SetArchivedEach{{{"a", true}, {"b", false}}}}, R"({"op":"set_archived_each","states":[["a",true],["b",false]]})"},
      {{C::SetReviewStateEach{"c", {{"price", ReviewState::Unreviewed}}}},
       R"({"op":"set_review_state_each","candidate":"c","states":[["price","UNREVIEWED"]]})"},
      {{C::Import{{}, {sample_refreshed()[0]}}},
       R"({"op":"import","created":[],"refreshed":[{"candidate":"cand-1","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}]})"},
  };
  for (const WriteCase& c : cases) {
    Result<std::string> text = write_command_json(c.command);
    // Ends the test at the first failed write, because the next line dereferences the result.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.want);
  }
}

TEST(RecordsCommandWrite, RemoveListedStrings) {
  std::vector<std::string> list = {"a", "b", "a", "c", ""};
  remove_listed_strings(list, {"a", ""});
  // Both copies of "a" are gone, not just the first, and the strings that remain keep their order.
  EXPECT_EQ(list, (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace kestrabel::records::testing
