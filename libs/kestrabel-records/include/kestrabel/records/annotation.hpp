#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrabel/records/region.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// What a note is about. The alternatives stand in tag order: the variant's
// index is the tag's position ("comparison" 0, "candidate" 1, "media" 2).
struct AnnotationSubject {
  struct Comparison {
    std::string left;
    std::string right;
    // No member initializer: the first alternative must be default
    // constructible inside its enclosing class; value-initialise it ({}).
    std::uint32_t criterion_version;
    bool operator==(const Comparison&) const = default;
  };
  struct Candidate {
    std::string candidate;
    bool operator==(const Candidate&) const = default;
  };
  struct Media {
    std::string candidate;
    std::string media;
    bool operator==(const Media&) const = default;
  };

  std::variant<Comparison, Candidate, Media> value;

  bool operator==(const AnnotationSubject&) const = default;
};

// Where inside the subject ("whole_comparison" 0, "time_range" 1,
// "image_rect" 2, "text_span" 3). The rectangle and the span are written
// beside "kind", not nested.
struct AnnotationLocus {
  struct WholeComparison {
    bool operator==(const WholeComparison&) const = default;
  };
  struct TimeRange {
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange&) const = default;
  };

  std::variant<WholeComparison, TimeRange, FocalRegion, TextSpan> value;

  bool operator==(const AnnotationLocus&) const = default;
};

// One version of a note; an edit is a new annotation naming the one it
// supersedes.
struct Annotation {
  std::string id;
  AnnotationSubject subject;
  AnnotationLocus locus;
  std::string note;
  std::string author;
  std::optional<std::string> supersedes;
  std::int64_t created = 0;

  bool operator==(const Annotation&) const = default;
};

// Writes the member "criterion_version" and its number into the object being
// written (a comparison subject; the store writes subjects the same way).
void write_criterion_version_field(json::Writer& w, std::uint32_t version);

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::AnnotationSubject> {
  static Read<records::AnnotationSubject> read(Source& src);
  static void write(Writer& w, const records::AnnotationSubject& value);
};
template <>
struct Codec<records::AnnotationLocus> {
  static Read<records::AnnotationLocus> read(Source& src);
  static void write(Writer& w, const records::AnnotationLocus& value);
};
template <>
struct Codec<records::Annotation> {
  static Read<records::Annotation> read(Source& src);
  static void write(Writer& w, const records::Annotation& value);
};

}  // namespace kestrabel::json
