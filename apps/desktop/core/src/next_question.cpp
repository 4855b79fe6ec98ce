/*
 * Chooses the next question to put to the user: normally one elicited from the preference graph,
 * and now and then a cross-check of an earlier judgement. The counts of judgements and
 * cross-checks decide whether a cross-check is due. When one is due but the store cannot be read,
 * or no suitable pair exists, control falls back to elicitation, so a store error never reaches
 * the caller.
 */
#include "kestrabel/core/next_question.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestrabel/kernel/cross_check.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core {

using kernel::PreferenceGraph;
using kernel::RankingGoal;

std::optional<kernel::NextQuestion> elicited_question(const PreferenceGraph& graph, const RankingGoal& goal) {
  auto questions = kernel::elicit(graph, goal, 1, std::nullopt);
  // An empty list means there is nothing to ask, which callers see as nullopt.
  if (questions.empty()) return std::nullopt;
  return questions.front();
}

// Cross-checks may reach a twentieth of the judgements, rounded down, but at least one once there
// are 8 judgements. With 8 the share is 0 and is raised to 1; with 50 it is 2, so a check is due
// after 0 or 1 cross-checks and not after 2. An Explore goal gets none.
bool cross_check_due(std::uint64_t judgements, std::uint64_t cross_checks, const RankingGoal& goal) {
  if (judgements <= 7 || goal.kind == RankingGoal::Kind::Explore) return false;
  const double share = std::floor(static_cast<double>(judgements) * 0.05);
  // A value beyond the range of a count counts as the largest count.
  const std::uint64_t allowed = share >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                : static_cast<std::uint64_t>(share);
  return cross_checks < std::max<std::uint64_t>(1, allowed);
}

std::optional<kernel::NextQuestion> next_question_for_current_graph(store::Connection& connection,
                                                                    std::string_view decision_id,
                                                                    const PreferenceGraph& graph,
                                                                    const RankingGoal& goal, std::uint64_t judgements,
                                                                    std::uint64_t cross_checks) {
  if (!cross_check_due(judgements, cross_checks, goal)) return elicited_question(graph, goal);
  auto retirements = store::load_retirement_sets(connection, decision_id);
  if (!retirements.ok()) return elicited_question(graph, goal);
  // Every reversal is scored on the graph itself: no hypothetical graph is built.
  const auto best = kernel::best_cross_check(graph, goal, *retirements);
  if (!best) return elicited_question(graph, goal);
  // The best pair comes as two positions in graph.candidates, so it must be looked up in the same
  // graph it was scored on.
  const auto& candidates = graph.candidates;
  return kernel::NextQuestion{candidates[best->first], candidates[best->second], kernel::QuestionReason::CrossCheck, 0};
}

std::optional<kernel::NextQuestion> next_question(store::Connection& connection, std::string_view decision_id,
                                                  const PreferenceGraph& graph, const RankingGoal& goal,
                                                  std::uint64_t judgements, std::uint64_t cross_checks) {
  // Testing this first means the store is not touched at all unless a cross-check is due.
  if (!cross_check_due(judgements, cross_checks, goal)) return elicited_question(graph, goal);
  // `graph` is not built again from the events: they are only checked, so
  // that a store that cannot be read still falls back to elicitation.
  if (!store::check_preference_events(connection, decision_id).ok()) return elicited_question(graph, goal);
  return next_question_for_current_graph(connection, decision_id, graph, goal, judgements, cross_checks);
}

}  // namespace kestrabel::core
