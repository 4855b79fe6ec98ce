#pragma once

// Keeping stored inverses in line with candidates removed for good: a bulk
// inverse loses the removed candidates, and an inverse left with none, or of
// any other kind that names one, is cleared so that its step is no longer
// offered for undo. A cleared inverse is never restored.

#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/oplog/validate.hpp"

namespace kestrabel::oplog {

// The candidates a command is about, in a fixed order per operation (the
// preferred candidate first for an answer); empty for decision-level steps.
std::vector<std::string> touched_candidates(const Command& command);

// Rewrites the inverses of the decision's "applied" rows, newest first,
// inside the caller's transaction. `removed` is not empty. Inverses that do
// not read are left alone.
StoreResult<void> rewrite_stored_inverses(Connection& connection, std::string_view decision_id,
                                          const std::vector<std::string>& removed);

}  // namespace kestrabel::oplog
