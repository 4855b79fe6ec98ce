// Kernel inputs and errors, and the construction of the preference graph.

#include "kestrabel/kernel/graph.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "conflicts_internal.hpp"

namespace kestrabel::kernel {

namespace {

std::string debug_text(std::string_view word, std::string_view text) {
  std::string out(word);
  out += "(\"";
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        // As a signed char, a byte from 0x80 up would be negative and pass the test for being
        // below 0x20; the unsigned cast keeps it out of the escapes.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(byte));
          out += buf;
        } else {
          out += ch;
        }
      }
    }
  }
  out += "\")";
  return out;
}

}  // namespace

std::string debug_candidate_id(std::string_view id) { return debug_text("CandidateId", id); }
std::string debug_event_id(std::string_view id) { return debug_text("EventId", id); }

std::string_view name(JudgementSource source) {
  switch (source) {
    case JudgementSource::User: return "USER";
    case JudgementSource::JudgedInPlace: return "JUDGED_IN_PLACE";
    case JudgementSource::AiSuggested: return "AI_SUGGESTED";
    case JudgementSource::AiAccepted: return "AI_ACCEPTED";
    case JudgementSource::Imported: return "IMPORTED";
    case JudgementSource::Inferred: return "INFERRED";
  }
  return "USER";
}

std::string_view name(ConflictKind kind) {
  return kind == ConflictKind::Cycle ? "CYCLE" : "TIE_CONTRADICTION";
}

// What id holds depends on the kind: a candidate id for the first two kinds, an event id for the
// other three.
std::string KernelError::message() const {
  switch (kind) {
    case Kind::UnknownCandidate: return "candidate " + id + " is not part of this decision";
    case Kind::DuplicateCandidate: return "candidate " + id + " appears more than once";
    case Kind::SelfComparison: return "event " + id + " compares a candidate with itself";
    case Kind::PreferredNotInPair: return "event " + id + " prefers a candidate outside the compared pair";
    case Kind::InferredSourceOnDirectEvent:
      return "event " + id + " claims INFERRED provenance; inferred relations are derived, not recorded";
  }
  return {};
}

std::string KernelError::debug() const {
  switch (kind) {
    case Kind::UnknownCandidate: return "UnknownCandidate(" + debug_candidate_id(id) + ")";
    case Kind::DuplicateCandidate: return "DuplicateCandidate(" + debug_candidate_id(id) + ")";
    case Kind::SelfComparison: return "SelfComparison(" + debug_event_id(id) + ")";
    case Kind::PreferredNotInPair: return "PreferredNotInPair(" + debug_event_id(id) + ")";
    case Kind::InferredSourceOnDirectEvent: return "InferredSourceOnDirectEvent(" + debug_event_id(id) + ")";
  }
  return {};
}

// Checks one event and turns its two ids into indices. The order of the checks decides which error
// is reported: an event comparing an unknown candidate with itself gives SelfComparison, not
// UnknownCandidate. The returned pair keeps the left and right order of the event; callers sort it
// into low and high themselves.
Result<std::pair<std::uint64_t, std::uint64_t>> resolve_event(const PreferenceEvent& event,
                                                               const IndexMap& index_of) {
  if (event.source == JudgementSource::Inferred) {
    return KernelError{KernelError::Kind::InferredSourceOnDirectEvent, event.id};
  }
  if (event.left == event.right) {
    return KernelError{KernelError::Kind::SelfComparison, event.id};
  }
  const auto left = index_of.find(event.left);
  if (left == index_of.end()) {
    return KernelError{KernelError::Kind::UnknownCandidate, event.left};
  }
  const auto right = index_of.find(event.right);
  if (right == index_of.end()) {
    return KernelError{KernelError::Kind::UnknownCandidate, event.right};
  }
  // The outcome's candidate is looked at only for a preference; for a tie or a skip its content is
  // ignored.
  if (event.outcome.kind == Outcome::Kind::Preferred && event.outcome.candidate != event.left &&
      event.outcome.candidate != event.right) {
    return KernelError{KernelError::Kind::PreferredNotInPair, event.id};
  }
  return std::pair{left->second, right->second};
}

// Puts the attribution in a normal form, with the slice sorted and without repeats, so that slices
// {b, a, b} and {a, b} from one judge give equal Parties. An event without an attribution gives
// nullopt, which counts as a Party of its own.
OptionalParty event_party(const PreferenceEvent& event) {
  if (!event.judged_by) {
    return std::nullopt;
  }
  Party party{event.judged_by->judge, event.judged_by->slice};
  std::sort(party.slice.begin(), party.slice.end());
  party.slice.erase(std::unique(party.slice.begin(), party.slice.end()), party.slice.end());
  return party;
}

// Keeps pairs_ sorted and free of duplicates, which contains() needs for its binary search. Pairs
// arriving in ascending order are appended without a search.
void PairSet::insert(std::uint64_t low, std::uint64_t high) {
  const IndexPair pair{low, high};
  if (pairs_.empty() || pairs_.back() < pair) {
    pairs_.push_back(pair);
    return;
  }
  // The last pair is not below the new one here, so lower_bound finds an element and *at can be
  // read without a test for end().
  const auto at = std::lower_bound(pairs_.begin(), pairs_.end(), pair);
  if (*at != pair) {
    pairs_.insert(at, pair);
  }
}

// The arguments must be in the same low, high order as at insertion; a swapped pair is not found.
bool PairSet::contains(std::uint64_t low, std::uint64_t high) const {
  return std::binary_search(pairs_.begin(), pairs_.end(), IndexPair{low, high});
}

// For a preference the first candidate is the higher one; for a tie it is simply a, with no order
// implied.
const CandidateId& JudgementEdge::first() const {
  if (const auto* p = std::get_if<Preference>(&assertion)) {
    return p->higher;
  }
  return std::get<Tie>(assertion).a;
}

const CandidateId& JudgementEdge::second() const {
  if (const auto* p = std::get_if<Preference>(&assertion)) {
    return p->lower;
  }
  return std::get<Tie>(assertion).b;
}

namespace {

// Union-find over 0..n-1 in which the smaller root stays the root, so a
// class's root is its smallest index.
class JoinedClasses {
 public:
  explicit JoinedClasses(std::uint64_t n) : parent_(n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      parent_[i] = i;
    }
  }

  // Changes parent_ although it only answers a question: the entries passed are shortened, but no
  // root changes. With the chain 3, 2, 1, 0, find(3) points 3 at 1, moves to 1, and then reaches
  // the root 0.
  std::uint64_t find(std::uint64_t x) {
    // Path halving: each visited entry is pointed at its grandparent.
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  void join(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t ra = find(a);
    const std::uint64_t rb = find(b);
    if (ra != rb) {
      // Linking the larger root under the smaller keeps the smallest index as root, whichever way
      // round the arguments come.
      parent_[std::max(ra, rb)] = std::min(ra, rb);
    }
  }

 private:
  std::vector<std::uint64_t> parent_;
};

}  // namespace

// Numbers the tie classes densely from 0, in order of their smallest member. With n = 3 and the
// tie (0, 1) the roots are 0, 0, 2 and the classes 0, 0, 1.
std::vector<std::uint64_t> tie_classes(std::uint64_t n, const std::vector<IndexPair>& pairs) {
  JoinedClasses joined(n);
  const auto find = [&joined](std::uint64_t x) { return joined.find(x); };
  for (const auto& [a, b] : pairs) {
    joined.join(a, b);
  }
  // Marks a root that has no class number yet. The numbers given out stay below n, so they cannot
  // be mistaken for it.
  constexpr std::uint64_t unseen = ~std::uint64_t{0};
  std::vector<std::uint64_t> class_of_root(n, unseen);
  std::vector<std::uint64_t> classes(n);
  std::uint64_t next = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    // A class's root is its smallest index, so the scan meets the root before the other members
    // and numbers follow first appearance.
    const std::uint64_t root = find(i);
    if (class_of_root[root] == unseen) {
      class_of_root[root] = next++;
    }
    classes[i] = class_of_root[root];
  }
  return classes;
}

// Finds the strongly connected components with Tarjan's algorithm, using an explicit call stack so
// that a long chain cannot exhaust the thread's stack. A component gets its number when it is
// finished, after all it can reach, so arcs between components run from a higher number to a lower
// one. For the single arc 0 to 1, node 1 gets component 0 and node 0 gets component 1.
// order_groups depends on this numbering.
std::vector<std::uint64_t> tarjan_components(std::uint64_t m,
                                             const std::vector<std::vector<std::uint64_t>>& successors) {
  constexpr std::uint64_t unvisited = ~std::uint64_t{0};
  std::vector<std::uint64_t> visit(m, unvisited);
  std::vector<std::uint64_t> low(m, 0);
  std::vector<bool> on_stack(m, false);
  std::vector<std::uint64_t> component(m, 0);
  std::vector<std::uint64_t> stack;
  std::vector<std::pair<std::uint64_t, std::size_t>> calls;  // (node, next successor position)
  std::uint64_t next_visit = 0;
  std::uint64_t next_component = 0;

  // Stands for the start of a recursive call: the node gets its visit number, joins the stack of
  // unfinished components and begins at its first successor.
  const auto enter = [&](std::uint64_t node) {
    visit[node] = low[node] = next_visit++;
    stack.push_back(node);
    on_stack[node] = true;
    calls.emplace_back(node, 0);
  };

  for (std::uint64_t root = 0; root < m; ++root) {
    if (visit[root] != unvisited) {
      continue;
    }
    enter(root);
    while (!calls.empty()) {
      auto& [node, pos] = calls.back();
      const auto& succ = successors[node];
      if (pos < succ.size()) {
        const std::uint64_t next = succ[pos++];
        if (visit[next] == unvisited) {
          // A visited successor that has left the stack belongs to a finished component and must
          // not lower low, or two separate components would be merged.
          enter(next);  // invalidates node/pos; the loop re-reads the top
        } else if (on_stack[next] && visit[next] < low[node]) {
          low[node] = visit[next];
        }
        continue;
      }
      // The node is copied out first, because the reference bound above dies with pop_back.
      const std::uint64_t done = node;
      calls.pop_back();
      if (!calls.empty()) {
        const std::uint64_t parent = calls.back().first;
        // Does what the return from a recursive call would do: the parent can reach whatever the
        // finished child reached. If the child closes a component of its own, its low is above the
        // parent's visit number and changes nothing.
        low[parent] = std::min(low[parent], low[done]);
      }
      // Nothing visited earlier and still on the stack can be reached from done, so done and all
      // above it on the stack form one component.
      if (low[done] == visit[done]) {
        // Pops down to and including `done`; the stack always holds it here.
        while (!stack.empty()) {
          const std::uint64_t top = stack.back();
          stack.pop_back();
          on_stack[top] = false;
          component[top] = next_component;
          if (top == done) {
            break;
          }
        }
        ++next_component;
      }
    }
  }
  return component;
}

namespace {

// One validated event on its way into the key store.
struct Intake {
  // low is below high in every intake, as resolve_event rejects an event that compares a candidate
  // with itself.
  std::uint64_t low;
  std::uint64_t high;
  std::uint64_t winner;  // index of the preferred candidate (Preferred only)
  // Points at the map entry rather than holding the rank, since ranks are known only once all
  // Parties have been collected. Map entries do not move on insertion, so equal pointers also mean
  // equal Parties.
  const std::pair<const OptionalParty, std::uint64_t>* party;  // party and its rank
  std::size_t event;
};

// Orders the intakes by low, high, then Party rank, keeping time order within
// one key: stable counting sorts by each part, the least significant first.
// Every part is an index below n (or below the number of Parties), so each
// pass is linear.
void sort_intakes(std::vector<Intake>& intakes, std::uint64_t n, std::uint64_t parties) {
  std::vector<Intake> sorted(intakes.size());
  std::vector<std::size_t> start;
  const auto pass = [&](std::uint64_t buckets, auto key) {
    // One slot more than there are buckets, so that counting into key + 1 lets the running sum
    // leave the first output position of bucket b in start[b].
    start.assign(buckets + 1, 0);
    for (const Intake& x : intakes) ++start[key(x) + 1];
    // For the keys 2, 0, 2 and three buckets the counts 0, 1, 0, 2 become the offsets 0, 1, 1, 3:
    // key 0 goes to position 0 and the two 2s to positions 1 and 2.
    for (std::uint64_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    // Reading the intakes from front to back keeps equal keys in their former order; the later
    // passes and the choice of the latest event both need that.
    for (const Intake& x : intakes) sorted[start[key(x)]++] = x;
    intakes.swap(sorted);
  };
  // With a single Party all ranks are equal and the pass would change nothing.
  if (parties > 1) {
    pass(parties, [](const Intake& x) { return x.party->second; });
  }
  pass(n, [](const Intake& x) { return x.high; });
  pass(n, [](const Intake& x) { return x.low; });
}

}  // namespace

namespace {

using detail::KeptKey;

struct Candidates {
  std::vector<CandidateId> ids;  // byte-wise sorted
  IndexMap index_of;
};

// Sorts the ids and maps each to its position, so that an index stands for the same candidate in
// every later step and comparing indices compares ids.
Result<Candidates> sorted_candidates(std::vector<CandidateId> candidates) {
  Candidates out;
  out.ids = std::move(candidates);
  // The store reads them sorted already.
  if (!std::is_sorted(out.ids.begin(), out.ids.end())) {
    std::sort(out.ids.begin(), out.ids.end());
  }
  // Duplicates are neighbours after sorting, so one pass finds them. The one reported is the
  // smallest duplicated id, whatever the input order.
  const auto dup = std::adjacent_find(out.ids.begin(), out.ids.end());
  if (dup != out.ids.end()) {
    return KernelError{KernelError::Kind::DuplicateCandidate, *dup};
  }
  out.index_of.reserve(out.ids.size());
  for (std::uint64_t i = 0; i < out.ids.size(); ++i) {
    out.index_of.emplace(out.ids[i], i);
  }
  return out;
}

// The graph of the kept keys (key order), their latest events (event_of)
// and Parties (by rank): everything after the intake, shared by build_graph
// and GraphBuilder.
template <class EventOf>
PreferenceGraph structure(std::vector<CandidateId> sorted, IndexMap index_of, const std::vector<KeptKey>& keys,
                          EventOf event_of, const std::vector<const OptionalParty*>& party_by_rank,
                          const RetirementSets& retirements);

// The intake of the events: each key's latest event in key order, and the
// Parties of every event taken in (ranked).
Result<std::monostate> intake(const IndexMap& index_of, const std::vector<PreferenceEvent>& events,
                              const RetirementSets& retirements, std::map<OptionalParty, std::uint64_t>& parties,
                              std::vector<KeptKey>& keys) {
  const std::uint64_t n = index_of.size();
  // The key store is a stable sort of the intakes by key: within one
  // key the events keep their time order, so the last of a run is the latest
  // judgement and every earlier one was replaced by its successor.
  // A decision has a handful of attributions: the first few seen are
  // remembered as recorded, so most events find their Party without building
  // and sorting it again.
  std::vector<std::pair<const Attribution*, std::map<OptionalParty, std::uint64_t>::iterator>> recent;
  // Events without an attribution have nothing to put in recent, so their map entry is remembered
  // separately.
  std::optional<std::map<OptionalParty, std::uint64_t>::iterator> unattributed;
  // Finds or creates the map entry of an event's Party. The rank stored here is a placeholder
  // until the ranking below.
  const auto party_of = [&](const PreferenceEvent& event) {
    if (event.judged_by) {
      // This compares the slice as recorded, before sorting. The same slice in another order
      // misses here, but event_party then gives the same key and emplace returns the entry that
      // exists.
      for (const auto& [raw, node] : recent) {
        if (raw->judge == event.judged_by->judge && raw->slice == event.judged_by->slice) {
          return node;
        }
      }
    } else if (unattributed) {
      return *unattributed;
    }
    const auto node = parties.emplace(event_party(event), 0).first;
    if (!event.judged_by) {
      unattributed = node;
    }
    // The limit keeps the linear search short; attributions beyond the first 16 remembered go
    // through the map instead. The stored pointers lead into events, which outlives this call.
    if (event.judged_by && recent.size() < 16) {
      recent.emplace_back(&*event.judged_by, node);
    }
    return node;
  };
  std::vector<Intake> intakes;
  intakes.reserve(events.size());
  for (std::size_t e = 0; e < events.size(); ++e) {
    const PreferenceEvent& event = events[e];
    // Undone events are dropped before they are checked, so they can neither raise an error nor
    // replace an earlier judgement.
    if (retirements.undone.contains(event.id)) {
      continue;
    }
    auto resolved = resolve_event(event, index_of);
    if (!resolved) {
      // A retired event that cannot be resolved is passed over. One that can be resolved stays in:
      // it may be the latest of its key, and then hides the earlier events until structure drops
      // its relation.
      if (retirements.retired.contains(event.id)) {
        continue;
      }
      return resolved.error();
    }
    const auto [li, ri] = resolved.value();
    const auto party = party_of(event);
    // Meaningful for a preference only; for ties and skips it is filled from the same test but not
    // used.
    const std::uint64_t winner = event.outcome.candidate == event.left ? li : ri;
    intakes.push_back({std::min(li, ri), std::max(li, ri), winner, &*party, e});
  }
  // The map iterates in Party order, so ranks compare as the Parties do. This has to come before
  // the sort, which reads the ranks through the party pointers.
  std::uint64_t rank = 0;
  for (auto& entry : parties) {
    entry.second = rank++;
  }
  sort_intakes(intakes, n, parties.size());

  // Walks the runs of equal keys. In a run of three events the third is kept and e - s - 1 gives 2
  // replaced ones.
  for (std::size_t s = 0; s < intakes.size();) {
    std::size_t e = s + 1;
    while (e < intakes.size() && intakes[e].low == intakes[s].low && intakes[e].high == intakes[s].high &&
           intakes[e].party == intakes[s].party) {
      ++e;
    }
    const Intake& kept = intakes[e - 1];
    keys.push_back({kept.low, kept.high, kept.winner, kept.party->second, kept.event, e - s - 1});
    s = e;
  }
  intakes = {};
  return std::monostate{};
}

// Position r holds the Party of rank r, matching the ranks given in intake. The pointers lead into
// the map, which must outlive the result.
std::vector<const OptionalParty*> ranked(const std::map<OptionalParty, std::uint64_t>& parties) {
  std::vector<const OptionalParty*> out;
  out.reserve(parties.size());
  for (const auto& entry : parties) {
    out.push_back(&entry.first);
  }
  return out;
}

}  // namespace

Result<PreferenceGraph> build_graph(const std::vector<CandidateId>& candidates,
                                    const std::vector<PreferenceEvent>& events,
                                    const RetirementSets& retirements) {
  auto sorted = sorted_candidates(candidates);
  if (!sorted) {
    return sorted.error();
  }
  std::map<OptionalParty, std::uint64_t> parties;
  std::vector<KeptKey> keys;
  if (auto taken = intake(sorted.value().index_of, events, retirements, parties, keys); !taken) {
    return taken.error();
  }
  // The keys carry positions in events, so the lookup passed here reads the caller's list directly
  // and copies no event beforehand.
  return structure(
      std::move(sorted.value().ids), std::move(sorted.value().index_of), keys,
      [&events](const KeptKey& key) -> const PreferenceEvent& { return events[key.event]; }, ranked(parties),
      retirements);
}

// Takes in the first events as build_graph does, but keeps the state between the intake and the
// graph, so that add can extend it one event at a time.
Result<GraphBuilder> GraphBuilder::start(std::vector<CandidateId> candidates,
                                         const std::vector<PreferenceEvent>& events,
                                         const RetirementSets& retirements) {
  auto sorted = sorted_candidates(std::move(candidates));
  if (!sorted) {
    return sorted.error();
  }
  std::map<OptionalParty, std::uint64_t> parties;
  GraphBuilder builder;
  if (auto taken = intake(sorted.value().index_of, events, retirements, parties, builder.keys_); !taken) {
    return taken.error();
  }
  builder.fixed_ = std::make_shared<const Fixed>(
      Fixed{std::move(sorted.value().ids), std::move(sorted.value().index_of), retirements});
  // The map's order makes parties_ sorted, with position equal to rank; add needs both for its
  // binary search and its renumbering.
  for (const auto& entry : parties) {
    builder.parties_.push_back(entry.first);
  }
  builder.latest_.reserve(builder.keys_.size());
  for (KeptKey& key : builder.keys_) {
    // The latest events are copied and the keys renumbered from positions in events to positions
    // in latest_, so the builder does not depend on the caller's list afterwards.
    builder.latest_.push_back(std::make_shared<const PreferenceEvent>(events[key.event]));
    key.event = builder.latest_.size() - 1;
  }
  // Counts the events handed in, including undone, replaced and passed-over ones; add counts in
  // the same way.
  builder.event_count_ = events.size();
  return builder;
}

// Takes in one event as later than all before it. Errors are returned before any member is
// changed, so a rejected event leaves the builder as it was and is not counted.
Result<std::monostate> GraphBuilder::add(const PreferenceEvent& event) {
  // As the intake takes an event, the latest of its key.
  const RetirementSets& retirements = fixed_->retirements;
  if (retirements.undone.contains(event.id)) {
    ++event_count_;
    return std::monostate{};
  }
  auto resolved = resolve_event(event, fixed_->index_of);
  if (!resolved) {
    if (!retirements.retired.contains(event.id)) {
      return resolved.error();
    }
    ++event_count_;
    return std::monostate{};
  }
  const auto [li, ri] = resolved.value();
  OptionalParty party = event_party(event);
  const auto place = std::lower_bound(parties_.begin(), parties_.end(), party);
  const auto rank = static_cast<std::uint64_t>(place - parties_.begin());
  if (place == parties_.end() || *place != party) {
    // A new Party takes its place in Party order; those after it move up.
    parties_.insert(place, std::move(party));
    // With Parties A and C known, a new B gets rank 1 and the keys of C move from 1 to 2. The
    // shift keeps the order of the ranks, so keys_ stays sorted. It must be done before the search
    // below, which compares kept's new rank with the stored ones.
    for (KeptKey& key : keys_) {
      if (key.party >= rank) {
        ++key.party;
      }
    }
  }
  // The last two zeros, event and replaced, are filled in below once it is known whether the key
  // exists.
  KeptKey kept{std::min(li, ri), std::max(li, ri), event.outcome.candidate == event.left ? li : ri, rank, 0, 0};
  // Must compare the same parts in the same order as sort_intakes, or the binary search would run
  // on keys sorted differently.
  const auto order = [](const KeptKey& x, const KeptKey& y) {
    return std::tie(x.low, x.high, x.party) < std::tie(y.low, y.high, y.party);
  };
  auto latest = std::make_shared<const PreferenceEvent>(event);
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), kept, order);
  // lower_bound gives the first key not below kept; if kept is not below it either, the two are
  // the same key.
  if (at != keys_.end() && !order(kept, *at)) {
    kept.replaced = at->replaced + 1;
    kept.event = at->event;
    // The slot gets a new pointer and the old event is not written to, so another holder of that
    // event still sees it unchanged.
    latest_[kept.event] = std::move(latest);
    *at = kept;
  } else {
    // New events go to the end of latest_ while the key goes to its sorted place. The two lists
    // therefore differ in order, and key.event is the link between them.
    kept.event = latest_.size();
    latest_.push_back(std::move(latest));
    keys_.insert(at, kept);
  }
  ++event_count_;
  return std::monostate{};
}

// The pointers lead into parties_ and hold only until add changes that list.
std::vector<const OptionalParty*> GraphBuilder::ranked() const {
  std::vector<const OptionalParty*> out;
  out.reserve(parties_.size());
  for (const OptionalParty& party : parties_) {
    out.push_back(&party);
  }
  return out;
}

// Passes copies of the ids and the index to structure, which takes them over, so the builder can
// go on taking events afterwards.
PreferenceGraph GraphBuilder::graph() const {
  return structure(
      fixed_->ids, fixed_->index_of, keys_,
      [this](const KeptKey& key) -> const PreferenceEvent& { return *latest_[key.event]; }, ranked(),
      fixed_->retirements);
}

// relation_at's answer from the kept keys alone: tie classes by union-find,
// and the order by a search of the class graph from each side, rather than
// the closure of every group.
Result<Relation> GraphBuilder::relation(std::string_view a, std::string_view b) const {
  const IndexMap& index_of = fixed_->index_of;
  const auto ia = index_of.find(a);
  if (ia == index_of.end()) {
    return KernelError{KernelError::Kind::UnknownCandidate, std::string(a)};
  }
  const auto ib = index_of.find(b);
  if (ib == index_of.end()) {
    return KernelError{KernelError::Kind::UnknownCandidate, std::string(b)};
  }
  const std::uint64_t x = ia->second;
  const std::uint64_t y = ib->second;
  // A candidate is equivalent to itself without looking at any judgement.
  if (x == y) {
    return Relation{RelationWord::Equivalent, RelationKind::Direct};
  }
  // Keys store their pair as low and high, so the question is put in the same form before
  // comparing.
  const std::uint64_t lo = std::min(x, y);
  const std::uint64_t hi = std::max(x, y);
  const std::uint64_t n = fixed_->ids.size();
  JoinedClasses joined(n);
  const auto find = [&joined](std::uint64_t v) { return joined.find(v); };
  const std::set<std::string>& retired = fixed_->retirements.retired;
  // strict and tied note whether this very pair has a preference or a tie in force, from any
  // Party. They separate direct from inferred answers.
  bool strict = false;
  bool tied = false;
  std::vector<IndexPair> preferences;  // (winner, loser)
  preferences.reserve(keys_.size());
  for (const KeptKey& key : keys_) {
    const PreferenceEvent& event = *latest_[key.event];
    // A retired latest event contributes nothing, and the events it replaced do not come back. The
    // test for empty saves a string lookup per key.
    if (!retired.empty() && retired.contains(event.id)) {
      continue;
    }
    const bool pair = key.low == lo && key.high == hi;
    if (event.outcome.kind == Outcome::Kind::Preferred) {
      preferences.emplace_back(key.winner, key.winner == key.low ? key.high : key.low);
      strict = strict || pair;
    } else if (event.outcome.kind == Outcome::Kind::Tie) {
      joined.join(key.low, key.high);
      tied = tied || pair;
    }
  }
  // The class graph, as successor lists of class roots.
  std::vector<std::uint64_t> start(n + 1, 0);
  // Roots are looked up only after all ties are joined; a root taken during the loop above could
  // have been replaced by a smaller one later.
  for (auto& [winner, loser] : preferences) {
    winner = find(winner);
    loser = find(loser);
    ++start[winner + 1];
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    start[i + 1] += start[i];
  }
  std::vector<std::uint64_t> successors(preferences.size());
  // Filling moves these positions forward, so they are a copy: reaches still needs start[v] and
  // start[v + 1] as the bounds of v's successors.
  std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
  for (const auto& [winner, loser] : preferences) {
    successors[fill[winner]++] = loser;
  }
  std::vector<bool> seen(n);
  std::vector<std::uint64_t> stack;
  // Depth-first search over the class graph. It tests the target on arrival by an arc, not at the
  // start, so callers handle equal classes first. Marking nodes as seen makes it end on cycles and
  // on arcs from a class to itself.
  const auto reaches = [&](std::uint64_t from, std::uint64_t to) {
    seen.assign(n, false);
    stack.assign(1, from);
    seen[from] = true;
    while (!stack.empty()) {
      const std::uint64_t v = stack.back();
      stack.pop_back();
      for (std::uint64_t s = start[v]; s < start[v + 1]; ++s) {
        const std::uint64_t w = successors[s];
        if (w == to) {
          return true;
        }
        if (!seen[w]) {
          seen[w] = true;
          stack.push_back(w);
        }
      }
    }
    return false;
  };
  const std::uint64_t cx = find(x);
  const std::uint64_t cy = find(y);
  const bool down = cx == cy || reaches(cx, cy);
  const bool up = cx == cy || reaches(cy, cx);
  // With A over B, B over C and C over A, A and B reach each other in different classes and are
  // conflicted. Inside one tie class, only a preference between these two candidates themselves
  // gives a conflict.
  if (down && up) {
    // One group: of one class or of a cycle.
    if (cx != cy || strict) {
      return Relation{RelationWord::Conflicted, std::nullopt};
    }
    // With A tied to B and B tied to C, the pair A and C is equivalent by inference, while A and B
    // is direct.
    return Relation{RelationWord::Equivalent, tied ? RelationKind::Direct : RelationKind::Inferred};
  }
  // Only one direction can hold from here on, so a direct preference agrees with the direction
  // found.
  const RelationKind kind = strict ? RelationKind::Direct : RelationKind::Inferred;
  if (down) {
    return Relation{RelationWord::Greater, kind};
  }
  if (up) {
    return Relation{RelationWord::Less, kind};
  }
  return Relation{RelationWord::Unknown, std::nullopt};
}

namespace {

// The certain order of groups joined by their direct successors (every arc
// from a higher group number to a lower one) and the facts derived from it.
void order_groups(PreferenceGraph& graph, std::vector<std::vector<std::uint64_t>> group_successors,
                  std::uint64_t n) {
  const std::uint64_t groups = group_successors.size();
  // When row r is closed every row below r is closed already: merging the
  // closed row of each direct successor closes r. Successors are taken from
  // the highest down, and one already reached through an earlier merge adds
  // nothing new and is not merged again; the result is the full closure.
  graph.above = BitMatrix(groups);
  // Ascending order is what makes one pass enough: successors have lower numbers, so their rows
  // are finished when r is reached.
  for (std::uint64_t r = 0; r < groups; ++r) {
    auto& list = group_successors[r];
    // If 2 is above 1 and 0, and 1 is above 0, merging row 1 already sets 0 and its merge is
    // skipped. Taken in ascending order, both rows would be merged.
    std::sort(list.begin(), list.end(), std::greater<>());
    for (const std::uint64_t c : list) {
      if (!graph.above.test(r, c)) {
        // The successor needs its own bit, since row c holds the groups below c but not c itself.
        graph.above.set(r, c);
        graph.above.union_rows(r, c);
      }
    }
  }
  group_successors = {};

  // Derived order facts. Column g of `above` (the groups certainly above g)
  // is row g of its transpose, so every list is read in ascending order.
  const BitMatrix below_of = graph.above.transposed();  // (g, t): t certainly above g
  graph.at_or_below = graph.above;
  graph.incomparable = BitMatrix(groups);
  graph.at_or_above.assign(groups, {});
  graph.above_count.assign(groups, 0);
  graph.below_count.assign(groups, 0);
  const std::uint64_t wpr = graph.incomparable.words_per_row();
  const std::uint64_t tail = groups % 64;
  // Covers the used bits of a row's last word: 70 groups leave a tail of 6 and a mask of 63. A
  // tail of 0 means a full word and needs its own case, as the formula would then give an empty
  // mask.
  const std::uint64_t last_mask = tail == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << tail) - 1;
  // With one candidate per group (no tie and no conflict), a count of
  // candidates is a count of bits.
  const bool unit_groups = groups == n;
  for (std::uint64_t g = 0; g < groups; ++g) {
    graph.at_or_below.set(g, g);
    auto& up = graph.at_or_above[g];
    up.reserve(below_of.row_count(g) + 1);
    // The list starts with g, and the groups above it have higher numbers, so the whole list is
    // ascending. The counts below rely on g being at position 0.
    up.push_back(g);
    const auto row_above = below_of.row(g);
    for (std::uint64_t w = 0; w < row_above.size(); ++w) {
      std::uint64_t decoded[64];
      std::size_t count = 0;
      // Each round takes the lowest set bit and clears it. In word 1, the bits 1 and 3 decode to
      // the groups 65 and 67.
      for (std::uint64_t bits = row_above[w]; bits != 0; bits &= bits - 1) {
        decoded[count++] = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
      }
      up.insert(up.end(), decoded, decoded + count);
    }
    if (unit_groups) {
      graph.below_count[g] = graph.above.row_count(g);
      graph.above_count[g] = up.size() - 1;
    } else {
      graph.above.for_each_in_row(g, [&](std::uint64_t t) { graph.below_count[g] += graph.group_sizes[t]; });
      for (std::size_t p = 1; p < up.size(); ++p) graph.above_count[g] += graph.group_sizes[up[p]];
    }
    auto row = graph.incomparable.row(g);
    const auto down_row = graph.above.row(g);
    const auto up_row = below_of.row(g);
    for (std::uint64_t w = 0; w < wpr; ++w) {
      // Two groups are incomparable when neither is above the other. The complement also sets the
      // unused bits past the last group and the bit of g itself, which the next two steps clear.
      row[w] = ~(down_row[w] | up_row[w]);
    }
    row[wpr - 1] &= last_mask;
    row[g / 64] &= ~(std::uint64_t{1} << (g % 64));
  }

}

// Works from candidates to tie classes to groups: tie_class maps a candidate to its class, and
// component maps a class to its group. Later stages index through both maps, so the stages cannot
// be reordered.
template <class EventOf>
PreferenceGraph structure(std::vector<CandidateId> sorted, IndexMap index_of, const std::vector<KeptKey>& keys,
                          EventOf event_of, const std::vector<const OptionalParty*>& party_by_rank,
                          const RetirementSets& retirements) {
  PreferenceGraph graph;
  graph.candidates = std::move(sorted);
  graph.index_of = std::move(index_of);
  const std::uint64_t n = graph.candidates.size();

  // Sorting out the kept judgements, in key order.
  graph.direct_comparisons.assign(n, 0);
  std::vector<IndexPair> preferences;  // (winner, loser)
  std::vector<IndexPair> ties;
  // Parallel to graph.judgements: the Party and the two indices of each.
  struct KeptInfo {
    std::uint64_t party;
    std::uint64_t first;
    std::uint64_t second;
  };
  // Grows together with graph.judgements, one entry for one judgement, so that the conflict step
  // can pair them by position.
  std::vector<KeptInfo> kept_info;
  graph.judgements.reserve(keys.size());
  kept_info.reserve(keys.size());
  preferences.reserve(keys.size());
  for (const KeptKey& kept : keys) {
    // Counted before the test for retirement: replaced events count as superseded even if the
    // event that replaced them is retired.
    if (kept.replaced > 0) {
      graph.superseded_events += kept.replaced;
      graph.superseded_keys.insert(graph.superseded_keys.end(),
                                   JudgementKey{kept.low, kept.high, *party_by_rank[kept.party]});
    }
    const PreferenceEvent& event = event_of(kept);
    // The key is left without a relation; earlier judgements of it are not restored. A retired
    // skip is not counted, as it stated no relation.
    if (retirements.retired.contains(event.id)) {
      if (event.outcome.kind != Outcome::Kind::Skip) {
        ++graph.retired_relations;
      }
      continue;
    }
    switch (event.outcome.kind) {
      case Outcome::Kind::Skip:
        graph.skipped_pairs.insert(kept.low, kept.high);
        break;
      case Outcome::Kind::Preferred: {
        const std::uint64_t loser = kept.winner == kept.low ? kept.high : kept.low;
        preferences.emplace_back(kept.winner, loser);
        graph.strict_pairs.insert(kept.low, kept.high);
        // Two Parties judging the same pair add two comparisons to both candidates, though
        // strict_pairs holds the pair once.
        ++graph.direct_comparisons[kept.low];
        ++graph.direct_comparisons[kept.high];
        graph.judgements.push_back(JudgementEdge{Preference{graph.candidates[kept.winner], graph.candidates[loser]},
                                                 event.id, event.context_snapshot_id, event.source});
        kept_info.push_back({kept.party, kept.winner, loser});
        break;
      }
      case Outcome::Kind::Tie:
        ties.emplace_back(kept.low, kept.high);
        graph.tied_pairs.insert(kept.low, kept.high);
        ++graph.direct_comparisons[kept.low];
        ++graph.direct_comparisons[kept.high];
        graph.judgements.push_back(JudgementEdge{Tie{graph.candidates[kept.low], graph.candidates[kept.high]},
                                                 event.id, event.context_snapshot_id, event.source});
        kept_info.push_back({kept.party, kept.low, kept.high});
        break;
    }
  }

  // Tie classes and the class graph.
  graph.tie_class = tie_classes(n, ties);
  // Class numbers are dense, so the highest plus one is their count. Without candidates there is
  // no maximum to read, hence the separate case.
  const std::uint64_t k = n == 0 ? 0 : *std::max_element(graph.tie_class.begin(), graph.tie_class.end()) + 1;
  std::vector<std::vector<std::uint64_t>> successors(k);
  std::set<std::uint64_t> contradiction_classes;
  for (const auto& [winner, loser] : preferences) {
    const std::uint64_t cw = graph.tie_class[winner];
    const std::uint64_t cl = graph.tie_class[loser];
    // A preference between candidates that ties make equal contradicts those ties. It is noted for
    // the class and adds no arc, so the class graph has no arc from a class to itself.
    if (cw == cl) {
      contradiction_classes.insert(cw);
    } else {
      successors[cw].push_back(cl);
    }
  }
  for (auto& list : successors) {
    std::sort(list.begin(), list.end());
    // Several pairs or Parties can give the same arc between two classes; one copy is enough for
    // the order.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  // Groups.
  const std::vector<std::uint64_t> component = tarjan_components(k, successors);
  const std::uint64_t groups = k == 0 ? 0 : *std::max_element(component.begin(), component.end()) + 1;
  graph.group_of.resize(n);
  graph.group_members.assign(groups, {});
  for (std::uint64_t i = 0; i < n; ++i) {
    graph.group_of[i] = component[graph.tie_class[i]];
    // Candidates are visited in ascending order, so the member lists come out sorted.
    graph.group_members[graph.group_of[i]].push_back(i);
  }
  graph.group_sizes.resize(groups);
  for (std::uint64_t g = 0; g < groups; ++g) {
    graph.group_sizes[g] = graph.group_members[g].size();
  }
  std::vector<std::uint64_t> classes_per_group(groups, 0);
  for (std::uint64_t c = 0; c < k; ++c) {
    ++classes_per_group[component[c]];
  }
  graph.group_conflicted.assign(groups, false);
  for (std::uint64_t g = 0; g < groups; ++g) {
    // Several classes share a group only when preferences lead from each to the others and back,
    // that is, in a cycle. A contradiction inside a single class is added by the next loop.
    graph.group_conflicted[g] = classes_per_group[g] > 1;
  }
  for (const std::uint64_t c : contradiction_classes) {
    graph.group_conflicted[component[c]] = true;
  }

  // Certain order.
  std::vector<std::vector<std::uint64_t>> group_successors(groups);
  for (std::uint64_t c = 0; c < k; ++c) {
    for (const std::uint64_t d : successors[c]) {
      // Arcs inside a group belong to a cycle and say nothing certain about order. Those left run
      // from a higher group number to a lower one, as order_groups requires.
      if (component[c] != component[d]) {
        group_successors[component[c]].push_back(component[d]);
      }
    }
  }
  // Also true when there are no groups at all, so an empty decision takes the short branch.
  const bool unordered = std::all_of(group_successors.begin(), group_successors.end(),
                                     [](const auto& list) { return list.empty(); });
  if (unordered) {
    // No group above another: the order facts follow from the count alone,
    // and matrices of that form hold no words (10,000 groups would take
    // 12.5 MB per matrix).
    graph.above = BitMatrix::zero(groups);
    graph.at_or_below = BitMatrix::identity(groups);
    graph.incomparable = BitMatrix::off_diagonal(groups);
    graph.at_or_above.resize(groups);
    // Lists the group itself, as order_groups does, so readers of at_or_above find the same form
    // in both branches.
    for (std::uint64_t g = 0; g < groups; ++g) graph.at_or_above[g] = {g};
    graph.above_count.assign(groups, 0);
    graph.below_count.assign(groups, 0);
  } else {
    order_groups(graph, std::move(group_successors), n);
  }

  // Conflicts, from the kept judgements (in key order) with their Parties.
  {
    std::vector<detail::IndexedEdge> working;
    working.reserve(graph.judgements.size());
    for (std::size_t i = 0; i < graph.judgements.size(); ++i) {
      const KeptInfo& info = kept_info[i];
      // Holds pointers into graph.judgements, which has its final size by now; adding to it later
      // would leave them dangling.
      working.push_back({&graph.judgements[i], party_by_rank[info.party], info.party, info.first, info.second});
    }
    std::vector<const CandidateId*> ids;
    ids.reserve(n);
    for (const CandidateId& id : graph.candidates) {
      ids.push_back(&id);
    }
    AssembledConflicts assembled =
        detail::assemble_indexed(working, n, graph.tie_class, graph.group_of, graph.group_members, classes_per_group,
                                 contradiction_classes, ids);
    graph.conflicts = std::move(assembled.conflicts);
    graph.party_conflicts = std::move(assembled.party_conflicts);
  }

  count_pair_relations(graph);
  return graph;
}

}  // namespace

}  // namespace kestrabel::kernel
