/*
 * Defines how every command is read from and written to JSON. Each operation has a form that lists
 * its members, and a name whose position in the name table equals the index of its alternative in
 * CommandOp. Reading goes through a union over "op", built from the names and the forms together;
 * writing puts the name first and then the members from the same form, so the two directions share
 * their tables. A new operation needs an alternative, a name at the same position, a form and a
 * matching kCommandOperations.
 */
#include "kestrabel/records/command.hpp"

#include <array>
#include <utility>

#include "command_forms.hpp"
#include "kestrabel/records/command_read.hpp"

namespace kestrabel::records {
namespace {

using json::field;
using json::Presence;
using C = Command;

// The order must be that of the alternatives in CommandOp, since nothing but the position links a
// name to its type. "import" is at position 11, so Import must have variant index 11. A surplus
// name does not compile, but a missing one leaves an empty name at the end, and two swapped names
// compile and exchange their operations.
constexpr std::array<std::string_view, kCommandOperations> kOpNames = {
    "add_candidate",      "remove_candidate",   "update_candidate",      "set_status",
    "set_card_keys",      "set_dimensions",     "record_reading",        "forget_reading",
    "place_blocks",       "set_review_state_each", "add_interpreted",    "import",
    "unimport",           "remove_candidates",  "set_archived_each",     "set_archived",
    "set_attribute",      "override_attribute", "remove_attribute",      "set_review_state",
    "record_preference",  "set_goal",           "set_requirements",      "set_pairing",
    "set_composition",    "archive_decision",   "rename_decision",       "set_criterion",
    "retire_event",       "reinstate_event",    "annotate",              "unannotate",
    "clear_annotation",   "restore_annotation", "note_blind",
};

// Puts "Command::" before the variant name, so "SetGoal" makes a form named "Command::SetGoal".
template <class Op>
json::RecordForm<Op> op(std::string_view variant, std::vector<json::Field<Op>> fields) {
  return json::RecordForm<Op>::variant("Command::" + std::string(variant), std::move(fields));
}

// Expands to one entry for each index I, pairing kOpNames[I] with the form of alternative I. The
// generic lambda fits every operation type and moves the parsed operation into a Command. An index
// beyond the last alternative does not compile.
template <std::size_t... I>
std::vector<json::Variant<Command>> command_variants(std::index_sequence<I...>) {
  return {json::variant<Command>(kOpNames[I], op_form<std::variant_alternative_t<I, CommandOp>>(),
                                 [](auto x) { return Command{std::move(x)}; })...};
}

}  // namespace

// Presences: `optional` members may be missing from the object form but must
// be given in the array form (null allowed); `defaulted` ones, always the
// last member, may be left off both.

template <>
const json::RecordForm<C::AddCandidate>& op_form<C::AddCandidate>() {
  // The order of the fields is also the order of the array form: candidate, then title. Swapping
  // two fields of one type would still compile but change what array input means. This holds for
  // all the forms below.
  static const auto f = op<C::AddCandidate>(
      "AddCandidate", {field<&C::AddCandidate::candidate>("candidate"), field<&C::AddCandidate::title>("title")});
  return f;
}
template <>
const json::RecordForm<C::RemoveCandidate>& op_form<C::RemoveCandidate>() {
  static const auto f =
      op<C::RemoveCandidate>("RemoveCandidate", {field<&C::RemoveCandidate::candidate>("candidate")});
  return f;
}
template <>
const json::RecordForm<C::UpdateCandidate>& op_form<C::UpdateCandidate>() {
  // Shows both presences at work. An object may leave out subtitle and content. An array must give
  // candidate, title, subtitle and notes, with null allowed for subtitle, and may stop there or
  // add content as a fifth element.
  static const auto f = op<C::UpdateCandidate>(
      "UpdateCandidate", {
                             field<&C::UpdateCandidate::candidate>("candidate"),
                             field<&C::UpdateCandidate::title>("title"),
                             field<&C::UpdateCandidate::subtitle>("subtitle", Presence::optional),
                             field<&C::UpdateCandidate::notes>("notes"),
                             field<&C::UpdateCandidate::content>("content", Presence::defaulted),
                         });
  return f;
}
template <>
const json::RecordForm<C::SetStatus>& op_form<C::SetStatus>() {
  static const auto f = op<C::SetStatus>(
      "SetStatus", {field<&C::SetStatus::candidate>("candidate"), field<&C::SetStatus::status>("status")});
  return f;
}
template <>
const json::RecordForm<C::SetCardKeys>& op_form<C::SetCardKeys>() {
  static const auto f = op<C::SetCardKeys>("SetCardKeys", {field<&C::SetCardKeys::keys>("keys")});
  return f;
}
template <>
const json::RecordForm<C::SetDimensions>& op_form<C::SetDimensions>() {
  static const auto f = op<C::SetDimensions>("SetDimensions", {field<&C::SetDimensions::names>("names")});
  return f;
}
template <>
const json::RecordForm<C::RecordReading>& op_form<C::RecordReading>() {
  // No member has a presence, so a reading without placements must still give that member.
  static const auto f = op<C::RecordReading>(
      "RecordReading", {
                           field<&C::RecordReading::document>("document"),
                           field<&C::RecordReading::blocks>("blocks"),
                           field<&C::RecordReading::placements>("placements"),
                       });
  return f;
}
template <>
const json::RecordForm<C::ForgetReading>& op_form<C::ForgetReading>() {
  static const auto f = op<C::ForgetReading>("ForgetReading", {field<&C::ForgetReading::document>("document")});
  return f;
}
template <>
const json::RecordForm<C::PlaceBlocks>& op_form<C::PlaceBlocks>() {
  static const auto f = op<C::PlaceBlocks>("PlaceBlocks", {field<&C::PlaceBlocks::placements>("placements")});
  return f;
}
template <>
const json::RecordForm<C::SetReviewStateEach>& op_form<C::SetReviewStateEach>() {
  static const auto f = op<C::SetReviewStateEach>(
      "SetReviewStateEach", {
                                field<&C::SetReviewStateEach::candidate>("candidate"),
                                field<&C::SetReviewStateEach::states>("states"),
                            });
  return f;
}
template <>
const json::RecordForm<C::AddInterpreted>& op_form<C::AddInterpreted>() {
  static const auto f =
      op<C::AddInterpreted>("AddInterpreted", {field<&C::AddInterpreted::candidates>("candidates")});
  return f;
}
template <>
const json::RecordForm<C::Import>& op_form<C::Import>() {
  // These are the two lists that command_length_estimate measures. Another member that can grow
  // large should be counted there as well.
  static const auto f = op<C::Import>(
      "Import", {field<&C::Import::created>("created"), field<&C::Import::refreshed>("refreshed")});
  return f;
}
template <>
const json::RecordForm<C::Unimport>& op_form<C::Unimport>() {
  // readings may be left off, so an array of two members is accepted as well as one of three.
  static const auto f = op<C::Unimport>(
      "Unimport", {
                      field<&C::Unimport::removed>("removed"),
                      field<&C::Unimport::restored>("restored"),
                      field<&C::Unimport::readings>("readings", Presence::defaulted),
                  });
  return f;
}
template <>
const json::RecordForm<C::RemoveCandidates>& op_form<C::RemoveCandidates>() {
  // Differs from remove_candidate by one letter in both the operation name and the member name, so
  // the two are easily mixed up when editing.
  static const auto f =
      op<C::RemoveCandidates>("RemoveCandidates", {field<&C::RemoveCandidates::candidates>("candidates")});
  return f;
}
template <>
const json::RecordForm<C::SetArchivedEach>& op_form<C::SetArchivedEach>() {
  // Unlike set_review_state_each, this has no candidate member beside states, so whatever names
  // the candidates has to be inside states.
  static const auto f = op<C::SetArchivedEach>("SetArchivedEach", {field<&C::SetArchivedEach::states>("states")});
  return f;
}
template <>
const json::RecordForm<C::SetArchived>& op_form<C::SetArchived>() {
  static const auto f = op<C::SetArchived>(
      "SetArchived", {field<&C::SetArchived::candidate>("candidate"), field<&C::SetArchived::archived>("archived")});
  return f;
}
template <>
const json::RecordForm<C::SetAttribute>& op_form<C::SetAttribute>() {
  static const auto f = op<C::SetAttribute>(
      "SetAttribute", {
                          field<&C::SetAttribute::candidate>("candidate"),
                          field<&C::SetAttribute::key>("key"),
                          field<&C::SetAttribute::value>("value"),
                      });
  return f;
}
template <>
const json::RecordForm<C::OverrideAttribute>& op_form<C::OverrideAttribute>() {
  // The member names are the same as those of set_attribute, so it is "op" that tells the two
  // operations apart.
  static const auto f = op<C::OverrideAttribute>(
      "OverrideAttribute", {
                               field<&C::OverrideAttribute::candidate>("candidate"),
                               field<&C::OverrideAttribute::key>("key"),
                               field<&C::OverrideAttribute::value>("value"),
                           });
  return f;
}
template <>
const json::RecordForm<C::RemoveAttribute>& op_form<C::RemoveAttribute>() {
  static const auto f = op<C::RemoveAttribute>(
      "RemoveAttribute",
      {field<&C::RemoveAttribute::candidate>("candidate"), field<&C::RemoveAttribute::key>("key")});
  return f;
}
template <>
const json::RecordForm<C::SetReviewState>& op_form<C::SetReviewState>() {
  static const auto f = op<C::SetReviewState>(
      "SetReviewState", {
                            field<&C::SetReviewState::candidate>("candidate"),
                            field<&C::SetReviewState::key>("key"),
                            field<&C::SetReviewState::state>("state"),
                        });
  return f;
}
template <>
const json::RecordForm<C::RecordPreference>& op_form<C::RecordPreference>() {
  // judged_by is defaulted and stands last, so an array may hold six members or seven. A new
  // required member has to go before it, because an array can only be cut short at its end.
  static const auto f = op<C::RecordPreference>(
      "RecordPreference", {
                              field<&C::RecordPreference::event>("event"),
                              field<&C::RecordPreference::left>("left"),
                              field<&C::RecordPreference::right>("right"),
                              field<&C::RecordPreference::outcome>("outcome"),
                              field<&C::RecordPreference::source>("source"),
                              field<&C::RecordPreference::blind>("blind"),
                              field<&C::RecordPreference::judged_by>("judged_by", Presence::defaulted),
                          });
  return f;
}
template <>
const json::RecordForm<C::SetGoal>& op_form<C::SetGoal>() {
  static const auto f = op<C::SetGoal>("SetGoal", {field<&C::SetGoal::goal>("goal")});
  return f;
}
template <>
const json::RecordForm<C::SetRequirements>& op_form<C::SetRequirements>() {
  static const auto f =
      op<C::SetRequirements>("SetRequirements", {field<&C::SetRequirements::requirements>("requirements")});
  return f;
}
template <>
const json::RecordForm<C::SetPairing>& op_form<C::SetPairing>() {
  static const auto f = op<C::SetPairing>("SetPairing", {field<&C::SetPairing::pairing>("pairing")});
  return f;
}
template <>
const json::RecordForm<C::SetComposition>& op_form<C::SetComposition>() {
  // Since composition is optional, {"op":"set_composition"} is a complete object. The array form
  // must still hold the member, as null when there is no composition.
  static const auto f = op<C::SetComposition>(
      "SetComposition", {field<&C::SetComposition::composition>("composition", Presence::optional)});
  return f;
}
template <>
const json::RecordForm<C::ArchiveDecision>& op_form<C::ArchiveDecision>() {
  static const auto f =
      op<C::ArchiveDecision>("ArchiveDecision", {field<&C::ArchiveDecision::archived>("archived")});
  return f;
}
template <>
const json::RecordForm<C::RenameDecision>& op_form<C::RenameDecision>() {
  static const auto f = op<C::RenameDecision>("RenameDecision", {field<&C::RenameDecision::name>("name")});
  return f;
}
template <>
const json::RecordForm<C::SetCriterion>& op_form<C::SetCriterion>() {
  // Follows the same rule as set_composition: an object may omit the criterion, an array may not.
  static const auto f =
      op<C::SetCriterion>("SetCriterion", {field<&C::SetCriterion::criterion>("criterion", Presence::optional)});
  return f;
}
template <>
const json::RecordForm<C::RetireEvent>& op_form<C::RetireEvent>() {
  // A reason must be given to retire an event, while reinstating one below takes the event alone.
  static const auto f = op<C::RetireEvent>(
      "RetireEvent", {field<&C::RetireEvent::event>("event"), field<&C::RetireEvent::reason>("reason")});
  return f;
}
template <>
const json::RecordForm<C::ReinstateEvent>& op_form<C::ReinstateEvent>() {
  static const auto f = op<C::ReinstateEvent>("ReinstateEvent", {field<&C::ReinstateEvent::event>("event")});
  return f;
}
template <>
const json::RecordForm<C::Annotate>& op_form<C::Annotate>() {
  static const auto f = op<C::Annotate>("Annotate", {field<&C::Annotate::annotation>("annotation")});
  return f;
}
template <>
const json::RecordForm<C::Unannotate>& op_form<C::Unannotate>() {
  static const auto f = op<C::Unannotate>("Unannotate", {field<&C::Unannotate::annotation>("annotation")});
  return f;
}
template <>
const json::RecordForm<C::ClearAnnotation>& op_form<C::ClearAnnotation>() {
  // The member is called head here, not annotation as in unannotate.
  static const auto f = op<C::ClearAnnotation>("ClearAnnotation", {field<&C::ClearAnnotation::head>("head")});
  return f;
}
template <>
const json::RecordForm<C::RestoreAnnotation>& op_form<C::RestoreAnnotation>() {
  static const auto f = op<C::RestoreAnnotation>(
      "RestoreAnnotation", {field<&C::RestoreAnnotation::annotations>("annotations")});
  return f;
}
template <>
const json::RecordForm<C::NoteBlind>& op_form<C::NoteBlind>() {
  // Last of the 35 operations, at position 34. One appended after it shifts no other position.
  static const auto f = op<C::NoteBlind>("NoteBlind", {field<&C::NoteBlind::on>("on")});
  return f;
}

const json::UnionForm<Command>& command_form() {
  // The first call also builds the form of each operation, because command_variants asks op_form
  // for every one of them.
  static const json::UnionForm<Command> form(
      "op", "Command", command_variants(std::make_index_sequence<kCommandOperations>{}));
  return form;
}

// The span views a constant array, so it stays valid for the whole run. Its order is that of the
// CommandOp alternatives, so a variant index can be used to look up a name in it.
std::span<const std::string_view> command_op_names() { return kOpNames; }

// The index of the held alternative is the position of its name, so no search or switch is needed.
std::string_view command_op_name(const Command& command) { return kOpNames[command.op.index()]; }

namespace {

// An import of thousands of candidates writes tens of megabytes: its buffer
// is sized beforehand rather than copied each time it outgrows its room. Room
// never written is never touched, so takes no memory.
std::size_t command_length_estimate(const Command& command) {
  // Any operation other than an import gives 0, which tells the caller to reserve nothing.
  const auto* import = std::get_if<Command::Import>(&command.op);
  if (import == nullptr) return 0;
  // Writes an item the same way for both lists, so the estimate rests on the JSON the items really
  // produce.
  auto write_one = [](json::Writer& w, const auto& item) { w.write(item); };
  return json::list_length_estimate(import->created, write_one) +
         json::list_length_estimate(import->refreshed, write_one);
}

}  // namespace

Result<std::string> write_command_json(const Command& command) {
  json::Writer w;
  // The estimate covers the two lists only. The 4096 on top leaves room for the rest of the
  // object, such as the operation name and the member names. With an estimate of 0 the writer
  // grows as it needs to.
  if (std::size_t estimate = command_length_estimate(command); estimate > 0) w.reserve(estimate + 4096);
  w.begin_object();
  w.member("op", command_op_name(command));
  // The members go into the object already open, beside "op", where the union reader looks for
  // them. A ForgetReading thus becomes one flat object with "op" set to "forget_reading", followed
  // by "document". The form is picked by the type of the held alternative, the name by its index,
  // which is why both must agree.
  std::visit([&w](const auto& op) { json::write_fields(w, op_form<std::decay_t<decltype(op)>>(), op); },
             command.op);
  w.end_object();
  // No step above is checked on its own; the caller sees the outcome through what take returns.
  return w.take();
}

// Removes every exact match, repeats included, and keeps the order of the rest: a list of a, b, a,
// c with a in drop becomes b, c. Entries of drop that are not in the list have no effect, and an
// empty drop changes nothing.
void remove_listed_strings(std::vector<std::string>& list, const std::set<std::string>& drop) {
  std::erase_if(list, [&drop](const std::string& text) { return drop.contains(text); });
}

}  // namespace kestrabel::records
