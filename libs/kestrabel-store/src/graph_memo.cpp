#include "kestrabel/store/graph_memo.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace kestrabel::store {

// One graph per connection: the decision last asked for, with the builder
// that made it and where its reading of the answers stopped.
struct GraphMemo {
  ChangeStamp stamp;
  std::int64_t rewrites = 0;
  std::string decision;
  std::int64_t last_seq = 0;
  kernel::GraphBuilder builder;
  std::shared_ptr<const PreferenceGraph> graph;
};

namespace {

// Drops the events of a candidate outside the members (a set of ids).
template <class Members>
void drop_outsiders(std::vector<PreferenceEvent>& events, const Members& members) {
  std::erase_if(events, [&](const PreferenceEvent& e) { return !members.contains(e.left) || !members.contains(e.right); });
}

// current_graph, read with what it takes to extend it later.
StoreResult<std::shared_ptr<GraphMemo>> build_memo(Connection& connection, std::string_view decision_id,
                                                   ChangeStamp stamp, std::int64_t rewrites) {
  KESTRABEL_TRY(std::vector<std::string> active, load_active_candidate_ids(connection, decision_id));
  std::int64_t last_seq = 0;
  KESTRABEL_TRY(std::vector<PreferenceEvent> events, load_preference_events_after(connection, decision_id, 0, last_seq));
  if (!events.empty()) drop_outsiders(events, std::unordered_set<std::string_view>(active.begin(), active.end()));
  KESTRABEL_TRY(RetirementSets sets, load_retirement_sets(connection, decision_id));
  auto builder = kernel::GraphBuilder::start(std::move(active), events, sets);
  if (!builder.ok()) return fail(StoreError::kernel(builder.error()));
  auto graph = std::make_shared<const PreferenceGraph>(builder.value().graph());
  return std::make_shared<GraphMemo>(GraphMemo{stamp, rewrites, std::string(decision_id), last_seq,
                                               std::move(builder).value(), std::move(graph)});
}

// Takes in the answers appended since the memo was built, where nothing else
// the graph is read from changed: the candidates, the retirements and the
// answers already taken stand, and every answer appended since has a higher
// seq than those. False where the memo cannot be extended (it is then spent).
StoreResult<bool> extend_memo(Connection& connection, GraphMemo& memo, ChangeStamp stamp) {
  std::int64_t last_seq = memo.last_seq;
  KESTRABEL_TRY(std::vector<PreferenceEvent> events,
                load_preference_events_after(connection, memo.decision, memo.last_seq, last_seq));
  drop_outsiders(events, memo.graph->index_of);  // the active candidates
  for (const PreferenceEvent& event : events) {
    if (!memo.builder.add(event).ok()) return false;
  }
  if (!events.empty()) memo.graph = std::make_shared<const PreferenceGraph>(memo.builder.graph());
  memo.stamp = stamp;
  memo.last_seq = last_seq;
  return true;
}

}  // namespace

StoreResult<std::shared_ptr<const PreferenceGraph>> shared_current_graph(Connection& connection,
                                                                         std::string_view decision_id) {
  // Taken before the graph is read: a commit elsewhere while it is read
  // moves the next stamp, so a graph that may have missed it is not given.
  KESTRABEL_TRY(ChangeStamp stamp, connection.change_stamp());
  const std::int64_t rewrites = connection.rewrites();
  std::shared_ptr<GraphMemo>& memo = connection.graph_memo();
  if (memo && memo->decision == decision_id) {
    if (memo->stamp == stamp) return memo->graph;
    // Only this connection's own appended answers since: they are taken in.
    // Inside a transaction they may still be rolled back, so the memo is
    // left as it is and the graph built afresh.
    if (memo->stamp.data_version == stamp.data_version && memo->rewrites == rewrites &&
        !connection.in_transaction()) {
      auto extended = extend_memo(connection, *memo, stamp);
      if (extended.ok() && *extended) return memo->graph;
      memo.reset();
    }
  }
  KESTRABEL_TRY(std::shared_ptr<GraphMemo> built, build_memo(connection, decision_id, stamp, rewrites));
  // Inside a transaction what was read may still be rolled back while the
  // stamp stays, so such a graph is given once and not kept.
  if (!connection.in_transaction()) memo = built;
  return built->graph;
}

}  // namespace kestrabel::store
