// Conflicts: contradictions among the kept judgements, kept visible.

#include <algorithm>
#include <unordered_map>

#include "kestrabel/kernel/graph.hpp"

namespace kestrabel::kernel {

namespace {

bool all_equal_to(const std::vector<OptionalParty>& parties, const OptionalParty& first) {
  return std::all_of(parties.begin(), parties.end(), [&](const OptionalParty& p) { return p == first; });
}

struct Assembled {
  Conflict conflict;
  PartyConflicts parties;
};

}  // namespace

std::optional<std::vector<JudgementEdge>> party_conflict_edges(const OptionalParty& /*party*/,
                                                               const std::vector<JudgementEdge>& edges,
                                                               const IndexMap& index_of) {
  // Dense numbers in order of first appearance; only their identity matters.
  std::unordered_map<std::uint64_t, std::uint64_t> number;
  struct Triple {
    std::uint64_t x;
    std::uint64_t y;
    bool tie;
    bool valid;
  };
  std::vector<Triple> triples;
  triples.reserve(edges.size());
  const auto number_of = [&](const CandidateId& id, bool& valid) -> std::uint64_t {
    const auto found = index_of.find(id);
    if (found == index_of.end()) {
      valid = false;  // cannot happen: every kept judgement names candidates of the graph
      return 0;
    }
    return number.emplace(found->second, number.size()).first->second;
  };
  for (const JudgementEdge& edge : edges) {
    bool valid = true;
    const std::uint64_t x = number_of(edge.first(), valid);
    const std::uint64_t y = number_of(edge.second(), valid);
    triples.push_back({x, y, edge.is_tie(), valid});
  }
  const std::uint64_t n = number.size();

  std::vector<IndexPair> tie_pairs;
  for (const Triple& t : triples) {
    if (t.valid && t.tie) {
      tie_pairs.emplace_back(t.x, t.y);
    }
  }
  const std::vector<std::uint64_t> cls = tie_classes(n, tie_pairs);
  const std::uint64_t m = n == 0 ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
  std::vector<bool> self_contradicting(m, false);
  std::vector<std::vector<std::uint64_t>> successors(m);
  for (const Triple& t : triples) {
    if (!t.valid || t.tie) {
      continue;
    }
    if (cls[t.x] == cls[t.y]) {
      self_contradicting[cls[t.x]] = true;
    } else {
      successors[cls[t.x]].push_back(cls[t.y]);
    }
  }
  for (auto& list : successors) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  const std::vector<std::uint64_t> comp = tarjan_components(m, successors);
  std::vector<std::uint64_t> comp_classes(m, 0);
  for (std::uint64_t c = 0; c < m; ++c) {
    ++comp_classes[comp[c]];
  }

  std::vector<JudgementEdge> taking_part;
  for (std::size_t i = 0; i < triples.size(); ++i) {
    const Triple& t = triples[i];
    if (!t.valid) {
      continue;
    }
    const std::uint64_t cx = cls[t.x];
    const std::uint64_t cy = cls[t.y];
    const bool part = t.tie ? (self_contradicting[cx] || comp_classes[comp[cx]] >= 2)
                            : (cx == cy || comp[cx] == comp[cy]);
    if (part) {
      taking_part.push_back(edges[i]);
    }
  }
  if (taking_part.empty()) {
    return std::nullopt;
  }
  return taking_part;
}

PartyConflicts collect_conflicts(const std::vector<OptionalParty>& keys,
                                 const std::vector<JudgementEdge>& edges,
                                 const std::vector<OptionalParty>& parties, const IndexMap& index_of) {
  std::map<OptionalParty, std::vector<JudgementEdge>> lists;
  for (const OptionalParty& key : keys) {
    lists.try_emplace(key);
  }
  const std::size_t count = std::min(edges.size(), parties.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto found = lists.find(parties[i]);
    if (found != lists.end()) {
      found->second.push_back(edges[i]);
    }
  }
  PartyConflicts result;
  for (const auto& [key, list] : lists) {
    if (auto own = party_conflict_edges(key, list, index_of)) {
      result.emplace_hint(result.end(), key, std::move(*own));
    }
  }
  return result;
}

AssembledConflicts assemble_conflicts(const std::vector<PartyEdge>& working, const IndexMap& index_of,
                                      const std::vector<std::uint64_t>& tie_class,
                                      const std::vector<std::uint64_t>& group_of,
                                      const std::vector<std::vector<std::uint64_t>>& group_members,
                                      const std::vector<std::uint64_t>& classes_per_group,
                                      const std::set<std::uint64_t>& contradiction_classes) {
  const std::size_t groups = group_members.size();
  // Which groups need their entries: those with several classes or holding a
  // contradiction class. Their entries (both ends inside) are bucketed in
  // working-list order, which is what every walk below selects from.
  std::vector<bool> wanted(groups, false);
  for (std::size_t g = 0; g < groups; ++g) {
    wanted[g] = classes_per_group[g] > 1;
  }
  // Members of each contradiction class, ascending.
  std::map<std::uint64_t, std::vector<std::uint64_t>> class_members;
  for (const std::uint64_t c : contradiction_classes) {
    class_members.try_emplace(c);
  }
  if (!class_members.empty()) {
    for (std::uint64_t i = 0; i < tie_class.size(); ++i) {
      const auto found = class_members.find(tie_class[i]);
      if (found != class_members.end()) {
        found->second.push_back(i);
        wanted[group_of[i]] = true;
      }
    }
  }
  struct Entry {
    std::size_t position;
    std::uint64_t x;
    std::uint64_t y;
  };
  std::vector<std::vector<Entry>> inside(groups);
  for (std::size_t p = 0; p < working.size(); ++p) {
    const auto x = index_of.find(working[p].edge.first());
    const auto y = index_of.find(working[p].edge.second());
    if (x == index_of.end() || y == index_of.end()) {
      continue;
    }
    const std::uint64_t g = group_of[x->second];
    if (g == group_of[y->second] && wanted[g]) {
      inside[g].push_back({p, x->second, y->second});
    }
  }

  std::vector<Assembled> all;

  // Ids by index, recovered from index_of for the members only.
  std::vector<const CandidateId*> id_of(tie_class.size(), nullptr);
  for (const auto& [id, index] : index_of) {
    id_of[index] = &id;
  }

  for (std::size_t g = 0; g < groups; ++g) {
    if (classes_per_group[g] <= 1) {
      continue;
    }
    Assembled a;
    a.conflict.kind = ConflictKind::Cycle;
    std::vector<OptionalParty> p_parties;
    std::vector<OptionalParty> t_parties;
    std::vector<JudgementEdge> e_edges;
    std::vector<OptionalParty> q_parties;
    for (const Entry& entry : inside[g]) {
      const PartyEdge& pe = working[entry.position];
      if (tie_class[entry.x] != tie_class[entry.y]) {
        a.conflict.edges.push_back(pe.edge);
        p_parties.push_back(pe.party);
      } else if (pe.edge.is_tie()) {
        t_parties.push_back(pe.party);
      }
      e_edges.push_back(pe.edge);
      q_parties.push_back(pe.party);
    }
    a.conflict.within_one_party = !p_parties.empty() && all_equal_to(p_parties, p_parties.front()) &&
                                  all_equal_to(t_parties, p_parties.front());
    a.parties = collect_conflicts(p_parties, e_edges, q_parties, index_of);
    for (const std::uint64_t i : group_members[g]) {
      a.conflict.members.push_back(*id_of[i]);
    }
    all.push_back(std::move(a));
  }

  for (const std::uint64_t c : contradiction_classes) {
    Assembled a;
    a.conflict.kind = ConflictKind::TieContradiction;
    const std::vector<std::uint64_t>& members = class_members[c];
    for (const std::uint64_t i : members) {
      a.conflict.members.push_back(*id_of[i]);
    }
    const std::uint64_t group = group_of[members.front()];
    std::vector<OptionalParty> p_parties;
    for (const Entry& entry : inside[group]) {
      if (tie_class[entry.x] == c && tie_class[entry.y] == c) {
        a.conflict.edges.push_back(working[entry.position].edge);
        p_parties.push_back(working[entry.position].party);
      }
    }
    a.conflict.within_one_party = !p_parties.empty() && all_equal_to(p_parties, p_parties.front());
    a.parties = collect_conflicts(p_parties, a.conflict.edges, p_parties, index_of);
    all.push_back(std::move(a));
  }

  std::stable_sort(all.begin(), all.end(), [](const Assembled& x, const Assembled& y) {
    if (x.conflict.members.size() != y.conflict.members.size()) {
      return x.conflict.members.size() < y.conflict.members.size();
    }
    if (x.conflict.members != y.conflict.members) {
      return x.conflict.members < y.conflict.members;
    }
    return x.conflict.kind < y.conflict.kind;
  });

  AssembledConflicts result;
  result.conflicts.reserve(all.size());
  result.party_conflicts.reserve(all.size());
  for (Assembled& a : all) {
    result.conflicts.push_back(std::move(a.conflict));
    result.party_conflicts.push_back(std::move(a.parties));
  }
  return result;
}

}  // namespace kestrabel::kernel
