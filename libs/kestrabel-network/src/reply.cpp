/*
 * Maps the reply types to their JSON shapes and carries whole replies to and from text. Forms pair
 * member names on the wire with struct fields: those of plain records serve the Codec functions at
 * the end, while those of reply alternatives are handed out by specializations of detail::form_of
 * and joined with the tag list in reply_form. Writing passes the key "reply" and the tags to
 * detail::write_tagged_message; reading hands the union form to detail::read_tagged_message. The
 * forms are function-local statics, built on first use and shared as constants afterwards.
 */
#include "kestrabel/network/reply.hpp"

#include <array>

#include "wire_forms.hpp"

namespace kestrabel::network {

namespace {

// Nothing here names a type beside its tag, so position is the only link between the two: the
// entries must stand in the order of the alternatives of Reply. Blob, the sixth, has index 5 and
// Refused has 14. The size is spelled out, so a sixteenth entry fails to compile until it is
// raised, while dropping an entry would leave an empty tag at the end.
constexpr std::array<std::string_view, 15> tags = {
    "joined", "question", "comparison", "wait",     "evidence", "blob",        "pieces",  "piece",
    "recorded", "standing", "hashing",  "gathered", "held",     "annotations", "refused",
};

using json::field;
using json::Presence;
using json::RecordForm;

// The strings are the names on the wire and the member pointers only say where a value lives, so
// renaming a struct field leaves the format alone, while changing a string changes it for reading
// and writing alike. C++ runs the initialization of the static once even when threads race to it,
// so no lock is needed.
const RecordForm<Lease>& lease_form() {
  static const auto form = RecordForm<Lease>::record(
      "Lease", {
                   field<&Lease::id>("id"),
                   field<&Lease::left>("left"),
                   field<&Lease::right>("right"),
                   field<&Lease::criterion>("criterion"),
                   field<&Lease::criterion_version>("criterion_version"),
                   field<&Lease::slice>("slice"),
                   field<&Lease::judge>("judge"),
                   field<&Lease::judged_as>("judged_as"),
                   field<&Lease::expected_gain>("expected_gain"),
               });
  return form;
}

const RecordForm<Holding>& holding_form() {
  static const auto form = RecordForm<Holding>::record(
      "Holding", {
                     field<&Holding::hash>("hash"),
                     field<&Holding::size>("size"),
                     field<&Holding::called>("called"),
                     field<&Holding::sense>("sense"),
                 });
  return form;
}

const RecordForm<Piece>& piece_form() {
  static const auto form = RecordForm<Piece>::record(
      "Piece", {field<&Piece::hash>("hash"), field<&Piece::length>("length")});
  return form;
}

const RecordForm<Chunked>& chunked_form() {
  static const auto form = RecordForm<Chunked>::record(
      "Chunked", {
                     field<&Chunked::whole>("whole"),
                     field<&Chunked::size>("size"),
                     field<&Chunked::pieces>("pieces"),
                 });
  return form;
}

const RecordForm<Collapsed>& collapsed_form() {
  static const auto form = RecordForm<Collapsed>::record(
      "Collapsed", {
                       field<&Collapsed::machines>("machines"),
                       field<&Collapsed::files>("files"),
                       field<&Collapsed::distinct>("distinct"),
                       field<&Collapsed::duplicates>("duplicates"),
                       field<&Collapsed::bytes_saved>("bytes_saved"),
                   });
  return form;
}

// criterion_version is an optional in the struct and is marked Presence::defaulted; the other
// fields keep the presence rule that field applies when none is given.
const RecordForm<AnnotationClaim>& annotation_claim_form() {
  static const auto form = RecordForm<AnnotationClaim>::record(
      "AnnotationClaim",
      {
          field<&AnnotationClaim::id>("id"),
          field<&AnnotationClaim::author>("author"),
          field<&AnnotationClaim::note>("note"),
          field<&AnnotationClaim::locus>("locus"),
          field<&AnnotationClaim::criterion_version>("criterion_version", Presence::defaulted),
      });
  return form;
}

}  // namespace

namespace detail {

// The alternatives use RecordForm::variant where the plain records use record. These
// specializations have to stand before reply_form: C++ requires an explicit specialization to be
// declared before the first use that would otherwise instantiate the primary template.
template <>
const RecordForm<Reply::Joined>& form_of<Reply::Joined>() {
  static const auto form = RecordForm<Reply::Joined>::variant(
      "Reply::Joined", {
                           field<&Reply::Joined::token>("token"),
                           field<&Reply::Joined::senses>("senses"),
                           field<&Reply::Joined::criterion>("criterion"),
                           field<&Reply::Joined::criterion_version>("criterion_version"),
                       });
  return form;
}

template <>
const RecordForm<Reply::Question>& form_of<Reply::Question>() {
  static const auto form = RecordForm<Reply::Question>::variant(
      "Reply::Question", {
                             field<&Reply::Question::criterion>("criterion"),
                             field<&Reply::Question::criterion_version>("criterion_version"),
                         });
  return form;
}

template <>
const RecordForm<Reply::Comparison>& form_of<Reply::Comparison>() {
  static const auto form = RecordForm<Reply::Comparison>::variant(
      "Reply::Comparison", {field<&Reply::Comparison::lease>("lease")});
  return form;
}

template <>
const RecordForm<Reply::Wait>& form_of<Reply::Wait>() {
  static const auto form =
      RecordForm<Reply::Wait>::variant("Reply::Wait", {field<&Reply::Wait::because>("because")});
  return form;
}

// holdings is marked Presence::defaulted, so a missing member falls under a different rule than it
// does for of, slice and body.
template <>
const RecordForm<Reply::Evidence>& form_of<Reply::Evidence>() {
  static const auto form = RecordForm<Reply::Evidence>::variant(
      "Reply::Evidence", {
                             field<&Reply::Evidence::of>("of"),
                             field<&Reply::Evidence::slice>("slice"),
                             field<&Reply::Evidence::body>("body"),
                             field<&Reply::Evidence::holdings>("holdings", Presence::defaulted),
                         });
  return form;
}

template <>
const RecordForm<Reply::Blob>& form_of<Reply::Blob>() {
  static const auto form = RecordForm<Reply::Blob>::variant(
      "Reply::Blob", {field<&Reply::Blob::hash>("hash"), field<&Reply::Blob::base64>("base64")});
  return form;
}

template <>
const RecordForm<Reply::Pieces>& form_of<Reply::Pieces>() {
  static const auto form = RecordForm<Reply::Pieces>::variant(
      "Reply::Pieces", {field<&Reply::Pieces::chunked>("chunked")});
  return form;
}

template <>
const RecordForm<Reply::Piece>& form_of<Reply::Piece>() {
  static const auto form = RecordForm<Reply::Piece>::variant(
      "Reply::Piece", {
                          field<&Reply::Piece::hash>("hash"),
                          field<&Reply::Piece::at>("at"),
                          field<&Reply::Piece::base64>("base64"),
                      });
  return form;
}

template <>
const RecordForm<Reply::Recorded>& form_of<Reply::Recorded>() {
  static const auto form = RecordForm<Reply::Recorded>::variant(
      "Reply::Recorded", {field<&Reply::Recorded::crosscheck>("crosscheck")});
  return form;
}

template <>
const RecordForm<Reply::Standing>& form_of<Reply::Standing>() {
  static const auto form = RecordForm<Reply::Standing>::variant(
      "Reply::Standing", {
                             field<&Reply::Standing::settled>("settled"),
                             field<&Reply::Standing::unknown>("unknown"),
                             field<&Reply::Standing::conflicts>("conflicts"),
                             field<&Reply::Standing::goal_met>("goal_met"),
                         });
  return form;
}

template <>
const RecordForm<Reply::Hashing>& form_of<Reply::Hashing>() {
  static const auto form = RecordForm<Reply::Hashing>::variant(
      "Reply::Hashing", {field<&Reply::Hashing::sizes>("sizes")});
  return form;
}

template <>
const RecordForm<Reply::Gathered>& form_of<Reply::Gathered>() {
  static const auto form = RecordForm<Reply::Gathered>::variant(
      "Reply::Gathered", {field<&Reply::Gathered::collapsed>("collapsed")});
  return form;
}

template <>
const RecordForm<Reply::Held>& form_of<Reply::Held>() {
  static const auto form = RecordForm<Reply::Held>::variant(
      "Reply::Held", {field<&Reply::Held::hash>("hash"), field<&Reply::Held::machines>("machines")});
  return form;
}

template <>
const RecordForm<Reply::Annotations>& form_of<Reply::Annotations>() {
  static const auto form = RecordForm<Reply::Annotations>::variant(
      "Reply::Annotations",
      {field<&Reply::Annotations::of>("of"), field<&Reply::Annotations::items>("items")});
  return form;
}

template <>
const RecordForm<Reply::Refused>& form_of<Reply::Refused>() {
  static const auto form = RecordForm<Reply::Refused>::variant(
      "Reply::Refused", {field<&Reply::Refused::because>("because")});
  return form;
}

}  // namespace detail

namespace {
// Built on the first call and not at program start, so no order of initialization between source
// files matters. tags has static storage, so the form may refer to it for as long as the program
// runs.
const json::UnionForm<Reply>& reply_form() {
  static const auto form = detail::union_form<Reply>("reply", "Reply", tags);
  return form;
}
}  // namespace

std::span<const std::string_view> reply_tags() { return tags; }

// Turns a tag into its index: "joined" gives 0 and "refused" gives 14. The lookup goes through the
// same union form that read_reply uses, so the two work from one table. An unknown tag is a
// failure built with the whole list of tags, not a special index.
json::Read<std::size_t> reply_tag(std::string_view tag) {
  if (auto i = reply_form().tags().index_of(tag)) return *i;
  return fail(json::Error::unknown_variant(tag, tags));
}

// Appends to a writer the caller owns, so the caller decides when to take the text; the overload
// below does the same with a writer of its own.
void write_reply(json::Writer& w, const Reply& reply) {
  detail::write_tagged_message(w, "reply", tags, reply);
}

std::string write_reply(const Reply& reply) {
  json::Writer w;
  write_reply(w, reply);
  return w.take();
}

// The answer carries 200 although it refuses, so that number does not tell a refusal from another
// reply: the caller has to read the body, where the tag is "refused". The reason is copied into
// the reply, so because needs to live only for the call.
PlainAnswer refusal_answer(std::string_view because) {
  return PlainAnswer{200, write_reply(Reply{Reply::Refused{std::string(because)}})};
}

json::Read<Reply> read_reply(json::Source& src) { return detail::read_tagged_message(src, reply_form()); }

// read_body_with supplies the source over the body; the lambda picks the read_reply that takes
// one.
json::Read<Reply> read_reply_body(std::string_view body) {
  return json::read_body_with(body, [](json::Source& s) { return read_reply(s); });
}

}  // namespace kestrabel::network

namespace kestrabel::json {

using namespace kestrabel::network;

// Each pair below reads and writes by the same form, so a field added to the form changes both
// directions at once and they cannot drift apart.
Read<Lease> Codec<Lease>::read(Source& src) { return read_record(src, lease_form()); }
void Codec<Lease>::write(Writer& w, const Lease& v) { write_record(w, lease_form(), v); }

Read<Holding> Codec<Holding>::read(Source& src) { return read_record(src, holding_form()); }
void Codec<Holding>::write(Writer& w, const Holding& v) { write_record(w, holding_form(), v); }

Read<network::Piece> Codec<network::Piece>::read(Source& src) { return read_record(src, piece_form()); }
void Codec<network::Piece>::write(Writer& w, const network::Piece& v) {
  write_record(w, piece_form(), v);
}

Read<Chunked> Codec<Chunked>::read(Source& src) { return read_record(src, chunked_form()); }
void Codec<Chunked>::write(Writer& w, const Chunked& v) { write_record(w, chunked_form(), v); }

Read<Collapsed> Codec<Collapsed>::read(Source& src) { return read_record(src, collapsed_form()); }
void Codec<Collapsed>::write(Writer& w, const Collapsed& v) { write_record(w, collapsed_form(), v); }

Read<AnnotationClaim> Codec<AnnotationClaim>::read(Source& src) {
  return read_record(src, annotation_claim_form());
}
void Codec<AnnotationClaim>::write(Writer& w, const AnnotationClaim& v) {
  write_record(w, annotation_claim_form(), v);
}

}  // namespace kestrabel::json
