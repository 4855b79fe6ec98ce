/*
 * Turns two small records into JSON and back, with one field table for each. A codec's read and
 * write go through the same table, so a change there moves both directions together. The tables
 * are plain functions with external linkage, so other sources of the library can use them through
 * region_forms.hpp.
 */
#include "kestrabel/records/region.hpp"

#include "region_forms.hpp"

namespace kestrabel::records {

const json::RecordForm<FocalRegion>& focal_region_form() {
  // Built on the first call and kept until the program ends, so the returned reference may be
  // held. C++ runs the initialiser once even when threads race to it.
  static const auto form = json::RecordForm<FocalRegion>::record(
      "FocalRegion", {
                         json::field<&FocalRegion::x>("x"),
                         json::field<&FocalRegion::y>("y"),
                         json::field<&FocalRegion::width>("width"),
                         json::field<&FocalRegion::height>("height"),
                     });
  return form;
}

// `quote` is the one text a span needs; the others read as empty.
const json::RecordForm<TextSpan>& text_span_form() {
  // The order counts as well as the names: in an array, members are taken by position, so "b","q"
  // gives before "b", quote "q" and an empty after.
  static const auto form = json::RecordForm<TextSpan>::record(
      "TextSpan", {
                      json::field<&TextSpan::before>("before", json::Presence::defaulted),
                      json::field<&TextSpan::quote>("quote"),
                      json::field<&TextSpan::after>("after", json::Presence::defaulted),
                  });
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::FocalRegion;
using records::TextSpan;

Read<FocalRegion> Codec<FocalRegion>::read(Source& src) {
  return read_record(src, records::focal_region_form());
}

void Codec<FocalRegion>::write(Writer& w, const FocalRegion& value) {
  write_record(w, records::focal_region_form(), value);
}

Read<TextSpan> Codec<TextSpan>::read(Source& src) { return read_record(src, records::text_span_form()); }

void Codec<TextSpan>::write(Writer& w, const TextSpan& value) {
  write_record(w, records::text_span_form(), value);
}

}  // namespace kestrabel::json
