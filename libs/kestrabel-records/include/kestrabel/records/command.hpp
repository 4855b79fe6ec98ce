/*
 * Defines the value that stands for one change to a decision: a Command wraps a variant whose
 * alternatives are plain structs, each holding the fields of its operation. Stored text becomes a
 * Command through read_command_json, and write_command_json turns it back into text. An
 * alternative's position in the variant doubles as the operation's number, so the variant,
 * kCommandOperations and the list from command_op_names have to stay in step. Candidates, keys,
 * events and documents are held as plain strings, and nothing in these types checks that they
 * exist.
 */
#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/annotation.hpp"
#include "kestrabel/records/answers.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/goal.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/requirement.hpp"
#include "kestrabel/records/source_block.hpp"

namespace kestrabel::records {

// One undoable change to a decision. The alternatives of `op` stand in
// operation order, so `op.index()` is the operation's index (0 to 34) and
// the fields of each operation are declared in the order they are written.
struct Command {
  struct AddCandidate {
    std::string candidate;
    std::string title;
    bool operator==(const AddCandidate&) const = default;
  };
  struct RemoveCandidate {
    std::string candidate;
    bool operator==(const RemoveCandidate&) const = default;
  };
  struct UpdateCandidate {
    std::string candidate;
    std::string title;
    // None and an empty string are different values here: none is written as null, an empty string
    // as an empty JSON text. The same goes for `content` below.
    std::optional<std::string> subtitle;
    std::string notes;
    std::optional<std::string> content;
    bool operator==(const UpdateCandidate&) const = default;
  };
  struct SetStatus {
    std::string candidate;
    Status status = Status::Inbox;
    bool operator==(const SetStatus&) const = default;
  };
  struct SetCardKeys {
    std::vector<std::string> keys;
    bool operator==(const SetCardKeys&) const = default;
  };
  struct SetDimensions {
    std::vector<std::string> names;
    bool operator==(const SetDimensions&) const = default;
  };
  // The members match those of ImportedReading, which carries the same data for a document nested
  // inside an Import.
  struct RecordReading {
    std::string document;
    std::vector<SourceBlock> blocks;
    std::vector<BlockPlacement> placements;
    bool operator==(const RecordReading&) const = default;
  };
  struct ForgetReading {
    std::string document;
    bool operator==(const ForgetReading&) const = default;
  };
  struct PlaceBlocks {
    std::vector<BlockPlacement> placements;
    bool operator==(const PlaceBlocks&) const = default;
  };
  struct SetReviewStateEach {
    std::string candidate;
    // A list of pairs rather than a map, so the order is kept and a repeated key can be held; two
    // commands with the same pairs in another order compare unequal.
    std::vector<std::pair<std::string, ReviewState>> states;  // (key, state)
    bool operator==(const SetReviewStateEach&) const = default;
  };
  struct AddInterpreted {
    std::vector<Interpreted> candidates;
    bool operator==(const AddInterpreted&) const = default;
  };
  struct Import {
    std::vector<Imported> created;
    std::vector<Refreshed> refreshed;
    bool operator==(const Import&) const = default;
  };
  // Candidates to drop are given by id alone, while `restored` uses the same Refreshed shape as
  // Import. That shape can tell content left alone (`content` none) from content cleared
  // (`content` present, its `value` none), so a candidate that had no content before can be put
  // back that way.
  struct Unimport {
    std::vector<std::string> removed;
    std::vector<Refreshed> restored;
    std::vector<std::string> readings;
    bool operator==(const Unimport&) const = default;
  };
  // Takes the whole list in one command, so removing several candidates is one undoable change
  // instead of one for each RemoveCandidate.
  struct RemoveCandidates {
    std::vector<std::string> candidates;
    bool operator==(const RemoveCandidates&) const = default;
  };
  struct SetArchivedEach {
    std::vector<std::pair<std::string, bool>> states;  // (candidate, archived)
    bool operator==(const SetArchivedEach&) const = default;
  };
  struct SetArchived {
    std::string candidate;
    bool archived = false;
    bool operator==(const SetArchived&) const = default;
  };
  struct SetAttribute {
    std::string candidate;
    std::string key;
    AttributeValue value;
    bool operator==(const SetAttribute&) const = default;
  };
  struct OverrideAttribute {
    std::string candidate;
    std::string key;
    // An AttrValue, not the AttributeValue that SetAttribute carries; the two operations have the
    // same member names but different payload types.
    AttrValue value;
    bool operator==(const OverrideAttribute&) const = default;
  };
  struct RemoveAttribute {
    std::string candidate;
    std::string key;
    bool operator==(const RemoveAttribute&) const = default;
  };
  struct SetReviewState {
    std::string candidate;
    std::string key;
    ReviewState state = ReviewState::Unreviewed;
    bool operator==(const SetReviewState&) const = default;
  };
  struct RecordPreference {
    std::string event;
    std::string left;
    std::string right;
    Outcome outcome;
    // The braces value-initialise the member, so a default-made RecordPreference does not start
    // with an indeterminate source.
    JudgementSource source{};
    bool blind = false;
    std::optional<Attribution> judged_by;
    bool operator==(const RecordPreference&) const = default;
  };
  struct SetGoal {
    RankingGoal goal;
    bool operator==(const SetGoal&) const = default;
  };
  struct SetRequirements {
    std::vector<Requirement> requirements;
    bool operator==(const SetRequirements&) const = default;
  };
  struct SetPairing {
    std::vector<Pairing> pairing;
    bool operator==(const SetPairing&) const = default;
  };
  struct SetComposition {
    std::optional<json::Value> composition;  // kept as read, never checked here
    bool operator==(const SetComposition&) const = default;
  };
  struct ArchiveDecision {
    bool archived = false;
    bool operator==(const ArchiveDecision&) const = default;
  };
  struct RenameDecision {
    std::string name;
    bool operator==(const RenameDecision&) const = default;
  };
  struct SetCriterion {
    std::optional<std::string> criterion;
    bool operator==(const SetCriterion&) const = default;
  };
  struct RetireEvent {
    std::string event;
    RetireReason reason{};
    bool operator==(const RetireEvent&) const = default;
  };
  struct ReinstateEvent {
    std::string event;
    bool operator==(const ReinstateEvent&) const = default;
  };
  struct Annotate {
    Annotation annotation;
    bool operator==(const Annotate&) const = default;
  };
  struct Unannotate {
    std::string annotation;  // an annotation id
    bool operator==(const Unannotate&) const = default;
  };
  struct ClearAnnotation {
    std::string head;
    bool operator==(const ClearAnnotation&) const = default;
  };
  // Carries complete annotations, since the head string that ClearAnnotation holds would not be
  // enough to rebuild them.
  struct RestoreAnnotation {
    std::vector<Annotation> annotations;
    bool operator==(const RestoreAnnotation&) const = default;
  };
  struct NoteBlind {
    bool on = false;
    bool operator==(const NoteBlind&) const = default;
  };

  // The first alternative decides what a default-made Command holds: an AddCandidate with empty
  // strings. Inserting an alternative shifts the index of each one after it: a new one placed
  // before NoteBlind moves NoteBlind from 34 to 35, and the op names must shift with it.
  std::variant<AddCandidate, RemoveCandidate, UpdateCandidate, SetStatus, SetCardKeys,
               SetDimensions, RecordReading, ForgetReading, PlaceBlocks, SetReviewStateEach,
               AddInterpreted, Import, Unimport, RemoveCandidates, SetArchivedEach, SetArchived,
               SetAttribute, OverrideAttribute, RemoveAttribute, SetReviewState,
               RecordPreference, SetGoal, SetRequirements, SetPairing, SetComposition,
               ArchiveDecision, RenameDecision, SetCriterion, RetireEvent, ReinstateEvent,
               Annotate, Unannotate, ClearAnnotation, RestoreAnnotation, NoteBlind>
      op;

  // Compares the operation first and then its fields, so RemoveCandidate{"a"} and
  // ClearAnnotation{"a"} differ although both hold one equal string. A floating-point NaN inside,
  // such as a requirement's amount, makes a command unequal even to its own copy.
  bool operator==(const Command&) const = default;
};

inline constexpr std::size_t kCommandOperations = 35;
// Stops the build when an alternative is added or removed without updating the count. It does not
// notice a change of order, which keeps the size at 35 while giving operations other indexes.
static_assert(std::variant_size_v<decltype(Command::op)> == kCommandOperations);

// The operation's "op" name ("add_candidate" ... "note_blind").
std::string_view command_op_name(const Command& command);

// The compact JSON text of a command: "op" first, then every field in its
// order, absent values and floats that are not finite as null. Writing
// refuses no value the types admit; the Result is kept for the callers that
// turn a writer failure into their own error.
Result<std::string> write_command_json(const Command& command);

// Removes, in place and keeping the order, every text of `list` that is in
// `drop`.
void remove_listed_strings(std::vector<std::string>& list, const std::set<std::string>& drop);

}  // namespace kestrabel::records
