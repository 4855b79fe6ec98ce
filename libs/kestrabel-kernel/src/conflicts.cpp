// Conflicts: contradictions among the kept judgements, kept visible.
//
// The work runs on references into the working list (IndexedEdge) and
// copies a JudgementEdge only into a result; the public functions translate
// their arguments into that form and share the same code.

#include <algorithm>
#include <map>

#include "conflicts_internal.hpp"

namespace kestrabel::kernel {

namespace detail {
namespace {

// Marks a scratch entry without a number. Real numbers stay below the count of touched candidates,
// so they cannot collide with it.
constexpr std::uint64_t unnumbered = ~std::uint64_t{0};

// Positions in `list` of the judgements that take part in the contradiction
// the list makes on its own; empty when it makes none. `scratch` has one entry
// per candidate index, all unnumbered, and is left that way.
std::vector<std::size_t> own_contradiction(const std::vector<const IndexedEdge*>& list,
                                           std::vector<std::uint64_t>& scratch) {
  // Dense numbers in order of first appearance; only their identity matters.
  std::vector<std::uint64_t> touched;
  // Gives a candidate the next free number on first sight and records it in touched, so that its
  // scratch entry can be reset later.
  const auto number_of = [&](std::uint64_t index) {
    if (scratch[index] == unnumbered) {
      scratch[index] = touched.size();
      touched.push_back(index);
    }
    return scratch[index];
  };
  std::vector<IndexPair> numbered;
  numbered.reserve(list.size());
  for (const IndexedEdge* e : list) {
    // Numbered in a statement of its own because the evaluation order of function arguments is
    // unspecified; this keeps first ahead of second.
    const std::uint64_t x = number_of(e->first);
    numbered.emplace_back(x, number_of(e->second));
  }
  const std::uint64_t n = touched.size();
  // Resets just the entries used, so a call costs in proportion to its list and not to the number
  // of candidates.
  for (const std::uint64_t index : touched) {
    scratch[index] = unnumbered;
  }

  std::vector<IndexPair> tie_pairs;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]->edge->is_tie()) {
      tie_pairs.push_back(numbered[i]);
    }
  }
  // Ties are merged first and preferences are then judged between whole classes. That way a cycle
  // that closes only through a tie is found as well.
  const std::vector<std::uint64_t> cls = tie_classes(n, tie_pairs);
  // The guard matters for an empty list, where max_element would return the end iterator.
  const std::uint64_t m = n == 0 ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
  std::vector<bool> self_contradicting(m, false);
  std::vector<std::vector<std::uint64_t>> successors(m);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]->edge->is_tie()) {
      continue;
    }
    const std::uint64_t cx = cls[numbered[i].first];
    const std::uint64_t cy = cls[numbered[i].second];
    // A preference between two candidates that ties make equal contradicts those ties, as with
    // ties a-b and b-c plus a preference between a and c. It is no edge between classes, so it is
    // recorded on the class itself.
    if (cx == cy) {
      self_contradicting[cx] = true;
    } else {
      successors[cx].push_back(cy);
    }
  }
  // Several judgements between the same two classes count as one successor.
  for (auto& s : successors) {
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
  }
  // Classes in the same strongly connected component reach each other, so a component with two or
  // more classes contains a cycle.
  const std::vector<std::uint64_t> comp = tarjan_components(m, successors);
  std::vector<std::uint64_t> comp_classes(m, 0);
  for (std::uint64_t c = 0; c < m; ++c) {
    ++comp_classes[comp[c]];
  }

  std::vector<std::size_t> taking_part;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint64_t cx = cls[numbered[i].first];
    const std::uint64_t cy = cls[numbered[i].second];
    // A tie takes part when its class contradicts itself or lies on a cycle; a preference does
    // when both ends share a class or a component. Take preferences a to b and c to a with a tie
    // b-c: classes {a} and {b, c} form one component, so all three take part. An extra preference
    // a to d stays out, since d is alone in its component.
    const bool part = list[i]->edge->is_tie() ? (self_contradicting[cx] || comp_classes[comp[cx]] >= 2)
                                              : (cx == cy || comp[cx] == comp[cy]);
    if (part) {
      taking_part.push_back(i);
    }
  }
  return taking_part;
}

// The party map of one conflict: for each distinct key rank, the edges of E
// with that rank, kept when they contradict themselves.
PartyConflicts collect(const std::vector<std::uint64_t>& key_ranks, const std::vector<const IndexedEdge*>& edges,
                       std::vector<std::uint64_t>& scratch) {
  // Seeding the map with the keys first drops repeated ranks and lets edges of other parties be
  // skipped. Each list keeps the order of the edges given.
  std::map<std::uint64_t, std::vector<const IndexedEdge*>> lists;  // rank order is Party order
  for (const std::uint64_t rank : key_ranks) {
    lists.try_emplace(rank);
  }
  for (const IndexedEdge* e : edges) {
    const auto found = lists.find(e->party_rank);
    if (found != lists.end()) {
      found->second.push_back(e);
    }
  }
  PartyConflicts result;
  for (const auto& [rank, list] : lists) {
    const std::vector<std::size_t> part = own_contradiction(list, scratch);
    if (part.empty()) {
      // A party whose own judgements are consistent gets no entry, even if it contributed to the
      // conflict.
      continue;
    }
    std::vector<JudgementEdge> copies;
    copies.reserve(part.size());
    for (const std::size_t i : part) {
      copies.push_back(*list[i]->edge);
    }
    // Ranks ascend in Party order, so each new key belongs at the end. The list has a front
    // because part is not empty.
    result.emplace_hint(result.end(), *list.front()->party, std::move(copies));
  }
  return result;
}

// True for an empty list. Callers that need at least one judgement must test for that themselves.
bool one_rank(const std::vector<std::uint64_t>& ranks, std::uint64_t first) {
  return std::all_of(ranks.begin(), ranks.end(), [first](std::uint64_t r) { return r == first; });
}

// Keeps a conflict and its party map together, so that sorting cannot separate them.
struct Assembled {
  Conflict conflict;
  PartyConflicts parties;
};

}  // namespace

// Builds up to two kinds of conflict per group: one Cycle when the group spans several tie
// classes, and one TieContradiction for each contradiction class in it. Both kinds are gathered in
// one list, sorted, and split into parallel result vectors. tie_class, group_of and ids must cover
// every index below n, and each contradiction class must occur in tie_class.
AssembledConflicts assemble_indexed(const std::vector<IndexedEdge>& working, std::uint64_t n,
                                    const std::vector<std::uint64_t>& tie_class,
                                    const std::vector<std::uint64_t>& group_of,
                                    const std::vector<std::vector<std::uint64_t>>& group_members,
                                    const std::vector<std::uint64_t>& classes_per_group,
                                    const std::set<std::uint64_t>& contradiction_classes,
                                    const std::vector<const CandidateId*>& ids) {
  const std::size_t groups = group_members.size();
  // Only groups with several classes or a contradiction class need their
  // entries. Those entries (both ends inside the group) are bucketed in
  // working-list order, which is the order every selection below keeps.
  std::vector<bool> wanted(groups, false);
  for (std::size_t g = 0; g < groups; ++g) {
    wanted[g] = classes_per_group[g] > 1;
  }
  std::map<std::uint64_t, std::vector<std::uint64_t>> class_members;  // ascending members
  for (const std::uint64_t c : contradiction_classes) {
    class_members.try_emplace(c);
  }
  if (!class_members.empty()) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto found = class_members.find(tie_class[i]);
      if (found != class_members.end()) {
        found->second.push_back(i);
        // A group with a single class is not wanted by the loop above, yet its contradiction still
        // needs the entries inside it.
        wanted[group_of[i]] = true;
      }
    }
  }
  // Holds pointers into working, which stays unchanged during the call. Judgements between two
  // groups are left out, since they belong to no conflict.
  std::vector<std::vector<const IndexedEdge*>> inside(groups);
  for (const IndexedEdge& e : working) {
    const std::uint64_t g = group_of[e.first];
    if (g == group_of[e.second] && wanted[g]) {
      inside[g].push_back(&e);
    }
  }

  // One buffer serves every collect call below, because own_contradiction hands it back fully
  // unnumbered.
  std::vector<std::uint64_t> scratch(n, unnumbered);
  std::vector<Assembled> all;
  for (std::size_t g = 0; g < groups; ++g) {
    // A single class cannot form a cycle among classes; a contradiction inside it is handled by
    // the second loop.
    if (classes_per_group[g] <= 1) {
      continue;
    }
    Assembled a;
    a.conflict.kind = ConflictKind::Cycle;
    std::vector<std::uint64_t> p_ranks;
    std::vector<std::uint64_t> t_ranks;
    for (const IndexedEdge* e : inside[g]) {
      // Only judgements that link different classes become edges of the cycle. Ties inside a class
      // just contribute their party, and a preference inside a class is left to the
      // TieContradiction conflict.
      if (tie_class[e->first] != tie_class[e->second]) {
        a.conflict.edges.push_back(*e->edge);
        p_ranks.push_back(e->party_rank);
      } else if (e->edge->is_tie()) {
        t_ranks.push_back(e->party_rank);
      }
    }
    // The ties count as well, because they may be what closes the cycle. Preference ranks {2, 2}
    // with tie ranks {2, 5} give false, and with no ties at all they give true.
    a.conflict.within_one_party =
        !p_ranks.empty() && one_rank(p_ranks, p_ranks.front()) && one_rank(t_ranks, p_ranks.front());
    // Keys: the Parties of the conflict's own edges; searched: every
    // judgement among the group's members.
    a.parties = collect(p_ranks, inside[g], scratch);
    a.conflict.members.reserve(group_members[g].size());
    for (const std::uint64_t i : group_members[g]) {
      a.conflict.members.push_back(*ids[i]);
    }
    all.push_back(std::move(a));
  }

  // Visits classes in ascending number; the final sort decides the order of the result.
  for (const auto& [c, members] : class_members) {
    Assembled a;
    a.conflict.kind = ConflictKind::TieContradiction;
    for (const std::uint64_t i : members) {
      a.conflict.members.push_back(*ids[i]);
    }
    std::vector<const IndexedEdge*> own;
    std::vector<std::uint64_t> p_ranks;
    // Any member leads to the right bucket as long as a tie class lies within one group, so the
    // first one is used.
    for (const IndexedEdge* e : inside[group_of[members.front()]]) {
      // Ties and preferences are both taken here, unlike in the cycle case, so p_ranks alone is
      // enough to decide within_one_party.
      if (tie_class[e->first] == c && tie_class[e->second] == c) {
        own.push_back(e);
        a.conflict.edges.push_back(*e->edge);
        p_ranks.push_back(e->party_rank);
      }
    }
    a.conflict.within_one_party = !p_ranks.empty() && one_rank(p_ranks, p_ranks.front());
    // Searches only the judgements inside this class, where the cycle case searches the whole
    // group.
    a.parties = collect(p_ranks, own, scratch);
    all.push_back(std::move(a));
  }

  // Puts small conflicts first: {b, c} comes before {a, b, c}, and {a, c} before {b, c}. The kind
  // settles equal member lists, and a stable sort keeps any remaining equals in the order they
  // were built.
  std::stable_sort(all.begin(), all.end(), [](const Assembled& x, const Assembled& y) {
    if (x.conflict.members.size() != y.conflict.members.size()) {
      return x.conflict.members.size() < y.conflict.members.size();
    }
    if (x.conflict.members != y.conflict.members) {
      return x.conflict.members < y.conflict.members;
    }
    return x.conflict.kind < y.conflict.kind;
  });

  // Entry i of party_conflicts belongs to entry i of conflicts, so the two vectors must be filled
  // in step.
  AssembledConflicts result;
  result.conflicts.reserve(all.size());
  result.party_conflicts.reserve(all.size());
  for (Assembled& a : all) {
    result.conflicts.push_back(std::move(a.conflict));
    result.party_conflicts.push_back(std::move(a.parties));
  }
  return result;
}

}  // namespace detail

namespace {

// Ids by index, from index_of.
std::vector<const CandidateId*> ids_by_index(const IndexMap& index_of) {
  // The pointers refer to keys of index_of, which must outlive the result. Indices are expected to
  // run from 0 to size - 1; a gap would leave a null entry.
  std::vector<const CandidateId*> ids(index_of.size(), nullptr);
  for (const auto& [id, index] : index_of) {
    if (index < ids.size()) {
      ids[index] = &id;
    }
  }
  return ids;
}

// The edges with their indices; an edge naming an id outside index_of (which
// the builder never keeps) is left out.
std::vector<detail::IndexedEdge> indexed(const std::vector<JudgementEdge>& edges,
                                         const std::vector<OptionalParty>& parties,
                                         const std::map<OptionalParty, std::uint64_t>& ranks,
                                         const IndexMap& index_of) {
  std::vector<detail::IndexedEdge> out;
  // The two lists run in parallel, and entries beyond the shorter one are ignored.
  const std::size_t count = std::min(edges.size(), parties.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = index_of.find(edges[i].first());
    const auto y = index_of.find(edges[i].second());
    const auto rank = ranks.find(parties[i]);
    if (x == index_of.end() || y == index_of.end() || rank == ranks.end()) {
      continue;
    }
    // Stores addresses of the edge and of the key in ranks, so both containers must outlive the
    // result and edges must not be resized meanwhile.
    out.push_back({&edges[i], &rank->first, rank->second, x->second, y->second});
  }
  return out;
}

// Replaces Party comparisons by integer ones: equal parties share a rank, and ranks follow the
// map's key order. The parties B, A, B get A = 0 and B = 1. Numbering waits until every key is in,
// since a later key may sort before an earlier one.
std::map<OptionalParty, std::uint64_t> rank_parties(const std::vector<OptionalParty>& parties) {
  std::map<OptionalParty, std::uint64_t> ranks;
  for (const auto& p : parties) {
    ranks.try_emplace(p, 0);
  }
  std::uint64_t next = 0;
  for (auto& entry : ranks) {
    entry.second = next++;
  }
  return ranks;
}

}  // namespace

// Treats all the edges as judgements of the one given party and returns those that take part in
// its contradiction, or nullopt when they are consistent.
std::optional<std::vector<JudgementEdge>> party_conflict_edges(const OptionalParty& party,
                                                               const std::vector<JudgementEdge>& edges,
                                                               const IndexMap& index_of) {
  const std::vector<OptionalParty> parties(edges.size(), party);
  const auto ranks = rank_parties({party});
  const std::vector<detail::IndexedEdge> list = indexed(edges, parties, ranks, index_of);
  std::vector<const detail::IndexedEdge*> refs;
  for (const auto& e : list) refs.push_back(&e);
  std::vector<std::uint64_t> scratch(index_of.size(), detail::unnumbered);
  // Rank 0 is the only rank here, so the result has at most one entry.
  const PartyConflicts found = detail::collect({0}, refs, scratch);
  if (found.empty()) {
    return std::nullopt;
  }
  return found.begin()->second;
}

PartyConflicts collect_conflicts(const std::vector<OptionalParty>& keys,
                                 const std::vector<JudgementEdge>& edges,
                                 const std::vector<OptionalParty>& parties, const IndexMap& index_of) {
  // Keys are ranked together with the edges' parties so that the lookup of each key below
  // succeeds. A key without any judgement gets an empty list and therefore no entry in the result.
  std::vector<OptionalParty> all = keys;
  all.insert(all.end(), parties.begin(), parties.end());
  const auto ranks = rank_parties(all);
  const std::vector<detail::IndexedEdge> list = indexed(edges, parties, ranks, index_of);
  std::vector<const detail::IndexedEdge*> refs;
  for (const auto& e : list) refs.push_back(&e);
  std::vector<std::uint64_t> key_ranks;
  for (const auto& k : keys) key_ranks.push_back(ranks.at(k));
  std::vector<std::uint64_t> scratch(index_of.size(), detail::unnumbered);
  return detail::collect(key_ranks, refs, scratch);
}

// Splits the working list into edges and parties, ranks the parties and passes the indexed form to
// assemble_indexed. The number of candidates is taken from tie_class, so index_of must cover the
// same indices.
AssembledConflicts assemble_conflicts(const std::vector<PartyEdge>& working, const IndexMap& index_of,
                                      const std::vector<std::uint64_t>& tie_class,
                                      const std::vector<std::uint64_t>& group_of,
                                      const std::vector<std::vector<std::uint64_t>>& group_members,
                                      const std::vector<std::uint64_t>& classes_per_group,
                                      const std::set<std::uint64_t>& contradiction_classes) {
  // Both vectors are filled completely before indexed takes addresses into edges; a later
  // push_back could move the elements.
  std::vector<JudgementEdge> edges;
  std::vector<OptionalParty> parties;
  for (const auto& entry : working) {
    edges.push_back(entry.edge);
    parties.push_back(entry.party);
  }
  const auto ranks = rank_parties(parties);
  const std::vector<detail::IndexedEdge> list = indexed(edges, parties, ranks, index_of);
  // The result holds copies of edges, ids and parties, so the local lists and the temporary id
  // table can go once the call returns.
  return detail::assemble_indexed(list, tie_class.size(), tie_class, group_of, group_members, classes_per_group,
                                  contradiction_classes, ids_by_index(index_of));
}

}  // namespace kestrabel::kernel
