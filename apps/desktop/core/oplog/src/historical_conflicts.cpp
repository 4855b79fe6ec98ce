/*
 * Finds the conflicts in a decision's answers over its whole history by building the preference
 * graph from the usable events with empty retirement sets. The stored retirements serve only to
 * step through the events, not to build the graph.
 */
#include "kestrabel/oplog/historical_conflicts.hpp"

#include <span>
#include <utility>
#include <vector>

#include "kestrabel/store/events.hpp"

namespace kestrabel::oplog {

StoreResult<std::vector<kernel::Conflict>> historical_conflicts(Connection& connection,
                                                                std::string_view decision_id) {
  KESTRABEL_TRY(auto candidates, store::load_candidate_ids(connection, decision_id));
  KESTRABEL_TRY(auto events, store::load_preference_events(connection, decision_id));
  KESTRABEL_TRY(auto retirements, store::load_retirement_sets(connection, decision_id));
  kernel::IndexMap index_of;
  // Gives each candidate id its position in the list that is also handed to the graph.
  for (std::size_t i = 0; i < candidates.size(); ++i) index_of.emplace(candidates[i], i);
  std::vector<kernel::PreferenceEvent> kept;
  std::span<const kernel::PreferenceEvent> remaining(events);
  while (auto event = store::next_usable_event(remaining, retirements.retired, index_of)) {
    kept.push_back(std::move(*event));
  }
  // No retirement sets: every kept answer counts, withdrawn or undone.
  auto graph = kernel::build_graph(candidates, kept, kernel::RetirementSets{});
  // A graph that cannot be built is returned as a store error.
  if (!graph.ok()) return fail(store::StoreError(graph.error()));
  return std::move(graph).value().conflicts;
}

}  // namespace kestrabel::oplog
