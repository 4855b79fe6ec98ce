// The ranking: tiers of positions, status against the goal, statistics.

#include "kestrabel/kernel/ranking.hpp"

#include <algorithm>

#include "ranking_internal.hpp"

namespace kestrabel::kernel {

// Turns a preference graph into a ranking: rows of consecutive positions, a status judged against
// the goal, and statistics. Each group gets a range of positions it could hold, and groups whose
// ranges overlap are merged into one row. The status is then chosen from the graph's conflicts,
// the openness of the rows and the goal. The public entry adds the conflicts to that result, while
// two helpers read finished rows.
std::string_view name(RankingGoal::Kind kind) {
  switch (kind) {
    case RankingGoal::Kind::PickOne: return "pick_one";
    case RankingGoal::Kind::Shortlist: return "shortlist";
    case RankingGoal::Kind::RankAll: return "rank_all";
    case RankingGoal::Kind::Explore: return "explore";
  }
  return "rank_all";
}

std::string_view name(RowKind kind) {
  switch (kind) {
    case RowKind::Resolved: return "RESOLVED";
    case RowKind::Tied: return "TIED";
    case RowKind::Unresolved: return "UNRESOLVED";
    case RowKind::Conflicted: return "CONFLICTED";
  }
  // Reached just by a value outside the enumerators above.
  return "RESOLVED";
}

std::string_view name(OrderStatus::Kind kind) {
  switch (kind) {
    case OrderStatus::Kind::TotalOrder: return "TOTAL_ORDER";
    case OrderStatus::Kind::PartialOrder: return "PARTIAL_ORDER";
    case OrderStatus::Kind::TopKResolved: return "TOP_K_RESOLVED";
    case OrderStatus::Kind::BestOnlyResolved: return "BEST_ONLY_RESOLVED";
    case OrderStatus::Kind::Cyclic: return "CYCLIC";
    case OrderStatus::Kind::InsufficientInformation: return "INSUFFICIENT_INFORMATION";
  }
  return "TOTAL_ORDER";
}

// With n = 5, a group of 2 with one candidate above and one below gets best 2 and worst 4. The
// counts are of candidates, not groups, so ranges are in the same units as row positions.
std::vector<GroupPosition> group_positions(const PreferenceGraph& graph) {
  const std::uint64_t n = graph.candidates.size();
  std::vector<GroupPosition> positions;
  positions.reserve(graph.group_count());
  for (std::uint64_t g = 0; g < graph.group_count(); ++g) {
    positions.push_back({g, graph.above_count[g] + 1, n - graph.below_count[g], graph.group_sizes[g],
                         graph.group_members[g].front()});
  }
  // Ascending best is what lets the sweep over these positions close a row at the first group that
  // starts beyond its reach. The first member breaks equal ranges, giving a fixed order.
  std::stable_sort(positions.begin(), positions.end(), [](const GroupPosition& x, const GroupPosition& y) {
    if (x.best != y.best) return x.best < y.best;
    if (x.worst != y.worst) return x.worst < y.worst;
    return x.first_member < y.first_member;
  });
  return positions;
}

namespace detail {

Ranking ranking_without_conflicts(const PreferenceGraph& graph, const RankingGoal& goal) {
  const std::uint64_t n = graph.candidates.size();
  const std::vector<GroupPosition> positions = group_positions(graph);

  Ranking result;
  result.goal = goal;
  bool open_rows = false;  // some row is UNRESOLVED or CONFLICTED
  std::uint64_t next = 1;
  for (std::size_t s = 0; s < positions.size();) {
    std::uint64_t reach = positions[s].worst;
    std::size_t e = s + 1;
    // Reach must grow with each group taken in, as overlap chains. Ranges 1..2, 1..3 and 2..3 all
    // fall into one row.
    while (e < positions.size() && positions[e].best <= reach) {
      reach = std::max(reach, positions[e].worst);
      ++e;
    }
    RankRow row;
    std::vector<std::uint64_t> members;  // index order is byte order of ids
    bool conflicted = false;
    for (std::size_t p = s; p < e; ++p) {
      const std::uint64_t g = positions[p].group;
      members.insert(members.end(), graph.group_members[g].begin(), graph.group_members[g].end());
      conflicted = conflicted || graph.group_conflicted[g];
    }
    // Members were appended group by group, so without this sort the row would show the order of
    // its groups.
    std::sort(members.begin(), members.end());
    row.members.reserve(members.size());
    for (const std::uint64_t i : members) {
      row.members.push_back(graph.candidates[i]);
    }
    const std::uint64_t size = members.size();
    // A conflict outranks the other kinds: a single conflicted group would otherwise pass for a
    // tie.
    if (conflicted) {
      row.kind = RowKind::Conflicted;
    } else if (e - s > 1) {
      row.kind = RowKind::Unresolved;
    } else if (size >= 2) {
      row.kind = RowKind::Tied;
    } else {
      row.kind = RowKind::Resolved;
    }
    open_rows = open_rows || row.kind == RowKind::Unresolved || row.kind == RowKind::Conflicted;
    // Positions start at 1 and leave no gaps: row sizes 1, 3, 2 give 1..1, 2..4, 5..6.
    row.from = next;
    row.to = next + size - 1;
    next += size;
    result.rows.push_back(std::move(row));
    s = e;
  }

  using Kind = OrderStatus::Kind;
  // The order of these tests matters. Conflicts win over everything, and a ranking whose rows are
  // all resolved or tied is total whatever the goal, even with no judgements when there is at most
  // one candidate.
  if (!graph.conflicts.empty()) {
    result.status = OrderStatus::of(Kind::Cyclic);
  } else if (n <= 1 || !open_rows) {
    result.status = OrderStatus::of(Kind::TotalOrder);
  } else if (graph.judgements.empty()) {
    result.status = OrderStatus::of(Kind::InsufficientInformation);
  } else if (goal.kind == RankingGoal::Kind::Shortlist) {
    const std::uint64_t k = goal.k;
    // The cut at k is undecided when a group's range straddles it: for k = 2, range 2..4 does,
    // 1..2 does not. A k of 0 or of at least n cuts nothing.
    const bool cut = k != 0 && k < n && std::any_of(positions.begin(), positions.end(), [k](const GroupPosition& p) {
                       return p.best <= k && k < p.worst;
                     });
    result.status = cut ? OrderStatus::of(Kind::PartialOrder) : OrderStatus::top_k_resolved(k);
  } else if (goal.kind == RankingGoal::Kind::PickOne &&
             std::count(graph.above_count.begin(), graph.above_count.end(), std::uint64_t{0}) == 1) {
    result.status = OrderStatus::of(Kind::BestOnlyResolved);
  } else {
    result.status = OrderStatus::of(Kind::PartialOrder);
  }

  // Values are matched by position, so this order must follow the fields of the statistics type.
  result.stats = {n,
                  graph.judgements.size(),
                  graph.superseded_events,
                  graph.inferred_relations,
                  graph.unresolved_pairs,
                  graph.conflicted_pairs,
                  graph.skipped_pairs.size(),
                  graph.conflicts.size(),
                  graph.retired_relations};
  return result;
}

}  // namespace detail

Ranking ranking(const PreferenceGraph& graph, const RankingGoal& goal) {
  Ranking result = detail::ranking_without_conflicts(graph, goal);
  result.conflicts = graph.conflicts;
  return result;
}

// A row counts only if it fits entirely: with rows 1..1 and 2..4, k = 3 yields just the first
// row's member.
std::set<std::string> members_within_top(const Ranking& ranking, std::uint64_t k) {
  std::set<std::string> members;
  for (const RankRow& row : ranking.rows) {
    if (row.to <= k) {
      members.insert(row.members.begin(), row.members.end());
    }
  }
  return members;
}

// The row kind is left out, so rows that differ only in kind give the same signature.
std::vector<RowSignature> row_signatures(const Ranking& ranking) {
  std::vector<RowSignature> signatures;
  signatures.reserve(ranking.rows.size());
  for (const RankRow& row : ranking.rows) {
    signatures.push_back({row.from, row.to, row.members});
  }
  return signatures;
}

}  // namespace kestrabel::kernel
