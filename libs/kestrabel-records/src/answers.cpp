/*
 * Gives the JSON forms of a judgement's outcome and its attribution, and the names of two enums.
 * An outcome is an object with a "kind", and only the preferred kind carries a candidate. Outcomes
 * are read through a union table but written by a switch, so the kind names must agree in both,
 * while an attribution uses one record table both ways.
 */
#include "kestrabel/records/answers.hpp"

namespace kestrabel::records {
namespace {

// Outcome keeps its kind and candidate side by side, not in a variant, so the preferred kind needs
// a struct of its own to be read into before Outcome::preferred builds the value.
struct PreferredFields {
  std::string candidate;
};

const json::UnionForm<Outcome>& outcome_form() {
  static const auto preferred = json::RecordForm<PreferredFields>::variant(
      "Outcome::Preferred", {json::field<&PreferredFields::candidate>("candidate")});
  static const json::UnionForm<Outcome> form(
      "kind", "Outcome",
      {
          json::variant<Outcome>("preferred", preferred,
                                 [](PreferredFields p) { return Outcome::preferred(std::move(p.candidate)); }),
          json::unit_variant<Outcome>("tie", [] { return Outcome::tie(); }),
          json::unit_variant<Outcome>("skip", [] { return Outcome::skip(); }),
      });
  return form;
}

const json::RecordForm<Attribution>& attribution_form() {
  // slice is the one member that may be missing.
  static const auto form = json::RecordForm<Attribution>::record(
      "Attribution", {
                         json::field<&Attribution::judge>("judge"),
                         json::field<&Attribution::criterion_version>("criterion_version"),
                         json::field<&Attribution::slice>("slice", json::Presence::defaulted),
                     });
  return form;
}

}  // namespace

template <>
const json::EnumForm<JudgementSource>& enum_form<JudgementSource>() {
  using S = JudgementSource;
  // The spelling in JSON follows kernel::name, so a name changed there changes what is accepted
  // here.
  static const json::EnumForm<JudgementSource> form{
      {kernel::name(S::User), S::User},
      {kernel::name(S::JudgedInPlace), S::JudgedInPlace},
      {kernel::name(S::AiSuggested), S::AiSuggested},
      {kernel::name(S::AiAccepted), S::AiAccepted},
      {kernel::name(S::Imported), S::Imported},
      {kernel::name(S::Inferred), S::Inferred},
  };
  return form;
}

template <>
const json::EnumForm<RetireReason>& enum_form<RetireReason>() {
  // These names are spelled out here, so changing one stops JSON that holds the old name from
  // being read.
  static const json::EnumForm<RetireReason> form{
      {"CONTEXT_CHANGED", RetireReason::ContextChanged},
      {"INVALIDATED_BY_MERGE", RetireReason::InvalidatedByMerge},
      {"USER_WITHDRAWN", RetireReason::UserWithdrawn},
      {"UNDONE", RetireReason::Undone},
  };
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::Attribution;
using records::Outcome;

Read<Outcome> Codec<Outcome>::read(Source& src) { return read_union(src, records::outcome_form()); }

void Codec<Outcome>::write(Writer& w, const Outcome& value) {
  w.begin_object();
  // The candidate is written for Preferred only; whatever the field holds for a tie or a skip is
  // dropped.
  switch (value.kind) {
    case Outcome::Kind::Preferred:
      w.member("kind", "preferred");
      w.member("candidate", value.candidate);
      break;
    case Outcome::Kind::Tie:
      w.member("kind", "tie");
      break;
    case Outcome::Kind::Skip:
      w.member("kind", "skip");
      break;
  }
  w.end_object();
}

Read<Attribution> Codec<Attribution>::read(Source& src) {
  return read_record(src, records::attribution_form());
}

void Codec<Attribution>::write(Writer& w, const Attribution& value) {
  write_record(w, records::attribution_form(), value);
}

}  // namespace kestrabel::json
