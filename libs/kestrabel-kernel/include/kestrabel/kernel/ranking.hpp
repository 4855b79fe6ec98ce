#pragma once
// The ranking of a preference graph for a decision's goal: tiers of
// positions, the status against the goal, statistics and conflicts.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/kernel/graph.hpp"

namespace kestrabel::kernel {

// The goal of a decision. `k` (the number of places on the shortlist) is
// meaningful for Shortlist only and 0 otherwise.
struct RankingGoal {
  enum class Kind : std::uint8_t { PickOne = 0, Shortlist = 1, RankAll = 2, Explore = 3 };
  Kind kind = Kind::RankAll;
  std::uint64_t k = 0;

  static RankingGoal pick_one() { return {Kind::PickOne, 0}; }
  static RankingGoal shortlist(std::uint64_t k) { return {Kind::Shortlist, k}; }
  static RankingGoal rank_all() { return {Kind::RankAll, 0}; }
  static RankingGoal explore() { return {Kind::Explore, 0}; }
  bool operator==(const RankingGoal&) const = default;
};
// "pick_one", "shortlist", "rank_all", "explore".
std::string_view name(RankingGoal::Kind kind);

// The positions one group can still take (1-based, 1 is the best).
// Invariant: best <= worst.
struct GroupPosition {
  std::uint64_t group = 0;
  std::uint64_t best = 0;          // 1 + candidates certainly above
  std::uint64_t worst = 0;         // n - candidates certainly below
  std::uint64_t size = 0;
  std::uint64_t first_member = 0;  // smallest candidate index of the group
  bool operator==(const GroupPosition&) const = default;
};

enum class RowKind : std::uint8_t { Resolved = 0, Tied = 1, Unresolved = 2, Conflicted = 3 };
// "RESOLVED", "TIED", "UNRESOLVED", "CONFLICTED".
std::string_view name(RowKind kind);

// One tier: positions from..to, members sorted byte-wise.
struct RankRow {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  RowKind kind = RowKind::Resolved;
  std::vector<CandidateId> members;
  bool operator==(const RankRow&) const = default;
};

// How far the order meets the goal. `k` is meaningful for TopKResolved only
// (the shortlist's k) and 0 otherwise, so == compares statuses as values.
struct OrderStatus {
  enum class Kind : std::uint8_t {
    TotalOrder = 0,
    PartialOrder = 1,
    TopKResolved = 2,
    BestOnlyResolved = 3,
    Cyclic = 4,
    InsufficientInformation = 5,
  };
  Kind kind = Kind::TotalOrder;
  std::uint64_t k = 0;

  static OrderStatus of(Kind kind) { return {kind, 0}; }
  static OrderStatus top_k_resolved(std::uint64_t k) { return {Kind::TopKResolved, k}; }
  bool operator==(const OrderStatus&) const = default;
};
// "TOTAL_ORDER", "PARTIAL_ORDER", "TOP_K_RESOLVED", "BEST_ONLY_RESOLVED",
// "CYCLIC", "INSUFFICIENT_INFORMATION".
std::string_view name(OrderStatus::Kind kind);

// Counts read from the graph, in their JSON order.
struct RankingStats {
  std::uint64_t candidates = 0;
  std::uint64_t direct_relations = 0;
  std::uint64_t superseded_events = 0;
  std::uint64_t inferred_relations = 0;
  std::uint64_t unresolved_pairs = 0;
  std::uint64_t conflicted_pairs = 0;
  std::uint64_t skipped_pairs = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t retired_relations = 0;
  bool operator==(const RankingStats&) const = default;
};

// Rows partition positions 1..n in order, best tier first.
struct Ranking {
  RankingGoal goal;
  OrderStatus status;
  std::vector<RankRow> rows;
  RankingStats stats;
  std::vector<Conflict> conflicts;  // a copy of the graph's, in its order
};

// One position per group, sorted by best, worst, then first_member.
std::vector<GroupPosition> group_positions(const PreferenceGraph& graph);
// The ranking for the goal; never fails and does no pairwise work.
Ranking ranking(const PreferenceGraph& graph, const RankingGoal& goal);

// A row without its kind.
struct RowSignature {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::vector<CandidateId> members;
  bool operator==(const RowSignature&) const = default;
};

// Member ids of every row whose `to` <= k, as a byte-wise ordered set.
std::set<std::string> members_within_top(const Ranking& ranking, std::uint64_t k);
// The signature of every row, in row order.
std::vector<RowSignature> row_signatures(const Ranking& ranking);

}  // namespace kestrabel::kernel
