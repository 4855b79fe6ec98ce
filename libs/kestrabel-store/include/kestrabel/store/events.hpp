#pragma once

// Recorded answers (preference_events), their withdrawals (retired_events),
// and the decision's current preference graph built from them.
//
// An event row is never changed and never deleted while its decision exists
// (the schema's triggers): withdrawing is a retirement row, reinstating
// deletes it. The order of `seq` is the order in time the kernel relies on.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/records/answers.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

using kernel::Outcome;
using kernel::PreferenceEvent;
using kernel::PreferenceGraph;
using kernel::RetirementSets;
using records::RetireReason;

// The decision's events, retired ones included, in ascending seq. Every row
// is read before any is decoded; the first failure is the answer.
StoreResult<std::vector<PreferenceEvent>> load_preference_events(Connection& connection,
                                                                 std::string_view decision_id);
// The events past `after_seq`, read as load_preference_events reads them;
// `last_seq` is set to the seq of the last one given (`after_seq` if none).
StoreResult<std::vector<PreferenceEvent>> load_preference_events_after(Connection& connection,
                                                                       std::string_view decision_id,
                                                                       std::int64_t after_seq, std::int64_t& last_seq);
// Reads the decision's events as load_preference_events does and keeps none:
// fails exactly when it fails, with the same error.
StoreResult<void> check_preference_events(Connection& connection, std::string_view decision_id);

// Every retired event of the decision, and those of them undone. A reason
// that does not read counts as retired, not undone, and is no error here.
StoreResult<RetirementSets> load_retirement_sets(Connection& connection, std::string_view decision_id);

// Every candidate id of the decision (archived ones included), ascending.
StoreResult<std::vector<std::string>> load_candidate_ids(Connection& connection, std::string_view decision_id);
// The ids of the decision's candidates that are not archived, ascending.
StoreResult<std::vector<std::string>> load_active_candidate_ids(Connection& connection,
                                                                std::string_view decision_id);

// The graph that holds for the decision now: active candidates only, events
// naming an archived or absent candidate left out, retirements applied. A
// KernelError is StoreError::Kernel.
StoreResult<PreferenceGraph> current_graph(Connection& connection, std::string_view decision_id);

// "CONTEXT_CHANGED", "INVALIDATED_BY_MERGE", "USER_WITHDRAWN", "UNDONE".
StoreResult<RetireReason> parse_retire_reason(std::string_view text);

// Inserts one answer; created_at is now_millis. `expected` is what the
// current graph inferred for the pair before the answer, if anything.
StoreResult<void> insert_preference_event(Connection& connection, std::string_view decision_id,
                                          const PreferenceEvent& event, const std::optional<Outcome>& expected);

// Reinstates an event; an event that is not retired is no change.
StoreResult<void> delete_retirement(Connection& connection, std::string_view event_id);

// The event's retirement reason, or none when it is not retired.
StoreResult<std::optional<RetireReason>> load_retire_reason(Connection& connection, std::string_view event_id);

struct Disagreement {
  std::string left;
  std::string right;
  bool reversed = false;
  bool operator==(const Disagreement&) const = default;
};

// The cross-checks of a decision: its unretired answers that carry an
// expectation, classified against it.
struct CrossCheckTally {
  std::vector<Disagreement> disagreements;
  std::uint64_t matched = 0;
  std::uint64_t reversed = 0;
  std::uint64_t equal = 0;
  std::uint64_t skipped = 0;
  bool operator==(const CrossCheckTally&) const = default;
};

// In ascending created_at, then id: the disagreements in that order. An
// outcome or expectation that does not read is Corrupt.
StoreResult<CrossCheckTally> load_cross_check_events(Connection& connection, std::string_view decision_id);

// How one answer stands against the expectation it carried.
enum class CrossCheck : std::uint8_t { Matched, Reversed, Equal, Skipped };
CrossCheck cross_check_of(const Outcome& answer, const Outcome& expectation);
// Adds one answer's cross-check to the tally; a reversed or an equal one is
// a disagreement on the pair.
void count_cross_check(CrossCheckTally& tally, CrossCheck check, std::string left, std::string right);

// One step of the historical event sequence: the next event of `remaining`
// (which advances), an unretired one unchecked, a retired one only when it
// still resolves against `index_of`; a retired event that no longer resolves
// is passed over silently. None when `remaining` is exhausted.
std::optional<PreferenceEvent> next_usable_event(std::span<const PreferenceEvent>& remaining,
                                                 const std::set<std::string>& retired,
                                                 const kernel::IndexMap& index_of);

// The number of recorded answers, in every decision and retired ones
// included, that name the candidate on either side.
StoreResult<std::int64_t> count_candidate_events(Connection& connection, std::string_view candidate_id);

// "ev-" followed by a new UUID text.
std::string new_event_id();

}  // namespace kestrabel::store
