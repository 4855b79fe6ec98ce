// Relations between candidates, witness chains, standings and pair totals.

#include <algorithm>
#include <deque>

#include "kestrabel/kernel/graph.hpp"

namespace kestrabel::kernel {

// Answers how two candidates relate, and proves it with a chain of judgements. Pair lookups read
// the group order, tie classes and pair sets already stored in the graph, while chains are
// searched afresh over the judgements. Calls by id first resolve both ids to indices and then
// share the index-based code. The pair totals are written back into the graph by counting groups,
// and must agree with what the pairwise lookup would report.
std::string_view name(RelationWord word) {
  switch (word) {
    case RelationWord::Greater: return "GREATER";
    case RelationWord::Less: return "LESS";
    case RelationWord::Equivalent: return "EQUIVALENT";
    case RelationWord::Unknown: return "UNKNOWN";
    case RelationWord::Conflicted: return "CONFLICTED";
  }
  return "UNKNOWN";
}

std::string_view name(RelationKind kind) { return kind == RelationKind::Direct ? "DIRECT" : "INFERRED"; }

// Both indices must be below the number of candidates, as they are not checked. Unknown and
// conflicted results carry no kind.
Relation relation_at(const PreferenceGraph& graph, std::uint64_t a, std::uint64_t b) {
  if (a == b) {
    return {RelationWord::Equivalent, RelationKind::Direct};
  }
  // The pair sets are keyed with the lower index first, so a query in the other order would miss.
  const std::uint64_t lo = std::min(a, b);
  const std::uint64_t hi = std::max(a, b);
  const std::uint64_t g = graph.group_of[a];
  const std::uint64_t h = graph.group_of[b];
  if (g == h) {
    // Sharing a group is not enough for equivalence: differing tie classes, or a strict judgement
    // on this very pair, contradict it. This test precedes the tie lookup so that a pair judged
    // both tied and strict comes out conflicted.
    if (graph.tie_class[a] != graph.tie_class[b] || graph.strict_pairs.contains(lo, hi)) {
      return {RelationWord::Conflicted, std::nullopt};
    }
    if (graph.tied_pairs.contains(lo, hi)) {
      return {RelationWord::Equivalent, RelationKind::Direct};
    }
    return {RelationWord::Equivalent, RelationKind::Inferred};
  }
  // Direction comes from the group order; the strict pair set holds no direction and only tells
  // whether this pair was judged itself.
  if (graph.above.test(g, h)) {
    return {RelationWord::Greater,
            graph.strict_pairs.contains(lo, hi) ? RelationKind::Direct : RelationKind::Inferred};
  }
  if (graph.above.test(h, g)) {
    return {RelationWord::Less, graph.strict_pairs.contains(lo, hi) ? RelationKind::Direct : RelationKind::Inferred};
  }
  return {RelationWord::Unknown, std::nullopt};
}

namespace {

// The first id is checked before the second, so when both are unknown the error names the first.
Result<IndexPair> lookup_pair(const PreferenceGraph& graph, std::string_view a, std::string_view b) {
  const auto ia = graph.index_of.find(a);
  if (ia == graph.index_of.end()) {
    return KernelError{KernelError::Kind::UnknownCandidate, std::string(a)};
  }
  const auto ib = graph.index_of.find(b);
  if (ib == graph.index_of.end()) {
    return KernelError{KernelError::Kind::UnknownCandidate, std::string(b)};
  }
  return IndexPair{ia->second, ib->second};
}

}  // namespace

Result<Relation> relation(const PreferenceGraph& graph, std::string_view a, std::string_view b) {
  auto pair = lookup_pair(graph, a, b);
  if (!pair) {
    return pair.error();
  }
  return relation_at(graph, pair.value().first, pair.value().second);
}

// There are three outcomes: an error for an unknown id, an empty optional when there is nothing to
// prove (unknown, conflicted, or the same candidate twice), or a chain.
Result<std::optional<std::vector<WitnessStep>>> witness(const PreferenceGraph& graph, std::string_view a,
                                                        std::string_view b) {
  auto pair = lookup_pair(graph, a, b);
  if (!pair) {
    return pair.error();
  }
  const auto [ia, ib] = pair.value();
  const Relation rel = relation_at(graph, ia, ib);
  switch (rel.word) {
    case RelationWord::Greater: return witness_path(graph, ia, ib);
    // The ends are swapped because strict arcs run only from preferred to less preferred; the
    // chain therefore starts at b.
    case RelationWord::Less: return witness_path(graph, ib, ia);
    case RelationWord::Equivalent:
      if (ia != ib) {
        return witness_path(graph, ia, ib);
      }
      break;
    case RelationWord::Unknown:
    case RelationWord::Conflicted: break;
  }
  return std::optional<std::vector<WitnessStep>>{};
}

// Breadth-first search, so the chain has the fewest possible steps. Equal start and goal give an
// empty chain, not a missing one; a missing one means the goal cannot be reached.
std::optional<std::vector<WitnessStep>> witness_path(const PreferenceGraph& graph, std::uint64_t start,
                                                     std::uint64_t goal) {
  struct Arc {
    std::uint64_t target;
    const JudgementEdge* edge;
    bool equivalent;
  };
  const std::uint64_t n = graph.candidates.size();
  std::vector<std::vector<Arc>> arcs(n);
  // Iterating by reference matters: the arcs keep pointers to these edges, which must stay in
  // place until the steps are built.
  for (const JudgementEdge& edge : graph.judgements) {
    const auto x = graph.index_of.find(edge.first());
    const auto y = graph.index_of.find(edge.second());
    if (x == graph.index_of.end() || y == graph.index_of.end()) {
      continue;  // cannot happen: the builder refused every other id
    }
    // A tie can be walked both ways, a strict judgement only from first to second.
    if (edge.is_tie()) {
      arcs[x->second].push_back({y->second, &edge, true});
      arcs[y->second].push_back({x->second, &edge, true});
    } else {
      arcs[x->second].push_back({y->second, &edge, false});
    }
  }
  // Sorting makes the chosen chain independent of the order of judgements. Among arcs to one
  // target, the lowest event id is met first and later ones find the target visited.
  for (auto& list : arcs) {
    std::stable_sort(list.begin(), list.end(), [](const Arc& p, const Arc& q) {
      if (p.target != q.target) return p.target < q.target;
      return p.edge->event_id < q.edge->event_id;
    });
  }

  struct Predecessor {
    std::uint64_t from;
    const JudgementEdge* edge;
    bool equivalent;
  };
  std::vector<bool> visited(n, false);
  std::vector<Predecessor> predecessor(n, {0, nullptr, false});
  std::deque<std::uint64_t> queue;
  visited[start] = true;
  queue.push_back(start);
  while (!queue.empty()) {
    const std::uint64_t current = queue.front();
    queue.pop_front();
    if (current == goal) {
      break;
    }
    for (const Arc& arc : arcs[current]) {
      if (!visited[arc.target]) {
        // Marked when queued, not when taken out, so no candidate is queued twice and its first,
        // shortest predecessor is never overwritten.
        visited[arc.target] = true;
        predecessor[arc.target] = {current, arc.edge, arc.equivalent};
        queue.push_back(arc.target);
      }
    }
  }
  if (!visited[goal]) {
    return std::nullopt;
  }
  std::vector<WitnessStep> steps;
  // Walks back from the goal, so steps come out last first: for 0 to 2 through 1 it pushes 1-2,
  // then 0-1, and the reversal restores the order. Every candidate reached except the start has an
  // edge, so the pointer is never null here.
  for (std::uint64_t current = goal; current != start;) {
    const Predecessor& p = predecessor[current];
    steps.push_back({graph.candidates[p.from], graph.candidates[current], p.edge->event_id, p.edge->context,
                     p.equivalent});
    current = p.from;
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

std::vector<Standing> candidate_standings(const PreferenceGraph& graph) {
  std::set<std::string_view> in_conflict;
  for (const Conflict& conflict : graph.conflicts) {
    in_conflict.insert(conflict.members.begin(), conflict.members.end());
  }
  const std::uint64_t n = graph.candidates.size();
  std::vector<Standing> standings;
  standings.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Every other group is above, below or incomparable, so the candidates in
    // relation UNKNOWN to i are exactly those outside its group and outside
    // the groups certainly above or below it.
    const std::uint64_t g = graph.group_of[i];
    // For n = 6, a group of 2 with one candidate above and one below leaves 2 unresolved.
    const std::uint64_t unresolved = n - graph.group_sizes[g] - graph.above_count[g] - graph.below_count[g];
    standings.push_back(
        {graph.candidates[i], graph.direct_comparisons[i], unresolved, in_conflict.contains(graph.candidates[i])});
  }
  return standings;
}

// Group sizes, above and below counts, tie classes and both pair sets must be final before this
// call, since the three totals are derived from them.
void count_pair_relations(PreferenceGraph& graph) {
  // The totals of relation_at over all pairs i < j, counted group by group
  // rather than pair by pair:
  // - UNKNOWN: pairs of incomparable groups;
  // - CONFLICTED: pairs in one group but different tie classes, and strict
  //   pairs inside one tie class;
  // - INFERRED: comparable cross-group pairs not in strict_pairs (every strict
  //   pair across groups is comparable), and pairs of one tie class that are
  //   neither strict nor tied.
  const std::uint64_t n = graph.candidates.size();
  const std::uint64_t groups = graph.group_count();
  std::uint64_t unknown_twice = 0;
  std::uint64_t comparable = 0;
  std::uint64_t conflicted = 0;
  std::uint64_t same_class = 0;
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t size = graph.group_sizes[g];
    // Each incomparable pair is seen from both groups, hence the halving at the end: groups of 2
    // and 3 add 6 + 6, which is 6 pairs. Comparable pairs are counted from the upper group only.
    unknown_twice += size * (n - size - graph.above_count[g] - graph.below_count[g]);
    comparable += size * graph.below_count[g];
    conflicted += size * (size - 1) / 2;
  }
  std::vector<std::uint64_t> class_sizes;
  for (const std::uint64_t c : graph.tie_class) {
    if (c >= class_sizes.size()) {
      class_sizes.resize(c + 1, 0);
    }
    ++class_sizes[c];
  }
  // A class number nobody uses has size 0, and its product is still 0 although s - 1 wraps around.
  for (const std::uint64_t s : class_sizes) {
    same_class += s * (s - 1) / 2;
  }
  // A group of 4 with tie classes of 2, 1 and 1 leaves 6 - 1 = 5. The unsigned subtraction relies
  // on each tie class lying within one group.
  conflicted -= same_class;  // pairs of one group in different tie classes
  std::uint64_t strict_across = 0;
  std::uint64_t strict_within = 0;
  for (const auto& [lo, hi] : graph.strict_pairs) {
    // Strict pairs in one group but in different tie classes match neither branch, being already
    // counted as conflicted.
    if (graph.tie_class[lo] == graph.tie_class[hi]) {
      ++strict_within;
    } else if (graph.group_of[lo] != graph.group_of[hi]) {
      ++strict_across;
    }
  }
  std::uint64_t tied_only = 0;  // tied pairs always share a tie class
  for (const auto& [lo, hi] : graph.tied_pairs) {
    // A pair both strict and tied is already in strict_within; counting it here would subtract it
    // twice.
    if (!graph.strict_pairs.contains(lo, hi)) {
      ++tied_only;
    }
  }
  graph.unresolved_pairs = unknown_twice / 2;
  graph.conflicted_pairs = conflicted + strict_within;
  // With A over B and B over C judged, 3 pairs are comparable and 2 strict, leaving 1 inferred: A
  // over C.
  graph.inferred_relations = (comparable - strict_across) + (same_class - strict_within - tied_only);
}

// An event needs both ends in ids to be kept; the order of events is preserved.
std::vector<PreferenceEvent> active_event_filter(const std::vector<PreferenceEvent>& events,
                                                 const std::set<std::string>& ids) {
  std::vector<PreferenceEvent> kept;
  for (const PreferenceEvent& event : events) {
    if (ids.contains(event.left) && ids.contains(event.right)) {
      kept.push_back(event);
    }
  }
  return kept;
}

// Counts distinct contexts along the chain. Steps without a context add nothing, and a pair
// without a chain gives 0.
std::uint64_t witness_contexts(const PreferenceGraph& graph, std::uint64_t i, std::uint64_t j) {
  const auto chain = witness(graph, graph.candidates[i], graph.candidates[j]);
  if (!chain || !chain.value()) {
    return 0;
  }
  std::set<std::string_view> contexts;
  for (const WitnessStep& step : *chain.value()) {
    if (step.context) {
      contexts.insert(*step.context);
    }
  }
  return contexts.size();
}

}  // namespace kestrabel::kernel
