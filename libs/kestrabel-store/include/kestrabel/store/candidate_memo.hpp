#pragma once

// The decision's candidates kept on its connection while the tables a
// candidate is read from are unchanged (Connection::candidate_stamp): an
// answer recorded between two views keeps them.

#include <memory>
#include <string_view>
#include <vector>

#include "kestrabel/store/candidates.hpp"

namespace kestrabel::store {

// load_kept_candidates(connection, decision_id), shared. The candidates read last
// on this connection are given again while its candidate stamp is unchanged
// and they were read outside a transaction; a failure is never kept.
StoreResult<std::shared_ptr<const std::vector<KeptCandidate>>> shared_candidates(Connection& connection,
                                                                             std::string_view decision_id);

// The candidates this connection keeps for the decision while they are
// unchanged, or null; candidates kept for anything else are let go.
StoreResult<std::shared_ptr<const std::vector<KeptCandidate>>> held_candidates(Connection& connection,
                                                                              std::string_view decision_id);

}  // namespace kestrabel::store
