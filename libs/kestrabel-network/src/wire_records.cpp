/*
 * Defines how the records carried inside the wire messages look in JSON. Each record has one form
 * listing its member names, codecs and presence rules, and the Codec specialisations at the end
 * hand that form to the generic reader and writer. Because both directions share a form, a renamed
 * member changes in both at once. Two helpers stand apart: check_paths tests the encoding of a
 * manifest's paths, and read_where reads a Where from JSON that is already parsed.
 */
#include "kestrabel/network/wire_records.hpp"

#include <unicode/utf8.h>

#include "wire_forms.hpp"

namespace kestrabel::network {

// The upper-case texts are the wire spelling and serve both directions, so changing one breaks
// exchange with peers that use the old text.
const json::EnumForm<JudgeKind>& judge_kind_form() {
  static const json::EnumForm<JudgeKind> form{
      {"PERSON", JudgeKind::Person},
      {"MODEL", JudgeKind::Model},
      {"PROGRAM", JudgeKind::Program},
      {"POLICY", JudgeKind::Policy},
  };
  return form;
}

// Checks the root first, then the entries in order, and stops at the first bad path. The error is
// the same text in each case and does not tell which path failed; with no entries, only the root
// is checked.
Result<void> check_paths(const Manifest& manifest) {
  if (!is_valid_utf8(manifest.root)) return fail(std::string(path_not_unicode));
  for (const Entry& e : manifest.entries) {
    if (!is_valid_utf8(e.path)) return fail(std::string(path_not_unicode));
  }
  return {};
}

// Applies the wire's options for buffered members, the same that read_tagged_message uses, so a
// Where is read alike on both routes.
json::Read<Where> read_where(const json::Value& arguments) {
  json::ValueSource src(arguments, wire_buffered_options);
  return json::Codec<Where>::read(src);
}

namespace {

// UsizeCodec admits any integer up to 2^64-1 for concurrency; the cap of 16 is not applied here
// but in normalise_announced.
const json::RecordForm<Judge>& judge_form() {
  static const auto form = json::RecordForm<Judge>::record(
      "Judge", {
                   json::field<&Judge::id>("id"),
                   json::field<&Judge::identity>("identity"),
                   json::field<&Judge::kind>("kind"),
                   json::field<&Judge::senses>("senses"),
                   json::field<&Judge::concurrency, detail::UsizeCodec>("concurrency"),
               });
  return form;
}

// A missing "because" is tolerated, whereas "lease" and "verdict" are declared without a presence
// rule of their own.
const json::RecordForm<Judgement>& judgement_form() {
  static const auto form = json::RecordForm<Judgement>::record(
      "Judgement", {
                       json::field<&Judgement::lease>("lease"),
                       json::field<&Judgement::verdict>("verdict"),
                       json::field<&Judgement::because>("because", json::Presence::defaulted),
                   });
  return form;
}

// PathCodec makes a member that is not a string fail with "path string" as the expected type.
// Whether a path is valid UTF-8 is a separate question, answered by check_paths.
const json::RecordForm<Entry>& entry_form() {
  static const auto form = json::RecordForm<Entry>::record(
      "Entry", {
                   json::field<&Entry::path, detail::PathCodec>("path"),
                   json::field<&Entry::size>("size"),
                   json::field<&Entry::kind>("kind"),
                   json::field<&Entry::hash>("hash", json::Presence::optional),
               });
  return form;
}

const json::RecordForm<Manifest>& manifest_form() {
  static const auto form = json::RecordForm<Manifest>::record(
      "Manifest", {
                      json::field<&Manifest::machine>("machine"),
                      json::field<&Manifest::root, detail::PathCodec>("root"),
                      json::field<&Manifest::entries>("entries"),
                  });
  return form;
}

// U16Codec bounds the port at 65535, so 65536 is refused instead of wrapping to 0 in the cast to
// 16 bits.
const json::RecordForm<Where>& where_form() {
  static const auto form = json::RecordForm<Where>::record(
      "Where", {
                   json::field<&Where::host>("host"),
                   json::field<&Where::port, detail::U16Codec>("port"),
               });
  return form;
}

}  // namespace

}  // namespace kestrabel::network

namespace kestrabel::json {

using namespace kestrabel::network;

// These specialisations sit in kestrabel::json because a template can be specialised only in a
// namespace that encloses it.
Read<JudgeKind> Codec<JudgeKind>::read(Source& src) { return read_enum(src, judge_kind_form()); }
void Codec<JudgeKind>::write(Writer& w, JudgeKind k) { write_enum(w, judge_kind_form(), k); }

Read<Judge> Codec<Judge>::read(Source& src) { return read_record(src, judge_form()); }
void Codec<Judge>::write(Writer& w, const Judge& v) { write_record(w, judge_form(), v); }


Read<Judgement> Codec<Judgement>::read(Source& src) { return read_record(src, judgement_form()); }
void Codec<Judgement>::write(Writer& w, const Judgement& v) { write_record(w, judgement_form(), v); }

Read<Entry> Codec<Entry>::read(Source& src) { return read_record(src, entry_form()); }
void Codec<Entry>::write(Writer& w, const Entry& v) { write_record(w, entry_form(), v); }

Read<Manifest> Codec<Manifest>::read(Source& src) { return read_record(src, manifest_form()); }
void Codec<Manifest>::write(Writer& w, const Manifest& v) { write_record(w, manifest_form(), v); }

Read<Where> Codec<Where>::read(Source& src) { return read_record(src, where_form()); }
void Codec<Where>::write(Writer& w, const Where& v) { write_record(w, where_form(), v); }

}  // namespace kestrabel::json
