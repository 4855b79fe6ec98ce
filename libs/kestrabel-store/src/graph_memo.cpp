#include "kestrabel/store/graph_memo.hpp"

#include <string>
#include <utility>

namespace kestrabel::store {

// One graph per connection: the decision last asked for.
struct GraphMemo {
  ChangeStamp stamp;
  std::string decision;
  std::shared_ptr<const PreferenceGraph> graph;
};

StoreResult<std::shared_ptr<const PreferenceGraph>> shared_current_graph(Connection& connection,
                                                                         std::string_view decision_id) {
  // Taken before the graph is read: a commit elsewhere while it is read
  // moves the next stamp, so a graph that may have missed it is not given.
  KESTRABEL_TRY(ChangeStamp stamp, connection.change_stamp());
  std::shared_ptr<GraphMemo>& memo = connection.graph_memo();
  if (memo && memo->stamp == stamp && memo->decision == decision_id) return memo->graph;
  KESTRABEL_TRY(PreferenceGraph graph, current_graph(connection, decision_id));
  auto shared = std::make_shared<const PreferenceGraph>(std::move(graph));
  // Inside a transaction what was read may still be rolled back while the
  // stamp stays, so such a graph is given once and not kept.
  if (!connection.in_transaction()) {
    memo = std::make_shared<GraphMemo>(GraphMemo{stamp, std::string(decision_id), shared});
  }
  return shared;
}

}  // namespace kestrabel::store
