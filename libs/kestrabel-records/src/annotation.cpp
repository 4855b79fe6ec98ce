/*
 * Reads and writes annotations as JSON: what a note is about, the place in it that is meant, and
 * the note record itself. Reading is driven by static tables: the "kind" member of a union picks a
 * variant form, and a lambda wraps the parsed fields in the union type. The two unions are written
 * by hand, so their kind names stand both in a table and in a write method and must stay equal.
 * The annotation record uses one table for both directions.
 */
#include "kestrabel/records/annotation.hpp"

#include "region_forms.hpp"

namespace kestrabel::records {
namespace {

using Subject = AnnotationSubject;
using Locus = AnnotationLocus;

// Built on the first call and shared from then on, as are the other forms here. The variant forms
// are static too, so they live as long as the union form made from them.
const json::UnionForm<Subject>& subject_form() {
  static const auto comparison = json::RecordForm<Subject::Comparison>::variant(
      "AnnotationSubject::Comparison",
      {
          json::field<&Subject::Comparison::left>("left"),
          json::field<&Subject::Comparison::right>("right"),
          json::field<&Subject::Comparison::criterion_version>("criterion_version"),
      });
  static const auto candidate = json::RecordForm<Subject::Candidate>::variant(
      "AnnotationSubject::Candidate", {json::field<&Subject::Candidate::candidate>("candidate")});
  static const auto media = json::RecordForm<Subject::Media>::variant(
      "AnnotationSubject::Media", {
                                      json::field<&Subject::Media::candidate>("candidate"),
                                      json::field<&Subject::Media::media>("media"),
                                  });
  // With kind "media" the third entry is chosen, candidate and media are read through its form,
  // and the lambda moves them into a Subject that holds a Media.
  static const json::UnionForm<Subject> form(
      "kind", "AnnotationSubject",
      {
          json::variant<Subject>("comparison", comparison, [](Subject::Comparison c) { return Subject{std::move(c)}; }),
          json::variant<Subject>("candidate", candidate, [](Subject::Candidate c) { return Subject{std::move(c)}; }),
          json::variant<Subject>("media", media, [](Subject::Media m) { return Subject{std::move(m)}; }),
      });
  return form;
}

// The rectangle and the span are read from the members beside "kind"; their
// array forms are those of the records themselves.
const json::UnionForm<Locus>& locus_form() {
  static const auto time_range = json::RecordForm<Locus::TimeRange>::variant(
      "AnnotationLocus::TimeRange", {
                                        json::field<&Locus::TimeRange::start>("start"),
                                        json::field<&Locus::TimeRange::end>("end"),
                                    });
  // whole_comparison has no members, so it is a unit variant. image_rect and text_span reuse the
  // forms of FocalRegion and TextSpan, so a change to either record's form changes the locus JSON
  // as well.
  static const json::UnionForm<Locus> form(
      "kind", "AnnotationLocus",
      {
          json::unit_variant<Locus>("whole_comparison", [] { return Locus{Locus::WholeComparison{}}; }),
          json::variant<Locus>("time_range", time_range, [](Locus::TimeRange t) { return Locus{t}; }),
          json::variant<Locus>("image_rect", focal_region_form(), [](FocalRegion r) { return Locus{r}; }),
          json::variant<Locus>("text_span", text_span_form(), [](TextSpan s) { return Locus{std::move(s)}; }),
      });
  return form;
}

const json::RecordForm<Annotation>& annotation_form() {
  // Only supersedes is marked as defaulted and may be missing. The table serves reading and
  // writing alike, so a renamed member changes both at once.
  static const auto form = json::RecordForm<Annotation>::record(
      "Annotation", {
                        json::field<&Annotation::id>("id"),
                        json::field<&Annotation::subject>("subject"),
                        json::field<&Annotation::locus>("locus"),
                        json::field<&Annotation::note>("note"),
                        json::field<&Annotation::author>("author"),
                        json::field<&Annotation::supersedes>("supersedes", json::Presence::defaulted),
                        json::field<&Annotation::created>("created"),
                    });
  return form;
}

}  // namespace

// The name written here must equal the one in the comparison form above, or a written subject
// could not be read back.
void write_criterion_version_field(json::Writer& w, std::uint32_t version) {
  w.member("criterion_version", version);
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::Annotation;
using records::AnnotationLocus;
using records::AnnotationSubject;

Read<AnnotationSubject> Codec<AnnotationSubject>::read(Source& src) {
  return read_union(src, records::subject_form());
}

void Codec<AnnotationSubject>::write(Writer& w, const AnnotationSubject& value) {
  w.begin_object();
  if (const auto* c = std::get_if<AnnotationSubject::Comparison>(&value.value)) {
    w.member("kind", "comparison");
    w.member("left", c->left);
    w.member("right", c->right);
    records::write_criterion_version_field(w, c->criterion_version);
  } else if (const auto* d = std::get_if<AnnotationSubject::Candidate>(&value.value)) {
    w.member("kind", "candidate");
    w.member("candidate", d->candidate);
  } else {
    // std::get throws if the variant holds something else, so a further alternative without a
    // branch of its own is not written under the wrong kind.
    const auto& m = std::get<AnnotationSubject::Media>(value.value);
    w.member("kind", "media");
    w.member("candidate", m.candidate);
    w.member("media", m.media);
  }
  w.end_object();
}

Read<AnnotationLocus> Codec<AnnotationLocus>::read(Source& src) {
  return read_union(src, records::locus_form());
}

void Codec<AnnotationLocus>::write(Writer& w, const AnnotationLocus& value) {
  w.begin_object();
  if (const auto* t = std::get_if<AnnotationLocus::TimeRange>(&value.value)) {
    w.member("kind", "time_range");
    w.member("start", t->start);
    w.member("end", t->end);
  } else if (const auto* r = std::get_if<records::FocalRegion>(&value.value)) {
    w.member("kind", "image_rect");
    // write_fields adds the region's members to the object already open. A nested object would not
    // fit the reader, which looks for them beside "kind".
    write_fields(w, records::focal_region_form(), *r);
  } else if (const auto* s = std::get_if<records::TextSpan>(&value.value)) {
    w.member("kind", "text_span");
    write_fields(w, records::text_span_form(), *s);
  } else {
    // What is left is taken to be WholeComparison without a check. A new alternative needs its own
    // branch above, or it is written as "whole_comparison" and its data is lost.
    w.member("kind", "whole_comparison");
  }
  w.end_object();
}

Read<Annotation> Codec<Annotation>::read(Source& src) { return read_record(src, records::annotation_form()); }

void Codec<Annotation>::write(Writer& w, const Annotation& value) {
  write_record(w, records::annotation_form(), value);
}

}  // namespace kestrabel::json
