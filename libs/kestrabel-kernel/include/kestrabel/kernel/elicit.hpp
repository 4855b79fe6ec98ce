#pragma once
// Which comparisons are worth asking next for a goal.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace kestrabel::kernel {

enum class QuestionReason : std::uint8_t {
  ResolveConflict = 0,    // the asking Party contradicts itself on the pair
  NarrowTop = 1,          // pick_one: two groups nobody is certainly above
  ShortlistBoundary = 2,  // shortlist with 0 < k < n: a pair at the k-th place
  MaximizeInference = 3,  // rank_all, and shortlist with k >= n
  Unexplored = 4,         // explore
  CrossCheck = 5,         // only the next question gives it, never elicit
};
// "RESOLVE_CONFLICT", "NARROW_TOP", "SHORTLIST_BOUNDARY",
// "MAXIMIZE_INFERENCE", "UNEXPLORED", "CROSS_CHECK".
std::string_view name(QuestionReason reason);

// One proposed comparison; left sorts before right (smaller index first).
struct NextQuestion {
  CandidateId left;
  CandidateId right;
  QuestionReason reason = QuestionReason::MaximizeInference;
  // Unordered group pairs the weaker strict answer would order; 0 for
  // ResolveConflict and CrossCheck.
  std::uint64_t expected_gain = 0;
  bool operator==(const NextQuestion&) const = default;
};

// 64-bit FNV-1a over lo's bytes, 0xFF, hi's bytes, 0xFF.
std::uint64_t pair_hash(std::string_view lo, std::string_view hi);

// Sum over s in at_or_above[g] of popcount(incomparable[s] AND at_or_below[h]):
// the unordered group pairs that g above h would order. Both groups must exist.
std::uint64_t intersection_count(const PreferenceGraph& graph, std::uint64_t g, std::uint64_t h);

// At most `count` questions, best first: the asking Party's own contradictions
// first (not for explore), then the goal's questions. Never fails; memory
// beyond the graph stays proportional to count.
// elicit's two parts: the asking Party's own contradictions (at most
// `count`), and the goal's questions (at most `count`, all of explore's).
// Each is the first part of its longer list: asking for fewer gives a prefix
// of what asking for more gives, the graph being the same.
std::vector<NextQuestion> party_questions(const PreferenceGraph& graph, std::uint64_t count,
                                         const OptionalParty& party);
std::vector<NextQuestion> goal_questions(const PreferenceGraph& graph, const RankingGoal& goal, std::uint64_t count);

// party_questions, then goal_questions for the rest of `count`.
std::vector<NextQuestion> elicit(const PreferenceGraph& graph, const RankingGoal& goal, std::uint64_t count,
                                 const OptionalParty& party);

}  // namespace kestrabel::kernel
