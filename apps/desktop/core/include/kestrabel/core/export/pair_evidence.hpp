#pragma once

// pair_evidence: the account of how a decision was reached, gathered once
// per report export while the workspace lock is held.

#include <string_view>
#include <vector>

#include "kestrabel/export/pair_evidence.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::exports {

// The first store or kernel error met ends it; there is no partial result.
store::StoreResult<exporting::PairEvidence> pair_evidence(store::Connection& connection, std::string_view decision,
                                                          const kernel::PreferenceGraph& graph,
                                                          const kernel::Ranking& ranking,
                                                          const std::vector<store::Candidate>& candidates);

}  // namespace kestrabel::core::exports
