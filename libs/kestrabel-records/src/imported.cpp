/*
 * Describes the JSON shape of imported and refreshed records and of the media names they use. Each
 * record has one field table, and its codec passes that same table to read_record and
 * write_record, so a field added to the table is both read and written. The order of a table is
 * the written order and the order of the array form, so moving a row changes the format. Media
 * names have their own tables, which the JSON side and the plain match functions can share.
 */
#include "kestrabel/records/imported.hpp"

namespace kestrabel::records {
namespace {

using json::Presence;

const json::RecordForm<ImportedReading>& reading_form() {
  // A function-local static is built once, on the first call, even with several threads, and the
  // returned reference stays valid while the program runs. The other tables here work the same
  // way.
  static const auto form = json::RecordForm<ImportedReading>::record(
      "ImportedReading", {
                             json::field<&ImportedReading::document>("document"),
                             json::field<&ImportedReading::blocks>("blocks"),
                             json::field<&ImportedReading::placements>("placements"),
                         });
  return form;
}

// The checksum alone may be missing. It stands last, so no required field follows a defaulted one.
const json::RecordForm<ImportedMedia>& media_form() {
  static const auto form = json::RecordForm<ImportedMedia>::record(
      "ImportedMedia", {
                           json::field<&ImportedMedia::media>("media"),
                           json::field<&ImportedMedia::path>("path"),
                           json::field<&ImportedMedia::kind>("kind"),
                           json::field<&ImportedMedia::role>("role"),
                           json::field<&ImportedMedia::checksum>("checksum", Presence::defaulted),
                       });
  return form;
}

// Media and attributes follow the defaulted texts and readings, so an
// array needs all seven values.
const json::RecordForm<Imported>& imported_form() {
  static const auto form = json::RecordForm<Imported>::record(
      "Imported", {
                      json::field<&Imported::candidate>("candidate"),
                      json::field<&Imported::title>("title"),
                      json::field<&Imported::subtitle>("subtitle", Presence::defaulted),
                      json::field<&Imported::content>("content", Presence::defaulted),
                      json::field<&Imported::readings>("readings", Presence::defaulted),
                      json::field<&Imported::media>("media"),
                      json::field<&Imported::attributes>("attributes"),
                  });
  return form;
}

// A missing "value" clears the content, but the array form must give it.
const json::RecordForm<RefreshedContent>& content_form() {
  static const auto form = json::RecordForm<RefreshedContent>::record(
      "RefreshedContent", {json::field<&RefreshedContent::value>("value", Presence::optional)});
  return form;
}

// Only the candidate is required, so a refresh can name just what it touches. A new field that
// older text lacks has to be defaulted too, or that text stops being readable.
const json::RecordForm<Refreshed>& refreshed_form() {
  static const auto form = json::RecordForm<Refreshed>::record(
      "Refreshed", {
                       json::field<&Refreshed::candidate>("candidate"),
                       json::field<&Refreshed::content>("content", Presence::defaulted),
                       json::field<&Refreshed::readings>("readings", Presence::defaulted),
                       json::field<&Refreshed::attach>("attach", Presence::defaulted),
                       json::field<&Refreshed::detach>("detach", Presence::defaulted),
                       json::field<&Refreshed::checksums>("checksums", Presence::defaulted),
                       json::field<&Refreshed::roles>("roles", Presence::defaulted),
                       json::field<&Refreshed::attributes>("attributes", Presence::defaulted),
                   });
  return form;
}

// Looks a bare name up in the table of E, with no JSON source involved. "AUDIO" gives
// MediaKind::Audio when E is MediaKind, but fails when E is MediaRole, whose table has no such
// row.
template <class E>
json::Read<E> match_name(std::string_view name) {
  const json::EnumForm<E>& form = enum_form<E>();
  if (std::optional<E> found = form.find(name)) return *found;
  // The error carries the accepted names from the same table, so the message follows the table
  // when a row is added.
  return fail(json::Error::unknown_variant(name, form.names()));
}

}  // namespace

// Non-template entry points, so callers need not see match_name, which is local to this source
// file.
json::Read<MediaKind> match_media_kind(std::string_view name) { return match_name<MediaKind>(name); }
json::Read<MediaRole> match_media_role(std::string_view name) { return match_name<MediaRole>(name); }

// These strings are the accepted spellings, so renaming one makes existing text with the old name
// unreadable. An enumerator without a row cannot be found by name.
template <>
const json::EnumForm<MediaKind>& enum_form<MediaKind>() {
  static const json::EnumForm<MediaKind> form{
      {"IMAGE", MediaKind::Image}, {"AUDIO", MediaKind::Audio},       {"VIDEO", MediaKind::Video},
      {"TEXT", MediaKind::Text},   {"DOCUMENT", MediaKind::Document}, {"OTHER", MediaKind::Other},
  };
  return form;
}

// "DOCUMENT" is also a media kind; the two tables are separate, so the enum asked for decides
// which value the name gives.
template <>
const json::EnumForm<MediaRole>& enum_form<MediaRole>() {
  static const json::EnumForm<MediaRole> form{
      {"PRIMARY", MediaRole::Primary},
      {"CONTEXT", MediaRole::Context},
      {"DETAIL", MediaRole::Detail},
      {"DOCUMENT", MediaRole::Document},
  };
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::Imported;
using records::ImportedMedia;
using records::ImportedReading;
using records::Refreshed;
using records::RefreshedContent;

// A failure in read_record is returned as it is, here and in the codecs below, so the field tables
// alone decide what is accepted.
Read<ImportedReading> Codec<ImportedReading>::read(Source& src) {
  return read_record(src, records::reading_form());
}

void Codec<ImportedReading>::write(Writer& w, const ImportedReading& value) {
  write_record(w, records::reading_form(), value);
}

Read<ImportedMedia> Codec<ImportedMedia>::read(Source& src) {
  return read_record(src, records::media_form());
}

void Codec<ImportedMedia>::write(Writer& w, const ImportedMedia& value) {
  write_record(w, records::media_form(), value);
}

Read<Imported> Codec<Imported>::read(Source& src) { return read_record(src, records::imported_form()); }

void Codec<Imported>::write(Writer& w, const Imported& value) {
  write_record(w, records::imported_form(), value);
}

// Shares its table with the writer, but the optional value makes an object with no members
// readable.
Read<RefreshedContent> Codec<RefreshedContent>::read(Source& src) {
  return read_record(src, records::content_form());
}

void Codec<RefreshedContent>::write(Writer& w, const RefreshedContent& value) {
  write_record(w, records::content_form(), value);
}

Read<Refreshed> Codec<Refreshed>::read(Source& src) { return read_record(src, records::refreshed_form()); }

void Codec<Refreshed>::write(Writer& w, const Refreshed& value) {
  write_record(w, records::refreshed_form(), value);
}

}  // namespace kestrabel::json
