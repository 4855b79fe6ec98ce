#pragma once
// Choosing the inferred pair that a cross-check asks about: every pair whose
// order is only inferred is scored by what reversing it would do to the
// ranking for the goal, and the best one wins.
//
// The reversal is one appended preference on a pair that lies in two
// different groups, the upper one certainly above the lower one. Its graph
// differs from the decision's in a way that can be read off the decision's
// own graph, so no hypothetical graph is ever built:
//   - A = the lower group and every group above it, D = the upper group and
//     every group below it; the new reachability is the old one plus A x D;
//   - W = A n D (the groups between the two, both included) becomes one
//     conflicted group, so the hypothetical status is always "CYCLIC";
//   - the group pairs of A x D that were incomparable become ordered.

#include <optional>
#include <string_view>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace kestrabel::kernel {

// The id of the hypothetical event that stands for a reversed inference.
inline constexpr std::string_view kCrossCheckHypothesisId = "crosscheck-hypothesis";

// The pair (i < j) that the next question's cross-check asks about, for the
// graph of the decision's active events; nullopt when no pair qualifies.
// Pairs are those of relation GREATER or LESS, INFERRED that pass the goal's
// filter; each is scored by severity, added uncertainty, witness contexts,
// pair_hash, i and j, exactly as ranking a rebuilt graph with the reversal
// appended would score it. `retirements` are the ones the graph was built
// with: a withdrawn hypothesis id would drop the reversal from every rebuild.
std::optional<IndexPair> best_cross_check(const PreferenceGraph& graph, const RankingGoal& goal,
                                          const RetirementSets& retirements);

}  // namespace kestrabel::kernel
