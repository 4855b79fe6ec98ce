/*
 * Builds the sample values that the round-trip tests write and read back. Small builders feed
 * larger ones: a full provenance goes into attributes and blocks, blocks into readings, readings
 * into imported and refreshed records, and these into commands. Functions return fresh values, so
 * a caller may change what it gets. The order inside the returned lists matters, because some
 * callers pick a sample by its index.
 */
#pragma once

// Sample values of every record, each optional member both absent and
// present, and one or more commands of every operation.

#include <limits>
#include <vector>

#include "kestrabel/records/command.hpp"

namespace kestrabel::records::testing {

inline Provenance bare_provenance() {
  Provenance p;
  // In memory the path holds single backslashes, which JSON must escape; the quote below adds a
  // character outside ASCII.
  p.document = "C:\\docs\\offer.pdf";
  p.span.quote = "£1,200";
  return p;
}

inline Provenance full_provenance() {
  Provenance p = bare_provenance();
  p.sheet = "Sheet 1";
  p.page = 12;
  // 0.1f has no exact binary form while the other three do, so the text written for it must read
  // back to the very same float. The confidence of 0.93f tests the same thing.
  p.rect = FocalRegion{0.1f, 0.25f, 0.5f, 0.125f};
  p.picture = "pictures/p12.png";
  p.confidence = 0.93f;
  p.span.before = "Price: ";
  p.span.after = " per month";
  return p;
}

inline std::vector<AttrValue> sample_attr_values() {
  // The values press on the edges of reading and writing: quotes and a newline, an empty text, a
  // large float, and the smallest 64-bit integer. 2024-02-30 is no real day and 255 is far above
  // the 5 beside it. Both have to survive unchanged, so a reader that began to check dates or
  // ratings would fail the round trip.
  return {
      AttrValue{AttrValue::Text{"red \"cherry\"\n"}},
      AttrValue{AttrValue::LongText{""}},
      AttrValue{AttrValue::Number{-12.5}},
      AttrValue{AttrValue::Number{1e16}},
      AttrValue{AttrValue::Currency{120000, "JPY"}},
      AttrValue{AttrValue::Currency{std::numeric_limits<std::int64_t>::min(), "GBP"}},
      AttrValue{AttrValue::Duration{3600}},
      AttrValue{AttrValue::Date{"2024-02-30"}},
      AttrValue{AttrValue::Boolean{false}},
      AttrValue{AttrValue::Enum{"large"}},
      AttrValue{AttrValue::Rating{255, 5}},
      AttrValue{AttrValue::Url{"https://example.org/a?b=c"}},
  };
}

inline AttributeValue bare_attribute() {
  // Leaves source_ref, provenance, confidence and user_override unset, so that these are written
  // as null.
  AttributeValue v;
  v.value = AttrValue{AttrValue::Text{"x"}};
  v.source = ValueSource::User;
  v.review_state = ReviewState::Confirmed;
  return v;
}

inline AttributeValue full_attribute() {
  AttributeValue v;
  v.value = AttrValue{AttrValue::Currency{234000, "GBP"}};
  v.source = ValueSource::Extracted;
  v.source_ref = "offer.pdf p. 12";
  v.provenance = full_provenance();
  v.confidence = 0.5;
  v.review_state = ReviewState::Corrected;
  // Differs from the value above, 230000 against 234000, so a mix-up of the two members would show
  // in the comparison.
  v.user_override = AttrValue{AttrValue::Currency{230000, "GBP"}};
  return v;
}

inline std::vector<Annotation> sample_annotations() {
  Annotation a;
  a.id = "note-1";
  // 4294967295 is the largest unsigned 32-bit number, which a signed 32-bit reading would lose.
  a.subject = AnnotationSubject{AnnotationSubject::Comparison{"cand-a", "cand-b", 4294967295u}};
  a.locus = AnnotationLocus{AnnotationLocus::WholeComparison{}};
  a.note = "the left one is quieter";
  a.author = "";
  a.created = std::numeric_limits<std::int64_t>::min();
  // Each annotation starts as a copy of the one before and changes a few members, so anything not
  // set again carries over: the note and the empty author reach all four, and supersedes passes
  // from b to c.
  Annotation b = a;
  b.id = "note-2";
  b.subject = AnnotationSubject{AnnotationSubject::Candidate{"cand-a"}};
  b.locus = AnnotationLocus{AnnotationLocus::TimeRange{0.25, 0.125}};
  b.supersedes = "note-1";
  b.created = 1700000000000;
  Annotation c = b;
  c.id = "note-3";
  c.subject = AnnotationSubject{AnnotationSubject::Media{"cand-a", "media-1"}};
  c.locus = AnnotationLocus{FocalRegion{0.0f, 1.0f, 0.5f, 1e-7f}};
  Annotation d = c;
  d.id = "note-4";
  d.locus = AnnotationLocus{TextSpan{"before ", "quoted", " after"}};
  // Clears what was copied from c, so that a text span is also tested without an earlier note.
  d.supersedes.reset();
  return {a, b, c, d};
}

inline std::vector<Requirement> sample_requirements() {
  Requirement bare{"req-1", "price", "under £20", {}, std::nullopt};
  // Members are filled by position: id, key, rule, marks, test. This one has marks and a test
  // without a currency, and the next has a currency and no marks, so each optional part occurs
  // both ways.
  Requirement full{"req-2", "lead_time", "at most 3 weeks",
                   {{"cand-a", RequirementMark::Passes}, {"cand-b", RequirementMark::Fails}},
                   RequirementTest{RequirementOp::AtMost, 3.0, RequirementUnit::Weeks, std::nullopt}};
  Requirement money{"req-3", "price", "under £20", {},
                    RequirementTest{RequirementOp::Under, 20.0, RequirementUnit::Money, "GBP"}};
  return {bare, full, money};
}

inline SourceBlock sample_block(bool with_provenance) {
  // The three numbers differ from one another, so two members swapped by the reader or the writer
  // would be noticed.
  SourceBlock b{"import:ab:0", "offer.pdf", 2, 5, 7, "Price: £1,200 per month", std::nullopt};
  if (with_provenance) b.provenance = full_provenance();
  return b;
}

inline BlockPlacement sample_placement() {
  // Two holders, one for each way of being placed.
  return BlockPlacement{"import:ab:0", {{"cand-a", PlacedBy::Reader}, {"cand-b", PlacedBy::User}}};
}

inline ImportedReading sample_reading() {
  return ImportedReading{"offer.pdf", {sample_block(false), sample_block(true)}, {sample_placement()}};
}

inline ImportedMedia sample_media(bool with_checksum) {
  ImportedMedia m{"media-1", "/photos/a.jpg", MediaKind::Image, MediaRole::Primary, std::nullopt};
  if (with_checksum) m.checksum = std::string(64, 'a');
  return m;
}

inline std::vector<Imported> sample_imported() {
  Imported bare{"cand-1", "A", std::nullopt, std::nullopt, {}, {}, {}};
  Imported full{"cand-2",
                "B",
                "sub",
                "content",
                {sample_reading()},
                {sample_media(false), sample_media(true)},
                {{"price", full_attribute()}, {"price", bare_attribute()}}};
  return {bare, full};
}

inline std::vector<Refreshed> sample_refreshed() {
  Refreshed bare;
  bare.candidate = "cand-1";
  Refreshed cleared = bare;
  // Content is present but its value is empty, which is written as {"value":null}. Assigning
  // std::nullopt directly would leave the content itself absent, the state the bare sample already
  // covers.
  cleared.content = RefreshedContent{std::nullopt};
  Refreshed full;
  full.candidate = "cand-2";
  full.content = RefreshedContent{"new text"};
  full.readings = {sample_reading()};
  full.attach = {sample_media(true)};
  full.detach = {"media-9"};
  full.checksums = {{"media-1", std::nullopt}, {"media-2", std::string(64, 'b')}};
  full.roles = {{"media-1", MediaRole::Document}};
  // A pair without a value is allowed here, so the list holds one empty and one filled attribute.
  full.attributes = {{"price", std::nullopt}, {"size", bare_attribute()}};
  return {bare, cleared, full};
}

inline std::vector<Interpreted> sample_interpreted() {
  Interpreted bare{"cand-1", "A", "text", {}, {}};
  Interpreted full{"cand-2",
                   "B",
                   "",
                   {Extracted{"price", "£5", "p1", std::nullopt, true},
                    Extracted{"size", "L", "p2", full_provenance(), false}},
                   {Attached{"/a.mp3", MediaKind::Audio}, Attached{"/b", MediaKind::Other}}};
  return {bare, full};
}

inline std::vector<Outcome> sample_outcomes() {
  return {Outcome::preferred("cand-a"), Outcome::tie(), Outcome::skip()};
}

inline std::vector<RankingGoal> sample_goals() {
  return {RankingGoal::pick_one(), RankingGoal::shortlist(3), RankingGoal::rank_all(), RankingGoal::explore()};
}

inline std::vector<Attribution> sample_attributions() {
  // The second entry repeats "image", so order and duplicates must be kept. sample_commands uses
  // it by its index for a preference that carries an attribution.
  return {Attribution{"judge-1", 0, {}}, Attribution{"mcp:model", 4294967295u, {"image", "text", "image"}}};
}

inline json::Value sample_composition() {
  // Members are added out of alphabetical order, at the top level and in the nested object, and
  // mix whole, negative and fractional numbers with a null and a boolean. sample_commands calls
  // canonical() on the result before storing it.
  json::Object members;
  members.push_back({"policy", "majority"});
  members.push_back({"weights", json::Array{json::Value(1), json::Value(-2), json::Value(0.5)}});
  members.push_back({"alpha", json::Object{{"z", nullptr}, {"a", true}}});
  return json::Value(std::move(members));
}

// At least one command of every operation, in operation order.
inline std::vector<Command> sample_commands() {
  using C = Command;
  // The round-trip test compares the operations found here with kCommandOperations, so a new
  // operation needs at least one line in this list.
  std::vector<Command> out;
  out.push_back({C::AddCandidate{"cand-a", "Flat on Elm Street"}});
  out.push_back({C::RemoveCandidate{"cand-a"}});
  // The missing subtitle and content are std::nullopt while the notes are an empty string, two
  // states the round trip must keep apart. The next command fills in all of them and puts a tab in
  // the notes.
  out.push_back({C::UpdateCandidate{"cand-a", "T", std::nullopt, "", std::nullopt}});
  out.push_back({C::UpdateCandidate{"cand-a", "T", "sub", "notes\t1", "content"}});
  out.push_back({C::SetStatus{"cand-a", Status::Considering}});
  out.push_back({C::SetCardKeys{{"price", "size"}}});
  // The inner braces stand for an empty list, so the command is still written with its member
  // present.
  out.push_back({C::SetDimensions{{}}});
  out.push_back({C::RecordReading{"offer.pdf", {sample_block(false), sample_block(true)}, {sample_placement()}}});
  out.push_back({C::RecordReading{"empty.pdf", {}, {}}});
  out.push_back({C::ForgetReading{"offer.pdf"}});
  out.push_back({C::PlaceBlocks{{sample_placement(), BlockPlacement{"b2", {}}}}});
  out.push_back({C::SetReviewStateEach{"cand-a", {{"price", ReviewState::Confirmed}, {"size", ReviewState::Unreviewed}}}});
  out.push_back({C::AddInterpreted{sample_interpreted()}});
  out.push_back({C::Import{sample_imported(), sample_refreshed()}});
  out.push_back({C::Import{{}, {}}});
  // The document is listed twice, which must come back as two entries.
  out.push_back({C::Unimport{{"cand-1"}, sample_refreshed(), {"offer.pdf", "offer.pdf"}}});
  out.push_back({C::RemoveCandidates{{"cand-a", "cand-b"}}});
  out.push_back({C::SetArchivedEach{{{"cand-a", true}, {"cand-b", false}}}});
  out.push_back({C::SetArchived{"cand-a", true}});
  out.push_back({C::SetAttribute{"cand-a", "price", full_attribute()}});
  out.push_back({C::SetAttribute{"cand-a", "price", bare_attribute()}});
  out.push_back({C::OverrideAttribute{"cand-a", "price", AttrValue{AttrValue::Number{3.0}}}});
  out.push_back({C::RemoveAttribute{"cand-a", "price"}});
  out.push_back({C::SetReviewState{"cand-a", "price", ReviewState::Corrected}});
  // One command for each outcome: a preferred candidate, a tie and a skip.
  for (const Outcome& outcome : sample_outcomes()) {
    out.push_back({C::RecordPreference{"ev-1", "cand-a", "cand-b", outcome, JudgementSource::User, false, std::nullopt}});
  }
  // The opposite case to the loop above: the second candidate wins, the flag is true and an
  // attribution is present.
  out.push_back({C::RecordPreference{"ev-2", "cand-a", "cand-b", Outcome::preferred("cand-b"),
                                     JudgementSource::AiSuggested, true, sample_attributions()[1]}});
  for (const RankingGoal& goal : sample_goals()) out.push_back({C::SetGoal{goal}});
  out.push_back({C::SetRequirements{sample_requirements()}});
  out.push_back({C::SetRequirements{{}}});
  // A pairing is an ordered list that may repeat an entry, so ByName stands here twice.
  out.push_back({C::SetPairing{{Pairing::ByIndex, Pairing::ByName, Pairing::ByName}}});
  // Covers a composition that is absent as well as one that is set; the criterion below gets the
  // same pair.
  out.push_back({C::SetComposition{std::nullopt}});
  out.push_back({C::SetComposition{sample_composition().canonical()}});
  out.push_back({C::ArchiveDecision{true}});
  out.push_back({C::RenameDecision{"Flats"}});
  out.push_back({C::SetCriterion{std::nullopt}});
  out.push_back({C::SetCriterion{"Which would you rather live in?"}});
  out.push_back({C::RetireEvent{"ev-1", RetireReason::Undone}});
  out.push_back({C::RetireEvent{"ev-1", RetireReason::ContextChanged}});
  out.push_back({C::ReinstateEvent{"ev-1"}});
  out.push_back({C::Annotate{sample_annotations()[0]}});
  out.push_back({C::Unannotate{"note-1"}});
  out.push_back({C::ClearAnnotation{"note-2"}});
  // Carries all four annotations, and so each kind of subject and locus sampled above; the next
  // command has none.
  out.push_back({C::RestoreAnnotation{sample_annotations()}});
  out.push_back({C::RestoreAnnotation{{}}});
  out.push_back({C::NoteBlind{false}});
  return out;
}

}  // namespace kestrabel::records::testing
