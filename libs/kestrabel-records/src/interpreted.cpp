/*
 * Describes the JSON shape of interpreted records, the extracted values and attached files, and
 * the accepted Status names. Each codec hands its one field table to the generic record reader and
 * writer, so both directions keep the same names and order. Row order is part of the format,
 * because it sets the written order and the places in the array form.
 */
#include "kestrabel/records/interpreted.hpp"

namespace kestrabel::records {
namespace {

using json::Presence;

// `proposed` follows the defaulted provenance, so an array needs all five.
const json::RecordForm<Extracted>& extracted_form() {
  static const auto form = json::RecordForm<Extracted>::record(
      "Extracted", {
                       json::field<&Extracted::key>("key"),
                       json::field<&Extracted::value>("value"),
                       json::field<&Extracted::source_ref>("source_ref"),
                       json::field<&Extracted::provenance>("provenance", Presence::defaulted),
                       json::field<&Extracted::proposed>("proposed"),
                   });
  return form;
}

// Neither field has a default, so an object with only a "path" is refused.
const json::RecordForm<Attached>& attached_form() {
  static const auto form = json::RecordForm<Attached>::record(
      "Attached", {
                      json::field<&Attached::path>("path"),
                      json::field<&Attached::kind>("kind"),
                  });
  return form;
}

// Media alone may be missing. Being last, it leaves no required field after it, unlike the
// provenance in Extracted; a new required field placed below it would change that.
const json::RecordForm<Interpreted>& interpreted_form() {
  static const auto form = json::RecordForm<Interpreted>::record(
      "Interpreted", {
                         json::field<&Interpreted::candidate>("candidate"),
                         json::field<&Interpreted::title>("title"),
                         json::field<&Interpreted::content>("content"),
                         json::field<&Interpreted::attributes>("attributes"),
                         json::field<&Interpreted::media>("media", Presence::defaulted),
                     });
  return form;
}

}  // namespace

// Text can name just these two states. Another Status value needs its own row here before it can
// be read by name.
template <>
const json::EnumForm<Status>& enum_form<Status>() {
  static const json::EnumForm<Status> form{
      {"INBOX", Status::Inbox},
      {"CONSIDERING", Status::Considering},
  };
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::Attached;
using records::Extracted;
using records::Interpreted;

// Once the table accepts the input there is no further check here, so a rule that spans several
// fields would have to be added after read_record.
Read<Extracted> Codec<Extracted>::read(Source& src) { return read_record(src, records::extracted_form()); }

void Codec<Extracted>::write(Writer& w, const Extracted& value) {
  write_record(w, records::extracted_form(), value);
}

Read<Attached> Codec<Attached>::read(Source& src) { return read_record(src, records::attached_form()); }

void Codec<Attached>::write(Writer& w, const Attached& value) {
  write_record(w, records::attached_form(), value);
}

Read<Interpreted> Codec<Interpreted>::read(Source& src) {
  return read_record(src, records::interpreted_form());
}

void Codec<Interpreted>::write(Writer& w, const Interpreted& value) {
  write_record(w, records::interpreted_form(), value);
}

}  // namespace kestrabel::json
