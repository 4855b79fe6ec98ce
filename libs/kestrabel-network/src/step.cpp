/*
 * Turns the pairing steps into tagged JSON and back, and trims what a joining judge announces
 * about itself. Each variant record has a field form; step_form joins these with the tag list into
 * one union form, which read_step and step_tag use. Writing goes through the same tags and field
 * forms, so both directions agree on names. Reading separates a body that is not JSON from one
 * that is JSON but not a valid step.
 */
#include "kestrabel/network/step.hpp"

#include <algorithm>
#include <array>

#include "wire_forms.hpp"

namespace kestrabel::network {

namespace {

// The order must be that of the alternatives in Step::value. Reading pairs tag and alternative by
// position and writing picks tags[value.index()], so a step holding alternative 2 is written as
// "offer"; swapping two entries would mislabel both.
constexpr std::array<std::string_view, 6> tags = {
    "begin", "knock", "offer", "what_is_offered", "await", "peer",
};

using json::field;
using json::Presence;
using json::RecordForm;

}  // namespace

namespace detail {

template <>
const RecordForm<Step::Begin>& form_of<Step::Begin>() {
  static const auto form = RecordForm<Step::Begin>::variant(
      "Step::Begin", {
                         field<&Step::Begin::decision>("decision", Presence::defaulted),
                         field<&Step::Begin::public_key>("public", Presence::defaulted),
                     });
  return form;
}

template <>
const RecordForm<Step::Knock>& form_of<Step::Knock>() {
  static const auto form =
      RecordForm<Step::Knock>::variant("Step::Knock", {field<&Step::Knock::pake>("pake")});
  return form;
}

template <>
const RecordForm<Step::Offer>& form_of<Step::Offer>() {
  static const auto form = RecordForm<Step::Offer>::variant(
      "Step::Offer",
      {field<&Step::Offer::exchange>("exchange"), field<&Step::Offer::sealed>("sealed")});
  return form;
}

// Has the same members as Offer, so only the tag tells the two apart on the wire.
template <>
const RecordForm<Step::WhatIsOffered>& form_of<Step::WhatIsOffered>() {
  static const auto form = RecordForm<Step::WhatIsOffered>::variant(
      "Step::WhatIsOffered", {field<&Step::WhatIsOffered::exchange>("exchange"),
                              field<&Step::WhatIsOffered::sealed>("sealed")});
  return form;
}

template <>
const RecordForm<Step::Await>& form_of<Step::Await>() {
  static const auto form =
      RecordForm<Step::Await>::variant("Step::Await", {field<&Step::Await::exchange>("exchange")});
  return form;
}

template <>
const RecordForm<Step::Peer>& form_of<Step::Peer>() {
  static const auto form =
      RecordForm<Step::Peer>::variant("Step::Peer", {field<&Step::Peer::public_key>("public")});
  return form;
}

}  // namespace detail

namespace {
// Stands below the form_of specialisations because union_form instantiates form_of for every
// alternative, and an explicit specialisation must be declared before such a use. The form is
// built on the first call and then reused.
const json::UnionForm<Step>& step_form() {
  static const auto form = detail::union_form<Step>("pairing", "Step", tags);
  return form;
}
}  // namespace

std::span<const std::string_view> step_tags() { return tags; }

// The number returned is the position in tags, which is also the variant index. An unknown tag is
// refused with the whole list of accepted ones.
json::Read<std::size_t> step_tag(std::string_view tag) {
  if (auto i = step_form().tags().index_of(tag)) return *i;
  return fail(json::Error::unknown_variant(tag, tags));
}

std::string write_step(const Step& step) {
  json::Writer w;
  detail::write_tagged_message(w, "pairing", tags, step);
  return w.take();
}

Result<Step, StepRefusal> read_step(std::string_view body) {
  json::Read<Step> step =
      json::read_body_with(body, [](json::Source& s) { return detail::read_tagged_message(s, step_form()); });
  if (step) return std::move(step).value();
  // A refusal met before the end of the text may hide a syntax fault after
  // it (an unknown tag ends the read at once); well-formedness is judged on
  // the whole text.
  const bool well_formed = json::parse(body).ok();
  return fail(StepRefusal{well_formed, std::move(step).error()});
}

// Keeps the first n UTF-8 characters by counting the bytes that are not trail bytes, and cuts only
// where a character starts, so none is split. With n = 2, the bytes 61 C3 A9 62 count 61 and C3,
// skip A9, and are cut at index 3, leaving 61 C3 A9. Text of n characters or fewer is unchanged.
void truncate_chars(std::string& text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a trail byte
    if (chars == n) {
      text.resize(i);
      return;
    }
    ++chars;
  }
}

// Edits both arguments in place. A concurrency of 40 becomes 16, while 0 stays 0, as there is no
// lower bound here. The text limits count characters, so the byte length may be larger.
void normalise_announced(Judge& judge, std::optional<Instance>& instance) {
  judge.concurrency = std::min<std::uint64_t>(judge.concurrency, 16);
  truncate_chars(judge.identity, 64);
  truncate_chars(judge.id, 256);
  // unique drops only neighbouring equals, so the sort has to come first; the announced order of
  // senses is lost.
  std::sort(judge.senses.begin(), judge.senses.end());
  judge.senses.erase(std::unique(judge.senses.begin(), judge.senses.end()), judge.senses.end());
  if (instance) {
    truncate_chars(instance->name, 64);
    truncate_chars(instance->id, 256);
  }
}

}  // namespace kestrabel::network
