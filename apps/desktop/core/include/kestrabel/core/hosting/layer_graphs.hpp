#pragma once

// The judgements of the offered decisions as the host keeps them between
// asks: per decision the active candidates, the withdrawals and the events
// of each layer, read from the store once, with each layer's graph built
// once per change rather than once per ask, from the layer's kept
// judgements (kernel::GraphBuilder) rather than from every event. An answer
// the host records itself is added here (added); any other change to the store (the owner's
// commands, another process) is seen by its change counters, and the
// decision is read again at the next ask.
//
// Beside each layer's graph, the goal's questions on it (question_list):
// computed by one ask at a time, outside every lock, and shared by the asks
// that come while the next list is being computed.
//
// Invariant: for every decision kept, each layer's graph equals the graph
// composition::standings_rows builds for it from the store as the stamp saw
// it (all candidates and no answers for a layer without any), and the whole
// graph equals store::current_graph. Lock "graphs": after "store", before
// "desks"; never held while a question list is computed.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/network/host/named_lock.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::hosting {

using GraphPointer = std::shared_ptr<const kernel::PreferenceGraph>;

// One layer's graph as handed out: `version` counts the changes of its
// decision since the host read it.
struct LayerGraph {
  GraphPointer graph;
  std::uint64_t version = 0;
  kernel::RankingGoal goal;
};

// The goal's questions on one version of a layer's graph, best first,
// computed for `count` (fewer when there are no more).
struct QuestionList {
  std::uint64_t version = 0;
  std::uint64_t count = 0;
  std::vector<kernel::NextQuestion> questions;
};
using QuestionListPointer = std::shared_ptr<const QuestionList>;

struct Listed {
  QuestionListPointer list;
  bool behind = false;
};

class LayerGraphs {
 public:
  // The layer's graph of the decision, read again first when the store
  // changed behind the host. The caller holds "store". kept_layer builds a
  // graph changed by an answer from a copy of its builder, with "graphs"
  // released; one ask builds each version, others asking meanwhile wait.
  store::StoreResult<LayerGraph> layer(store::Connection& connection, const std::string& decision,
                                       const std::string& layer);
  // The decision read again when the store changed behind the host; the
  // caller holds "store". Then kept_layer, with "store" released, gives the
  // layer's graph as kept (none when the decision is no longer kept). Gives
  // the decision's criterion as stored, kept with the rest (none when it
  // does not read, which is not kept).
  store::StoreResult<std::optional<store::Criterion>> refresh(store::Connection& connection,
                                                              const std::string& decision);
  std::optional<store::StoreResult<LayerGraph>> kept_layer(const std::string& decision, const std::string& layer);
  // The decision's whole graph (store::current_graph), at the same version.
  // The caller holds "store".
  store::StoreResult<GraphPointer> whole(store::Connection& connection, const std::string& decision);
  // The graphs of the layers holding answers, in layer order (as
  // composition::standings_rows gives them). The caller holds "store".
  store::StoreResult<std::vector<LayerGraph>> judged_layers(store::Connection& connection, const std::string& decision);
  // The relation of `left` to `right` on the layer's graph, and on the whole
  // graph, as the graphs above give it (none for a candidate outside them),
  // without building either. The caller holds "store".
  store::StoreResult<std::optional<kernel::Relation>> layer_relation(store::Connection& connection,
                                                                     const std::string& decision,
                                                                     const std::string& layer,
                                                                     const std::string& left, const std::string& right);
  store::StoreResult<std::optional<kernel::Relation>> whole_relation(store::Connection& connection,
                                                                     const std::string& decision,
                                                                     const std::string& left, const std::string& right);
  // Both at once, reading the store once: what an answer is checked
  // against before it is recorded. The caller holds "store".
  struct PairRelations {
    std::optional<kernel::Relation> layer;
    std::optional<std::optional<kernel::Relation>> whole;  // none when the whole graph does not build
  };
  store::StoreResult<PairRelations> pair_relations(store::Connection& connection, const std::string& decision,
                                                   const std::string& layer, const std::string& left,
                                                   const std::string& right);
  // Adds an answer the host has just committed, so that the kept decision
  // stays equal to the store; called under the same hold of "store" as the
  // commit, after the decision was brought up to date in that hold (by
  // pair_relations, say). The commit moves only this connection's own
  // count; a commit of another process meanwhile moves the file's data
  // version, which stays as read, so the next ask reads the decision again.
  // The version of the decision's graphs that first hold it.
  std::uint64_t added(store::Connection& connection, const std::string& decision, const kernel::PreferenceEvent& event);
  // How many of the decision's answers each judge gave, by attributed name,
  // every answer counted (retired ones and those of archived candidates
  // too); none when the decision does not read. The caller holds "store".
  std::optional<std::map<std::string, std::uint64_t>> answered(store::Connection& connection,
                                                               const std::string& decision);
  // Forgets the decision (its offer closed).
  void forget(const std::string& decision);
  // How many times a decision has been read from the store whole.
  std::uint64_t readings();

  // The goal's questions for at least `count` on the layer's graph: the list
  // of this version when there is one, or computed now when no other ask is
  // computing one and the asker is `alone`; else the newest list there is
  // (older, for the asker to check against the graph it holds), waiting only
  // when there is none. `behind`: the asker is to run compute_list for this
  // version elsewhere, no ask waiting for it.
  Listed question_list(const std::string& decision, const std::string& layer, const LayerGraph& graph,
                       std::uint64_t count, bool alone);
  QuestionListPointer compute_list(const std::string& decision, const std::string& layer, const LayerGraph& graph,
                                   std::uint64_t count);

 private:
  struct Layer {
    std::optional<kernel::GraphBuilder> builder;  // its events in store order; none until asked for or answered
    GraphPointer graph;                           // empty until asked for
    std::uint64_t building = 0;  // the version a graph is being built for outside the lock, 0 for none
    QuestionListPointer questions;
    std::uint64_t computing = 0;  // the version a list is being computed for, 0 for none
  };
  struct Kept {
    std::int64_t changes = -1;       // the connection's total changes when read
    std::int64_t data_version = -1;  // the file's, for other processes' writes
    std::uint64_t version = 0;
    std::vector<std::string> active;
    kernel::RetirementSets retirements;
    kernel::RankingGoal goal;
    std::vector<kernel::PreferenceEvent> events;  // of active pairs, in store order
    std::map<std::string, Layer> layers;
    std::optional<kernel::GraphBuilder> all;  // every layer's events, once more than one has any
    std::map<std::string, std::uint64_t> answered;  // by judge, of every event
    GraphPointer whole;
    std::optional<store::Criterion> criterion;  // none when it did not read
  };

  store::StoreResult<Kept*> fresh(store::Connection& connection, const std::string& decision);
  store::StoreResult<GraphPointer> built(const Kept& kept, Layer& layer);
  static store::StoreResult<void> started(const Kept& kept, Layer& layer);
  static bool judged(const Layer& layer);
  // The builder of the whole graph: the only judged layer's, or every
  // layer's together.
  store::StoreResult<const kernel::GraphBuilder*> whole_builder(Kept& kept);
  static store::StoreResult<std::optional<kernel::Relation>> relation_in(const Kept& kept, Layer& layer,
                                                                         const std::string& left,
                                                                         const std::string& right);
  store::StoreResult<std::optional<kernel::Relation>> whole_relation_in(Kept& kept, const std::string& left,
                                                                        const std::string& right);

  network::NamedLock lock_{"graphs"};
  std::condition_variable_any listed_;
  std::map<std::string, Kept> kept_;
  std::uint64_t versions_ = 0;  // versions are never repeated, even across reads
  std::uint64_t readings_ = 0;
};

}  // namespace kestrabel::core::hosting
