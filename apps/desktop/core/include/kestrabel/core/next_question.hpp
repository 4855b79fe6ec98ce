#pragma once

// The decision view's next question: usually elicitation's first question,
// but while a decision holds more than seven judgements and fewer
// cross-checks than one per twenty judgements (at least one due), a pair
// whose order is only inferred, chosen as the inference whose reversal would
// change the outcome for the goal the most ("CROSS_CHECK").

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core {

// Whether a cross-check is due: judgements > 7, cross_checks below
// max(1, floor(judgements * 0.05)), and the goal is not explore.
bool cross_check_due(std::uint64_t judgements, std::uint64_t cross_checks, const kernel::RankingGoal& goal);

// Elicitation's first question for the goal: the next question whenever no
// cross-check is due.
std::optional<kernel::NextQuestion> elicited_question(const kernel::PreferenceGraph& graph,
                                                      const kernel::RankingGoal& goal);

// `graph` is the decision's current graph (store::current_graph);
// `judgements` the ranking's direct_relations; `cross_checks` the number the
// decision already holds. Reads the decision's events and retirements through
// the caller's connection (under the caller's workspace lock); never fails:
// any failure falls back to elicitation on `graph`.
std::optional<kernel::NextQuestion> next_question(store::Connection& connection, std::string_view decision_id,
                                                  const kernel::PreferenceGraph& graph,
                                                  const kernel::RankingGoal& goal, std::uint64_t judgements,
                                                  std::uint64_t cross_checks);

// next_question for a graph that store::current_graph (or
// shared_current_graph) gave under the same workspace lock: the events it was
// built from were read whole, so they are not read a second time; only the
// retirements are.
std::optional<kernel::NextQuestion> next_question_for_current_graph(store::Connection& connection,
                                                                    std::string_view decision_id,
                                                                    const kernel::PreferenceGraph& graph,
                                                                    const kernel::RankingGoal& goal,
                                                                    std::uint64_t judgements,
                                                                    std::uint64_t cross_checks);

}  // namespace kestrabel::core
