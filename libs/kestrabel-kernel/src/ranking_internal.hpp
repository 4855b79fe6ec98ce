#pragma once
// The ranking without its copy of the graph's conflicts, for the kernel's
// own callers that read only its rows, status and statistics.

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace kestrabel::kernel::detail {

// ranking(graph, goal) with `conflicts` left empty.
Ranking ranking_without_conflicts(const PreferenceGraph& graph, const RankingGoal& goal);

}  // namespace kestrabel::kernel::detail
