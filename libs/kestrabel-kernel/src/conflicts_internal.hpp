#pragma once
// The conflict step over kept judgements whose candidate indices and Party
// are already known, as the graph builder holds them. The public
// assemble_conflicts looks the indices up and calls the same code.

#include <cstdint>
#include <set>
#include <vector>

#include "kestrabel/kernel/graph.hpp"

namespace kestrabel::kernel::detail {

// One entry of the working list by reference. `party_rank` numbers the
// distinct Parties in Party order: equal ranks are equal Parties.
struct IndexedEdge {
  const JudgementEdge* edge;
  const OptionalParty* party;
  std::uint64_t party_rank;
  std::uint64_t first;   // index of higher (or a)
  std::uint64_t second;  // index of lower (or b)
};

AssembledConflicts assemble_indexed(const std::vector<IndexedEdge>& working, std::uint64_t n,
                                    const std::vector<std::uint64_t>& tie_class,
                                    const std::vector<std::uint64_t>& group_of,
                                    const std::vector<std::vector<std::uint64_t>>& group_members,
                                    const std::vector<std::uint64_t>& classes_per_group,
                                    const std::set<std::uint64_t>& contradiction_classes,
                                    const std::vector<const CandidateId*>& ids);

}  // namespace kestrabel::kernel::detail
