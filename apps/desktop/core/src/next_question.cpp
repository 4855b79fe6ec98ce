#include "kestrabel/core/next_question.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kestrabel/store/events.hpp"

namespace kestrabel::core {

namespace {

using kernel::OrderStatus;
using kernel::PreferenceEvent;
using kernel::PreferenceGraph;
using kernel::Ranking;
using kernel::RankingGoal;
using kernel::RelationKind;
using kernel::RelationWord;
using kernel::RowKind;

std::optional<kernel::NextQuestion> fallback(const PreferenceGraph& graph, const RankingGoal& goal) {
  auto questions = kernel::elicit(graph, goal, 1, std::nullopt);
  if (questions.empty()) return std::nullopt;
  return questions.front();
}

std::uint64_t uncertainty(const Ranking& r) {
  return r.stats.unresolved_pairs + r.stats.conflicted_pairs + (r.status.kind == OrderStatus::Kind::Cyclic ? 1 : 0);
}

// The members of the first row when it is resolved or tied.
std::optional<std::vector<std::string>> top_of(const Ranking& r) {
  if (r.rows.empty()) return std::nullopt;
  const auto& first = r.rows.front();
  if (first.kind != RowKind::Resolved && first.kind != RowKind::Tied) return std::nullopt;
  return first.members;
}

bool passes_goal_filter(const PreferenceGraph& g, const RankingGoal& goal, std::uint64_t i, std::uint64_t j) {
  auto above = [&](std::uint64_t x) { return g.above_count[g.group_of[x]]; };
  auto size = [&](std::uint64_t x) { return g.group_sizes[g.group_of[x]]; };
  switch (goal.kind) {
    case RankingGoal::Kind::PickOne: return above(i) == 0 || above(j) == 0;
    case RankingGoal::Kind::Shortlist: {
      auto near = [&](std::uint64_t x) { return above(x) <= goal.k && above(x) + size(x) + 1 >= goal.k; };
      return near(i) || near(j);
    }
    case RankingGoal::Kind::RankAll: {
      const std::uint64_t a = above(i);
      const std::uint64_t b = above(j);
      return (a > b ? a - b : b - a) <= 2;
    }
    case RankingGoal::Kind::Explore: return false;
  }
  return false;
}

int severity(const Ranking& r0, const Ranking& r1, const RankingGoal& goal) {
  switch (goal.kind) {
    case RankingGoal::Kind::Shortlist:
      if (kernel::members_within_top(r1, goal.k) != kernel::members_within_top(r0, goal.k)) return 2;
      break;
    case RankingGoal::Kind::PickOne: {
      const auto before = top_of(r0);
      if (before && top_of(r1) != before) return 2;
      break;
    }
    case RankingGoal::Kind::RankAll:
      if (kernel::row_signatures(r1) != kernel::row_signatures(r0)) return 2;
      break;
    case RankingGoal::Kind::Explore: break;
  }
  return r1.status == r0.status ? 0 : 1;
}

struct Scored {
  int severity = 0;
  std::uint64_t added = 0;
  std::uint64_t contexts = 0;
  std::uint64_t hash = 0;
  std::uint64_t i = 0;
  std::uint64_t j = 0;

  // Severity, added and contexts higher first; hash, i and j lower first.
  bool better_than(const Scored& o) const {
    return std::make_tuple(severity, added, contexts, o.hash, o.i, o.j) >
           std::make_tuple(o.severity, o.added, o.contexts, hash, i, j);
  }
};

}  // namespace

bool cross_check_due(std::uint64_t judgements, std::uint64_t cross_checks, const RankingGoal& goal) {
  if (judgements <= 7 || goal.kind == RankingGoal::Kind::Explore) return false;
  const double share = std::floor(static_cast<double>(judgements) * 0.05);
  // A value beyond the range of a count counts as the largest count.
  const std::uint64_t allowed = share >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                : static_cast<std::uint64_t>(share);
  return cross_checks < std::max<std::uint64_t>(1, allowed);
}

std::optional<kernel::NextQuestion> next_question(store::Connection& connection, std::string_view decision_id,
                                                  const PreferenceGraph& graph, const RankingGoal& goal,
                                                  std::uint64_t judgements, std::uint64_t cross_checks) {
  if (!cross_check_due(judgements, cross_checks, goal)) return fallback(graph, goal);
  auto events = store::load_preference_events(connection, decision_id);
  if (!events.ok()) return fallback(graph, goal);
  auto retirements = store::load_retirement_sets(connection, decision_id);
  if (!retirements.ok()) return fallback(graph, goal);

  const std::vector<std::string>& ids = graph.candidates;
  const std::set<std::string> id_set(ids.begin(), ids.end());
  const std::vector<PreferenceEvent> kept = kernel::active_event_filter(*events, id_set);
  auto g0 = kernel::build_graph(ids, kept, *retirements);
  if (!g0.ok()) return fallback(graph, goal);
  const PreferenceGraph& G0 = g0.value();
  const Ranking r0 = kernel::ranking(G0, goal);
  const std::uint64_t u0 = uncertainty(r0);

  std::optional<Scored> best;
  std::vector<PreferenceEvent> hypothesis = kept;
  hypothesis.emplace_back();
  const std::uint64_t n = ids.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const kernel::Relation relation = kernel::relation_at(G0, i, j);
      if (relation.word != RelationWord::Greater && relation.word != RelationWord::Less) continue;
      if (relation.kind != RelationKind::Inferred) continue;
      if (!passes_goal_filter(G0, goal, i, j)) continue;
      const std::uint64_t lower = relation.word == RelationWord::Greater ? j : i;
      // The reversed inference, recorded last: the latest judgement.
      hypothesis.back() = PreferenceEvent{"crosscheck-hypothesis",
                                          ids[i],
                                          ids[j],
                                          kernel::Outcome::preferred(ids[lower]),
                                          kernel::JudgementSource::User,
                                          std::nullopt,
                                          false,
                                          std::nullopt};
      auto g1 = kernel::build_graph(ids, hypothesis, *retirements);
      if (!g1.ok()) continue;
      const Ranking r1 = kernel::ranking(g1.value(), goal);
      const int level = severity(r0, r1, goal);
      if (level == 0) continue;
      const std::uint64_t u1 = uncertainty(r1);
      Scored scored{level, u1 > u0 ? u1 - u0 : 0, kernel::witness_contexts(G0, i, j),
                    kernel::pair_hash(ids[i], ids[j]), i, j};
      if (!best || scored.better_than(*best)) best = scored;
    }
  }
  if (!best) return fallback(graph, goal);
  return kernel::NextQuestion{ids[best->i], ids[best->j], kernel::QuestionReason::CrossCheck, 0};
}

}  // namespace kestrabel::core
