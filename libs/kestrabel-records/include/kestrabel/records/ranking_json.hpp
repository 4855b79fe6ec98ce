#pragma once
// JSON forms of the kernel's results, shared by the decision view, the
// layered view, the history's conflicts answer and the developer tools.

#include <optional>
#include <vector>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace kestrabel::records {

// Appends the member "ranking" to the object being written: goal, status
// (tagged by its own "status" key), rows, stats and conflicts.
void write_ranking(json::Writer& w, const kernel::Ranking& ranking);

// The conflicts array, one object per conflict in the kernel's order.
void write_conflicts(json::Writer& w, const std::vector<kernel::Conflict>& conflicts);

// The "standings" array: {"candidate", "direct_comparisons", "unresolved",
// "in_conflict"} per standing.
void write_standings(json::Writer& w, const std::vector<kernel::Standing>& standings);

// A "next_question" value: null, or {"left", "right", "reason",
// "expected_gain"}.
void write_next_question(json::Writer& w, const std::optional<kernel::NextQuestion>& question);

// A pair standing: {"relation", "kind" (only for GREATER, LESS and
// EQUIVALENT), "witness" (null or the chain's steps)}.
void write_pair_standing(json::Writer& w, const kernel::Relation& relation,
                         const std::optional<std::vector<kernel::WitnessStep>>& witness);

}  // namespace kestrabel::records
