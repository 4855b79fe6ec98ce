#pragma once

// The decision's current graph kept on its connection while what it is read
// from is unchanged (ChangeStamp): writes elsewhere, such as a media
// analysis stored between two answers, keep it. Recording an answer asks for the graph as it stood before the
// answer (for the answer's expectation); that is the graph the view built
// after the previous answer, so it is not built a second time.

#include <memory>
#include <string_view>

#include "kestrabel/store/events.hpp"

namespace kestrabel::store {

// current_graph(connection, decision_id), shared. The graph built last on
// this connection is given again while its ChangeStamp is unchanged and it
// was built outside a transaction; a failure is never kept.
StoreResult<std::shared_ptr<const PreferenceGraph>> shared_current_graph(Connection& connection,
                                                                         std::string_view decision_id);

}  // namespace kestrabel::store
