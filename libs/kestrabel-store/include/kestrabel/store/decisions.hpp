#pragma once

// A decision's own row: its goal and names, its settings (pairing, card keys,
// criterion, dimensions, composition, archived), its requirements, and the
// permanent deletion of an archived decision.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/records/goal.hpp"
#include "kestrabel/records/requirement.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

using records::Pairing;
using records::RankingGoal;
using records::Requirement;

// NotFound "decision {id}" when there is no row.
StoreResult<RankingGoal> load_goal(Connection& connection, std::string_view decision_id);
// (decision name, workspace name); NotFound "decision {id}" when either row
// is missing.
StoreResult<std::pair<std::string, std::string>> load_decision_names(Connection& connection,
                                                                     std::string_view decision_id);

// The stored lists; unreadable text reads as an empty list, silently.
StoreResult<std::vector<Pairing>> load_pairing(Connection& connection, std::string_view decision_id);
StoreResult<std::vector<std::string>> load_card_keys(Connection& connection, std::string_view decision_id);
StoreResult<std::vector<std::string>> load_dimensions(Connection& connection, std::string_view decision_id);

struct Criterion {
  std::optional<std::string> text;
  std::uint32_t version = 1;
  bool operator==(const Criterion&) const = default;
};
StoreResult<Criterion> load_criterion(Connection& connection, std::string_view decision_id);
// The stored composition text unchanged (not read as JSON here), or none.
StoreResult<std::optional<std::string>> load_composition(Connection& connection, std::string_view decision_id);
// False for a decision that does not exist.
StoreResult<bool> load_decision_archived(Connection& connection, std::string_view decision_id);

// The compact JSON array of the texts ("[]" when empty).
std::string write_string_list_json(const std::vector<std::string>& texts);

// Removes an archived decision and everything of it, for good; Refused "Only
// an archived comparison can be permanently deleted" otherwise.
StoreResult<void> delete_archived_decision_row(Connection& connection, std::string_view decision_id);

// The decision's requirements in stored order; NotFound for an unknown
// decision, an empty list when it has no row.
StoreResult<std::vector<Requirement>> load_requirements(Connection& connection, std::string_view decision_id);

// What the decision view shows of the decision's own row, read in one query
// with its requirements: each part as its reader above gives it, the first
// failure in their order (goal, names, criterion, requirements) ending the
// call; NotFound "decision {id}" when the decision or its workspace has no
// row.
struct DecisionRecord {
  RankingGoal goal;
  std::string name;
  std::string workspace;
  Criterion criterion;
  std::vector<Pairing> pairing;
  std::vector<std::string> card_keys;
  std::vector<std::string> dimensions;
  std::vector<Requirement> requirements;
};
StoreResult<DecisionRecord> load_decision_row(Connection& connection, std::string_view decision_id);

}  // namespace kestrabel::store
