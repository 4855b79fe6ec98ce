/*
 * Turns the answers to pairing steps into JSON objects tagged "paired" and back. Each variant
 * record has a field form, and stepped_form joins these with the tag list for read_stepped and
 * stepped_tag. write_stepped uses the same tags and forms, except for the admitted answer, which
 * it writes member by member. The order of the tag list ties all of this together.
 */
#include "kestrabel/network/stepped.hpp"

#include <array>

#include "wire_forms.hpp"

namespace kestrabel::network {

namespace {

// Position is meaning here: entry i names alternative i of Stepped::value for both reading and
// writing. A new alternative needs its tag at the same position, and a form_of specialisation
// below.
constexpr std::array<std::string_view, 7> tags = {
    "begun", "answered", "waiting", "showing", "offered", "admitted", "refused",
};

using json::field;
using json::Presence;
using json::RecordForm;

}  // namespace

namespace detail {

// The wire member is "public", which C++ reserves as a keyword, hence the field name public_key.
template <>
const RecordForm<Stepped::Begun>& form_of<Stepped::Begun>() {
  static const auto form = RecordForm<Stepped::Begun>::variant(
      "Stepped::Begun",
      {field<&Stepped::Begun::exchange>("exchange"), field<&Stepped::Begun::public_key>("public")});
  return form;
}

template <>
const RecordForm<Stepped::Answered>& form_of<Stepped::Answered>() {
  static const auto form = RecordForm<Stepped::Answered>::variant(
      "Stepped::Answered", {
                               field<&Stepped::Answered::exchange>("exchange"),
                               field<&Stepped::Answered::pake>("pake"),
                               field<&Stepped::Answered::commitment>("commitment"),
                               field<&Stepped::Answered::proof>("proof"),
                           });
  return form;
}

// No fields: other members are skipped; in the array form nothing may
// follow the tag.
template <>
const RecordForm<Stepped::Waiting>& form_of<Stepped::Waiting>() {
  static const auto form = RecordForm<Stepped::Waiting>::variant("Stepped::Waiting", {});
  return form;
}

template <>
const RecordForm<Stepped::Showing>& form_of<Stepped::Showing>() {
  static const auto form = RecordForm<Stepped::Showing>::variant(
      "Stepped::Showing", {field<&Stepped::Showing::sealed>("sealed")});
  return form;
}

// Shares its single member with Showing; a reader can tell them apart only by the tag, so
// {"paired":"offered","sealed":...} and {"paired":"showing","sealed":...} differ in nothing else.
template <>
const RecordForm<Stepped::Offered>& form_of<Stepped::Offered>() {
  static const auto form = RecordForm<Stepped::Offered>::variant(
      "Stepped::Offered", {field<&Stepped::Offered::sealed>("sealed")});
  return form;
}

// The peer member is defaulted because write_stepped omits it when there is no peer secret, and
// such an answer must still be readable.
template <>
const RecordForm<Stepped::Admitted>& form_of<Stepped::Admitted>() {
  static const auto form = RecordForm<Stepped::Admitted>::variant(
      "Stepped::Admitted", {
                               field<&Stepped::Admitted::sealed>("sealed"),
                               field<&Stepped::Admitted::peer>("peer", Presence::defaulted),
                           });
  return form;
}

template <>
const RecordForm<Stepped::Refused>& form_of<Stepped::Refused>() {
  static const auto form = RecordForm<Stepped::Refused>::variant(
      "Stepped::Refused", {field<&Stepped::Refused::because>("because")});
  return form;
}

}  // namespace detail

namespace {
// Must follow the specialisations above, since building the union form uses form_of for every
// alternative. The static is initialised once, on the first call, and callers share the reference.
const json::UnionForm<Stepped>& stepped_form() {
  static const auto form = detail::union_form<Stepped>("paired", "Stepped", tags);
  return form;
}
}  // namespace

std::span<const std::string_view> stepped_tags() { return tags; }

// Gives the tag's position in tags, equal to the index of its alternative; an unknown tag yields
// an error that carries the accepted ones.
json::Read<std::size_t> stepped_tag(std::string_view tag) {
  if (auto i = stepped_form().tags().index_of(tag)) return *i;
  return fail(json::Error::unknown_variant(tag, tags));
}

std::string write_stepped(const Stepped& stepped) {
  json::Writer w;
  // This branch bypasses form_of<Stepped::Admitted>, so a member added to that form must be added
  // here too, under the same name and in the same order, or it will be read but never written.
  if (const auto* admitted = std::get_if<Stepped::Admitted>(&stepped.value)) {
    // The peer secret is left out when absent, never written as null.
    w.begin_object();
    // The tag is still taken by variant index, as in write_tagged_message, so it follows the tag
    // list.
    w.member("paired", tags[stepped.value.index()]);
    w.member("sealed", admitted->sealed);
    if (admitted->peer) w.member("peer", *admitted->peer);
    w.end_object();
    return w.take();
  }
  detail::write_tagged_message(w, "paired", tags, stepped);
  return w.take();
}

// Returns the reader's error as it is, without the second parse by which read_step tells broken
// JSON from a refused message.
json::Read<Stepped> read_stepped(std::string_view body) {
  return json::read_body_with(
      body, [](json::Source& s) { return detail::read_tagged_message(s, stepped_form()); });
}

}  // namespace kestrabel::network
