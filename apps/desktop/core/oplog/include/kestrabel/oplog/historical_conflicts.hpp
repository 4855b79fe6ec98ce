#pragma once

// The conflicts of everything ever answered for a decision: withdrawn and
// undone answers count like the others.

#include <string_view>
#include <vector>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/oplog/validate.hpp"

namespace kestrabel::oplog {

// A withdrawn answer that no longer resolves (a candidate removed since) is
// left out; one that is not withdrawn and does not resolve is the kernel's
// error. Changes nothing.
StoreResult<std::vector<kernel::Conflict>> historical_conflicts(Connection& connection,
                                                                std::string_view decision_id);

}  // namespace kestrabel::oplog
