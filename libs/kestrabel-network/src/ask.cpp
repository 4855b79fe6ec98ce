/*
 * Moves Ask messages to and from tagged JSON. Each alternative of the variant has a record form
 * naming its members, and ask_form joins the forms with the tag table into the union form that
 * read_ask reads through. Writing takes the tag table directly, and write_ask first checks the
 * paths of a manifest. The order of the tag table ties both directions to the variant, so the two
 * must change together.
 */
#include "kestrabel/network/ask.hpp"

#include <array>

#include "wire_forms.hpp"

namespace kestrabel::network {

namespace {

// In the order of the variant's alternatives, because ask_tag_text looks up a tag by the variant's
// index: an ask holding the alternative at index 7 is called "judge". The array's size is fixed at
// 16, and a missing entry would compile and leave an empty tag at the end, so a new alternative
// needs both the size and its tag changed.
constexpr std::array<std::string_view, 16> tags = {
    "join",    "the_question", "next",     "evidence", "blob",    "pieces", "piece", "judge",
    "give_up", "standing",     "listing",  "hashing",  "surveyed", "who_has", "peer", "annotations",
};

using json::field;
using json::Presence;
using json::RecordForm;

}  // namespace

namespace detail {

// The forms below share one pattern: a function-local static is built on the first call, with the
// language guarding that against concurrent callers, and is returned by reference, so the
// reference stays good until the program's statics are destroyed. The strings are the member names
// on the wire; renaming one changes the message.
template <>
const RecordForm<Ask::Join>& form_of<Ask::Join>() {
  static const auto form = RecordForm<Ask::Join>::variant(
      "Ask::Join", {
                       field<&Ask::Join::decision>("decision"),
                       field<&Ask::Join::judge>("judge"),
                       field<&Ask::Join::code>("code"),
                       field<&Ask::Join::instance>("instance", Presence::defaulted),
                   });
  return form;
}

template <>
const RecordForm<Ask::TheQuestion>& form_of<Ask::TheQuestion>() {
  static const auto form = RecordForm<Ask::TheQuestion>::variant(
      "Ask::TheQuestion", {field<&Ask::TheQuestion::decision>("decision")});
  return form;
}

template <>
const RecordForm<Ask::Next>& form_of<Ask::Next>() {
  static const auto form = RecordForm<Ask::Next>::variant(
      "Ask::Next", {
                       field<&Ask::Next::decision>("decision"),
                       field<&Ask::Next::judge>("judge"),
                       field<&Ask::Next::slice>("slice"),
                   });
  return form;
}

// Names a lease and no decision, as do Blob, Pieces and Piece.
template <>
const RecordForm<Ask::Evidence>& form_of<Ask::Evidence>() {
  static const auto form = RecordForm<Ask::Evidence>::variant(
      "Ask::Evidence",
      {field<&Ask::Evidence::lease>("lease"), field<&Ask::Evidence::candidate>("candidate")});
  return form;
}

template <>
const RecordForm<Ask::Blob>& form_of<Ask::Blob>() {
  static const auto form = RecordForm<Ask::Blob>::variant(
      "Ask::Blob", {field<&Ask::Blob::lease>("lease"), field<&Ask::Blob::hash>("hash")});
  return form;
}

template <>
const RecordForm<Ask::Pieces>& form_of<Ask::Pieces>() {
  static const auto form = RecordForm<Ask::Pieces>::variant(
      "Ask::Pieces", {field<&Ask::Pieces::lease>("lease"), field<&Ask::Pieces::hash>("hash")});
  return form;
}

// Takes the lease and hash of Pieces and adds at and length.
template <>
const RecordForm<Ask::Piece>& form_of<Ask::Piece>() {
  static const auto form = RecordForm<Ask::Piece>::variant(
      "Ask::Piece", {
                        field<&Ask::Piece::lease>("lease"),
                        field<&Ask::Piece::hash>("hash"),
                        field<&Ask::Piece::at>("at"),
                        field<&Ask::Piece::length>("length"),
                    });
  return form;
}

template <>
const RecordForm<Ask::Judge>& form_of<Ask::Judge>() {
  static const auto form = RecordForm<Ask::Judge>::variant(
      "Ask::Judge",
      {field<&Ask::Judge::decision>("decision"), field<&Ask::Judge::judgement>("judgement")});
  return form;
}

// Carries both a decision and a lease, so decision_of still has an answer for it.
template <>
const RecordForm<Ask::GiveUp>& form_of<Ask::GiveUp>() {
  static const auto form = RecordForm<Ask::GiveUp>::variant(
      "Ask::GiveUp", {field<&Ask::GiveUp::decision>("decision"), field<&Ask::GiveUp::lease>("lease")});
  return form;
}

template <>
const RecordForm<Ask::Standing>& form_of<Ask::Standing>() {
  static const auto form = RecordForm<Ask::Standing>::variant(
      "Ask::Standing", {field<&Ask::Standing::decision>("decision")});
  return form;
}

template <>
const RecordForm<Ask::Listing>& form_of<Ask::Listing>() {
  static const auto form = RecordForm<Ask::Listing>::variant(
      "Ask::Listing",
      {field<&Ask::Listing::decision>("decision"), field<&Ask::Listing::manifest>("manifest")});
  return form;
}

template <>
const RecordForm<Ask::Hashing>& form_of<Ask::Hashing>() {
  static const auto form = RecordForm<Ask::Hashing>::variant(
      "Ask::Hashing",
      {field<&Ask::Hashing::decision>("decision"), field<&Ask::Hashing::machine>("machine")});
  return form;
}

// Has the same member names as Listing, so only the tag tells the two apart in a message.
template <>
const RecordForm<Ask::Surveyed>& form_of<Ask::Surveyed>() {
  static const auto form = RecordForm<Ask::Surveyed>::variant(
      "Ask::Surveyed",
      {field<&Ask::Surveyed::decision>("decision"), field<&Ask::Surveyed::manifest>("manifest")});
  return form;
}

template <>
const RecordForm<Ask::WhoHas>& form_of<Ask::WhoHas>() {
  static const auto form = RecordForm<Ask::WhoHas>::variant(
      "Ask::WhoHas", {field<&Ask::WhoHas::decision>("decision"), field<&Ask::WhoHas::hash>("hash")});
  return form;
}

// Like Surveyed and Listing, this form and WhoHas name the same members and differ by tag alone.
template <>
const RecordForm<Ask::Peer>& form_of<Ask::Peer>() {
  static const auto form = RecordForm<Ask::Peer>::variant(
      "Ask::Peer", {field<&Ask::Peer::decision>("decision"), field<&Ask::Peer::hash>("hash")});
  return form;
}

// Only the decision is left without the defaulted mark; candidate, left and right all carry it.
template <>
const RecordForm<Ask::Annotations>& form_of<Ask::Annotations>() {
  static const auto form = RecordForm<Ask::Annotations>::variant(
      "Ask::Annotations", {
                              field<&Ask::Annotations::decision>("decision"),
                              field<&Ask::Annotations::candidate>("candidate", Presence::defaulted),
                              field<&Ask::Annotations::left>("left", Presence::defaulted),
                              field<&Ask::Annotations::right>("right", Presence::defaulted),
                          });
  return form;
}

}  // namespace detail

namespace {
// Stands after the specialisations because C++ requires each to be declared before a use that
// would instantiate the general template.
const json::UnionForm<Ask>& ask_form() {
  static const auto form = detail::union_form<Ask>("ask", "Ask", tags);
  return form;
}
}  // namespace

std::span<const std::string_view> ask_tags() { return tags; }

// The ask must hold a value: a valueless variant reports an index far past the table.
std::string_view ask_tag_text(const Ask& ask) { return tags[ask.value.index()]; }

// The member test is made at compile time for each alternative, so a new one with a decision is
// picked up without a change here. The view borrows from the ask, so it must not outlive it or a
// change to its decision.
std::optional<std::string_view> decision_of(const Ask& ask) {
  return std::visit(
      [](const auto& a) -> std::optional<std::string_view> {
        if constexpr (requires { a.decision; }) {
          return std::string_view(a.decision);
        } else {
          return std::nullopt;
        }
      },
      ask.value);
}

// Gives the tag's place in the table, for example 0 for "join" and 15 for "annotations". An
// unknown tag fails with an error built from that tag and the full list of known ones.
json::Read<std::size_t> ask_tag(std::string_view tag) {
  if (auto i = ask_form().tags().index_of(tag)) return *i;
  return fail(json::Error::unknown_variant(tag, tags));
}

namespace {
// Listing and Surveyed are the alternatives whose forms carry a manifest; any other ask passes. A
// new alternative with a manifest needs its own line here, or its paths go out unchecked.
Result<void> check_ask_paths(const Ask& ask) {
  if (const auto* l = std::get_if<Ask::Listing>(&ask.value)) return check_paths(l->manifest);
  if (const auto* s = std::get_if<Ask::Surveyed>(&ask.value)) return check_paths(s->manifest);
  return {};
}
}  // namespace

// The check comes before the first write, so a refused ask adds nothing to the caller's writer.
Result<void> write_ask(json::Writer& w, const Ask& ask) {
  KESTRABEL_TRY_VOID(check_ask_paths(ask));
  detail::write_tagged_message(w, "ask", tags, ask);
  return {};
}

Result<std::string> write_ask(const Ask& ask) {
  json::Writer w;
  KESTRABEL_TRY_VOID(write_ask(w, ask));
  return w.take();
}

json::Read<Ask> read_ask(json::Source& src) { return detail::read_tagged_message(src, ask_form()); }

// Hands read_ask over as the reader, so a body and a source go through the same union form.
json::Read<Ask> read_ask_body(std::string_view text) {
  return json::read_body_with(text, [](json::Source& s) { return read_ask(s); });
}

}  // namespace kestrabel::network

namespace kestrabel::json {
// Writes the same tagged form as write_ask but without check_ask_paths, as a void return cannot
// report a refusal.
void Codec<network::Ask>::write(Writer& w, const network::Ask& ask) {
  network::detail::write_tagged_message(w, "ask", network::ask_tags(), ask);
}
}  // namespace kestrabel::json
