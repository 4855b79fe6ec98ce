#pragma once
// The scores behind best_cross_check, for the tests that compare them with
// rebuilt graphs.

#include <compare>
#include <cstdint>
#include <vector>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace kestrabel::kernel::detail {

struct ScoredReversal {
  std::uint64_t i = 0;
  std::uint64_t j = 0;
  int severity = 0;
  std::uint64_t added = 0;  // 0 for severity 0
  auto operator<=>(const ScoredReversal&) const = default;
};

// Every inferred pair that passes the goal's filter, with its severity and,
// when that is above 0, its added uncertainty; ordered by i, then j. The
// hypothesis id is taken as not withdrawn.
std::vector<ScoredReversal> score_reversals(const PreferenceGraph& graph, const RankingGoal& goal);

}  // namespace kestrabel::kernel::detail
