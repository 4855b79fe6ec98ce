#pragma once
// The comparison kernel's inputs, its error, the preference graph built from
// one decision's judgements, its conflicts, the relation of two candidates,
// witness chains and standings.
//
// Everything here is pure computation over values handed in: no I/O, no
// state between calls, no locks. A finished PreferenceGraph never changes, so
// any number of threads may query one graph at once.
//
// Texts (ids, judges, slice names) compare byte-wise over their bytes, a
// proper prefix first: std::string's operator< is exactly that order. Every
// list returned has a fixed order that never depends on hash order.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kestrabel/kernel/bitset.hpp"

namespace kestrabel::kernel {

// ---------------------------------------------------------------------------
// Identifiers

// A candidate's id text ("cand-" and a UUID in practice). Equal when the bytes
// are equal; ordered byte-wise.
using CandidateId = std::string;
// A preference event's id text; same equality and order.
using EventId = std::string;

// Debug forms: CandidateId("...") and EventId("...") with the text quoted and
// escaped (\" \\ \n \r \t \0, other control bytes as \u{..}).
std::string debug_candidate_id(std::string_view id);
std::string debug_event_id(std::string_view id);

// ---------------------------------------------------------------------------
// Inputs

// The answer recorded for a pair. `candidate` is meaningful for Preferred only
// and empty otherwise.
struct Outcome {
  enum class Kind : std::uint8_t { Preferred = 0, Tie = 1, Skip = 2 };
  Kind kind = Kind::Skip;
  CandidateId candidate;

  static Outcome preferred(CandidateId id) { return {Kind::Preferred, std::move(id)}; }
  static Outcome tie() { return {Kind::Tie, {}}; }
  static Outcome skip() { return {Kind::Skip, {}}; }
  bool operator==(const Outcome&) const = default;
};

// How an answer was given; the numeric values are the stored byte.
enum class JudgementSource : std::uint8_t {
  User = 0,
  JudgedInPlace = 1,
  AiSuggested = 2,
  AiAccepted = 3,
  Imported = 4,
  Inferred = 5,
};
// "USER", "JUDGED_IN_PLACE", "AI_SUGGESTED", "AI_ACCEPTED", "IMPORTED", "INFERRED".
std::string_view name(JudgementSource source);

// Who gave an answer. The kernel reads `judge` and `slice` only.
struct Attribution {
  std::string judge;
  std::uint32_t criterion_version = 0;
  std::vector<std::string> slice;  // as recorded: order and repeats kept
  bool operator==(const Attribution&) const = default;
};

// One recorded judgement. A list of events is in time order.
struct PreferenceEvent {
  EventId id;
  CandidateId left;
  CandidateId right;
  Outcome outcome;
  JudgementSource source = JudgementSource::User;
  std::optional<std::string> context_snapshot_id;
  bool blind = false;
  std::optional<Attribution> judged_by;
  bool operator==(const PreferenceEvent&) const = default;
};

// The identity under which one latest judgement per pair is kept. An
// unattributed event has no Party: std::nullopt, which is not equal to a Party
// with an empty judge and an empty slice. Invariant: `slice` is sorted
// byte-wise without repeats. The defaulted ordering is the kernel's Party
// order (judge byte-wise, then slice name by name, a proper prefix first), and
// std::optional puts the absent Party before every present one.
struct Party {
  std::string judge;
  std::vector<std::string> slice;
  auto operator<=>(const Party&) const = default;
  bool operator==(const Party&) const = default;
};
using OptionalParty = std::optional<Party>;

// The withdrawals of one decision. Both empty: nothing is retired.
struct RetirementSets {
  std::set<std::string> retired;  // every retired event, for any reason
  std::set<std::string> undone;   // the retired events whose reason is an undo
};

// ---------------------------------------------------------------------------
// Errors and results

// The kernel's only error: a variant and the identifier it names.
struct KernelError {
  enum class Kind : std::uint8_t {
    UnknownCandidate = 0,             // carries a CandidateId
    DuplicateCandidate = 1,           // carries a CandidateId
    SelfComparison = 2,               // carries an EventId
    PreferredNotInPair = 3,           // carries an EventId
    InferredSourceOnDirectEvent = 4,  // carries an EventId
  };
  Kind kind = Kind::UnknownCandidate;
  std::string id;

  // The display sentence, e.g. "candidate x is not part of this decision".
  std::string message() const;
  // The debug form, e.g. UnknownCandidate(CandidateId("x")).
  std::string debug() const;
  bool operator==(const KernelError&) const = default;
};

// A value or a KernelError. Kernel failures are values; nothing here throws
// across the library boundary. value() and error() must only be called on the
// matching state.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(KernelError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const KernelError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, KernelError> state_;
};

// ---------------------------------------------------------------------------
// Event checks

// Hash map from id to candidate index that also accepts string_view keys.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using IndexMap = std::unordered_map<CandidateId, std::uint64_t, TextHash, std::equal_to<>>;

// Validates one event against the decision's candidates. Checks, first failure
// wins: INFERRED source, left == right, left unknown, right unknown, preferred
// candidate outside the pair. Gives (index of left, index of right), unsorted.
Result<std::pair<std::uint64_t, std::uint64_t>> resolve_event(const PreferenceEvent& event,
                                                               const IndexMap& index_of);

// The event's Party: absent without attribution, else the judge and the slice
// sorted byte-wise with repeats removed.
OptionalParty event_party(const PreferenceEvent& event);

// ---------------------------------------------------------------------------
// The preference graph

using IndexPair = std::pair<std::uint64_t, std::uint64_t>;

// An ordered set of index pairs (low, high), kept as a sorted vector without
// repeats. Iteration is ascending.
class PairSet {
 public:
  PairSet() = default;
  // Adds a pair; pairs added in ascending order cost O(1), others O(n).
  void insert(std::uint64_t low, std::uint64_t high);
  bool contains(std::uint64_t low, std::uint64_t high) const;
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }
  auto begin() const { return pairs_.begin(); }
  auto end() const { return pairs_.end(); }
  const std::vector<IndexPair>& pairs() const { return pairs_; }
  bool operator==(const PairSet&) const = default;

 private:
  std::vector<IndexPair> pairs_;
};

// The key of one kept judgement. Ordered by low, high, then Party (absent
// first).
struct JudgementKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  OptionalParty party;
  auto operator<=>(const JudgementKey&) const = default;
  bool operator==(const JudgementKey&) const = default;
};

// The two assertions a kept judgement can make.
struct Preference {
  CandidateId higher;  // the preferred candidate
  CandidateId lower;
  bool operator==(const Preference&) const = default;
};
struct Tie {
  CandidateId a;  // the candidate of the smaller index
  CandidateId b;
  bool operator==(const Tie&) const = default;
};
using Assertion = std::variant<Preference, Tie>;

// One kept Preferred or Tie judgement.
struct JudgementEdge {
  Assertion assertion;
  EventId event_id;
  std::optional<std::string> context;  // the event's context_snapshot_id
  JudgementSource source = JudgementSource::User;

  bool is_tie() const { return std::holds_alternative<Tie>(assertion); }
  // higher (or a), then lower (or b).
  const CandidateId& first() const;
  const CandidateId& second() const;
  bool operator==(const JudgementEdge&) const = default;
};

// A kept judgement together with its Party: one entry of the working list
// that assemble_conflicts takes (key order).
struct PartyEdge {
  JudgementEdge edge;
  OptionalParty party;
};

enum class ConflictKind : std::uint8_t { Cycle = 0, TieContradiction = 1 };
// "CYCLE", "TIE_CONTRADICTION".
std::string_view name(ConflictKind kind);

// A contradiction that the judgements hold, kept visible.
struct Conflict {
  ConflictKind kind = ConflictKind::Cycle;
  std::vector<CandidateId> members;   // ascending byte-wise, at least two
  std::vector<JudgementEdge> edges;   // in key order, at least two
  bool within_one_party = false;      // all of them come from one Party
  bool operator==(const Conflict&) const = default;
};

// Per conflict: for each Party (in Party order) that contradicts itself among
// the conflict's members, the judgements of its own contradiction.
using PartyConflicts = std::map<OptionalParty, std::vector<JudgementEdge>>;

// The immutable picture of one decision. n = candidates.size(), G = number of
// groups. A candidate is its index in `candidates` (byte-wise sorted ids).
//
// Invariants: every candidate lies in exactly one tie class and one group; a
// tie class lies in one group; tie classes are numbered by their smallest
// member; for every set bit (g, h) of `above`, g > h; group_sizes sum to n.
struct PreferenceGraph {
  std::vector<CandidateId> candidates;
  IndexMap index_of;

  std::uint64_t superseded_events = 0;
  std::set<JudgementKey> superseded_keys;
  std::uint64_t retired_relations = 0;
  PairSet skipped_pairs;
  PairSet strict_pairs;
  PairSet tied_pairs;
  std::vector<std::uint64_t> direct_comparisons;  // per candidate
  std::vector<JudgementEdge> judgements;          // in key order

  std::vector<std::uint64_t> tie_class;                  // per candidate
  std::vector<std::uint64_t> group_of;                   // per candidate
  std::vector<std::vector<std::uint64_t>> group_members; // per group, ascending
  std::vector<std::uint64_t> group_sizes;                // per group
  std::vector<bool> group_conflicted;                    // per group

  BitMatrix above;        // (g, h): g certainly above h; irreflexive, closed
  BitMatrix incomparable; // (g, h): g != h and neither way in `above`
  BitMatrix at_or_below;  // (g, h): g == h or (g, h) in `above`
  std::vector<std::vector<std::uint64_t>> at_or_above;  // g, then every t above g ascending
  std::vector<std::uint64_t> above_count;  // candidates in groups certainly above
  std::vector<std::uint64_t> below_count;  // candidates in groups certainly below

  std::vector<Conflict> conflicts;
  std::vector<PartyConflicts> party_conflicts;  // parallel to conflicts

  std::uint64_t inferred_relations = 0;  // pairs GREATER/LESS/EQUIVALENT, INFERRED
  std::uint64_t unresolved_pairs = 0;    // pairs UNKNOWN
  std::uint64_t conflicted_pairs = 0;    // pairs CONFLICTED

  std::uint64_t group_count() const { return group_members.size(); }
  bool operator==(const PreferenceGraph&) const = default;
};

// Builds the graph of candidate ids (any order), events (time order) and the
// retirement sets. Fails with DuplicateCandidate for the byte-wise smallest
// repeated id, or with the first event that fails resolve_event and is neither
// undone nor retired.
Result<PreferenceGraph> build_graph(const std::vector<CandidateId>& candidates,
                                    const std::vector<PreferenceEvent>& events,
                                    const RetirementSets& retirements);

namespace detail {
// One key of the key store: its latest event and how many it replaced.
struct KeptKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint64_t winner = 0;  // index of the preferred candidate (Preferred only)
  std::uint64_t party = 0;   // rank in Party order
  std::size_t event = 0;     // index of the latest event
  std::size_t replaced = 0;  // earlier events of the key
};
}  // namespace detail

// Union-find classes over 0..n-1 joined by the pairs; classes are numbered in
// the order of their smallest member.
std::vector<std::uint64_t> tie_classes(std::uint64_t n, const std::vector<IndexPair>& pairs);

// Strongly connected components of m nodes with ascending successor lists,
// numbered in order of completion: every arc leads from a higher component
// number to a lower or equal one.
std::vector<std::uint64_t> tarjan_components(std::uint64_t m,
                                             const std::vector<std::vector<std::uint64_t>>& successors);

// ---------------------------------------------------------------------------
// Conflicts

struct AssembledConflicts {
  std::vector<Conflict> conflicts;
  std::vector<PartyConflicts> party_conflicts;  // same length and order
};

// The conflicts of a graph under construction: working list in key order, the
// class and group numbering, the number of tie classes per group and the
// contradiction classes (tie classes holding a preference between two of
// their own members).
AssembledConflicts assemble_conflicts(const std::vector<PartyEdge>& working, const IndexMap& index_of,
                                      const std::vector<std::uint64_t>& tie_class,
                                      const std::vector<std::uint64_t>& group_of,
                                      const std::vector<std::vector<std::uint64_t>>& group_members,
                                      const std::vector<std::uint64_t>& classes_per_group,
                                      const std::set<std::uint64_t>& contradiction_classes);

// For each distinct Party among keys: its edges among edges/parties (read up
// to the shorter length), kept when party_conflict_edges finds it
// contradicting itself.
PartyConflicts collect_conflicts(const std::vector<OptionalParty>& keys,
                                 const std::vector<JudgementEdge>& edges,
                                 const std::vector<OptionalParty>& parties, const IndexMap& index_of);

// The judgements of one Party that take part in its own contradiction, in list
// order; nullopt when it does not contradict itself.
std::optional<std::vector<JudgementEdge>> party_conflict_edges(const OptionalParty& party,
                                                               const std::vector<JudgementEdge>& edges,
                                                               const IndexMap& index_of);

// ---------------------------------------------------------------------------
// Relations, witnesses, standings

enum class RelationWord : std::uint8_t { Greater = 0, Less = 1, Equivalent = 2, Unknown = 3, Conflicted = 4 };
enum class RelationKind : std::uint8_t { Direct = 0, Inferred = 1 };
// "GREATER", "LESS", "EQUIVALENT", "UNKNOWN", "CONFLICTED"; "DIRECT", "INFERRED".
std::string_view name(RelationWord word);
std::string_view name(RelationKind kind);

// The relation of a first candidate to a second. `kind` is present exactly for
// Greater, Less and Equivalent.
struct Relation {
  RelationWord word = RelationWord::Unknown;
  std::optional<RelationKind> kind;
  bool operator==(const Relation&) const = default;
};

// One recorded judgement in a witness chain, in the direction the chain
// crosses it.
struct WitnessStep {
  CandidateId from;
  CandidateId to;
  EventId event;
  std::optional<std::string> context;
  bool equivalent = false;  // a Tie; otherwise `from` was preferred to `to`
  bool operator==(const WitnessStep&) const = default;
};

// One candidate's standing.
struct Standing {
  CandidateId candidate;
  std::uint64_t direct_comparisons = 0;
  std::uint64_t unresolved = 0;  // other candidates in relation UNKNOWN
  bool in_conflict = false;      // member of some conflict
  bool operator==(const Standing&) const = default;
};

// Relation of index a to index b; both below n. No allocation.
Relation relation_at(const PreferenceGraph& graph, std::uint64_t a, std::uint64_t b);
// Relation of id a to id b; UnknownCandidate for the first id not in the graph.
Result<Relation> relation(const PreferenceGraph& graph, std::string_view a, std::string_view b);
// The chain behind the relation of a to b, from the higher candidate to the
// lower (a to b for an equivalent pair); nullopt for UNKNOWN, CONFLICTED and a
// candidate with itself. UnknownCandidate as for relation.
Result<std::optional<std::vector<WitnessStep>>> witness(const PreferenceGraph& graph, std::string_view a,
                                                        std::string_view b);
// Shortest chain of direct judgements from start to goal (preferences followed
// downwards, ties both ways), ties in the search broken by target index and
// then event id; nullopt when goal is not reached.
std::optional<std::vector<WitnessStep>> witness_path(const PreferenceGraph& graph, std::uint64_t start,
                                                     std::uint64_t goal);
// One standing per candidate, in index (id) order. `unresolved` equals the
// count of relation_at == UNKNOWN over the other candidates; it is taken from
// the group counts rather than pair by pair.
std::vector<Standing> candidate_standings(const PreferenceGraph& graph);
// Fills inferred_relations, unresolved_pairs and conflicted_pairs, the totals
// of relation_at over all pairs i < j (counted per group and tie class, not
// pair by pair); build_graph calls it as its last step.
void count_pair_relations(PreferenceGraph& graph);

// ---------------------------------------------------------------------------
// Helpers of the next question

// Copies, in order, the events whose left and right are both in ids.
std::vector<PreferenceEvent> active_event_filter(const std::vector<PreferenceEvent>& events,
                                                 const std::set<std::string>& ids);
// Number of distinct context texts on the witness chain of candidates i and j;
// 0 without a chain.
std::uint64_t witness_contexts(const PreferenceGraph& graph, std::uint64_t i, std::uint64_t j);

// ---------------------------------------------------------------------------
// Keeping a graph up to date

// One decision's graph kept up to date as its answers come: the candidates
// and every key's latest judgement are held between calls, so that an answer
// costs one insertion and the graph's structure (classes, groups, order,
// conflicts, counts) rather than another intake of every event. graph()
// equals build_graph over the same candidates and retirements and every
// event given so far, in the order given; relation() equals relation() of
// that graph, without building it.
//
// A copy is cheap (the candidates and the events are shared, the keys are
// plain numbers), so a graph can be built from a copy while the original
// takes more answers.
class GraphBuilder {
 public:
  // Fails as build_graph fails on the same inputs.
  static Result<GraphBuilder> start(std::vector<CandidateId> candidates,
                                    const std::vector<PreferenceEvent>& events, const RetirementSets& retirements);

  // Takes the event as the latest. Fails, changing nothing, where
  // build_graph would fail on it.
  Result<std::monostate> add(const PreferenceEvent& event);
  PreferenceGraph graph() const;
  Result<Relation> relation(std::string_view a, std::string_view b) const;
  // How many events were given.
  std::size_t event_count() const { return event_count_; }

 private:
  struct Fixed {
    std::vector<CandidateId> ids;  // byte-wise sorted
    IndexMap index_of;
    RetirementSets retirements;
  };
  GraphBuilder() = default;
  std::vector<const OptionalParty*> ranked() const;

  std::shared_ptr<const Fixed> fixed_;
  std::vector<OptionalParty> parties_;  // of every event taken in, in Party order
  std::vector<detail::KeptKey> keys_;   // in key order; `event` indexes latest_
  std::vector<std::shared_ptr<const PreferenceEvent>> latest_;
  std::size_t event_count_ = 0;
};

}  // namespace kestrabel::kernel
