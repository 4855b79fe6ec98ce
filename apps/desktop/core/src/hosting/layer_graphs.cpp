/*
 * Keeps, for each decision, a reading of its candidates, answers and graph builders, so that
 * relations, graphs and question lists need no full read of the store each time. Calls with a
 * connection go through fresh, which reads again when the store has changed, while added works a
 * new answer into the kept reading. One lock guards everything kept. The asks that take no
 * connection do their heavy computing outside that lock and use listed_ to wake those who wait.
 * Version numbers tell whether a result still belongs to the current reading.
 */
#include "kestrabel/core/hosting/layer_graphs.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "kestrabel/core/composition/standings_rows.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core::hosting {

namespace {

// SQLite changes this value when another connection commits to the database, but not for commits
// made on this connection.
store::StoreResult<std::int64_t> data_version(store::Connection& connection) {
  KESTRABEL_TRY(auto statement, connection.prepare("PRAGMA data_version"));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::int64_t{0};
  KESTRABEL_TRY(std::int64_t version, statement.integer(0));
  return version;
}

}  // namespace

// A reading is current only if both counters match: total_changes shows writes made on this
// connection, data_version those of others. The caller must hold lock_, and the returned pointer
// is valid only until the entry is replaced or erased. When a load fails, the old entry stays with
// its old counters, so the next ask tries again.
store::StoreResult<LayerGraphs::Kept*> LayerGraphs::fresh(store::Connection& connection, const std::string& decision) {
  const std::int64_t changes = connection.total_changes();
  KESTRABEL_TRY(std::int64_t file_version, data_version(connection));
  auto at = kept_.find(decision);
  if (at != kept_.end() && at->second.changes == changes && at->second.data_version == file_version) return &at->second;
  Kept kept;
  KESTRABEL_TRY(kept.active, store::load_active_candidate_ids(connection, decision));
  KESTRABEL_TRY(kept.retirements, store::load_retirement_sets(connection, decision));
  KESTRABEL_TRY(kept.goal, store::load_goal(connection, decision));
  // A criterion that cannot be loaded does not fail the reading. It stays empty, and refresh tries
  // to load it again.
  if (auto criterion = store::load_criterion(connection, decision)) kept.criterion = std::move(*criterion);
  KESTRABEL_TRY(auto events, store::load_preference_events(connection, decision));
  // The set holds views into the strings of kept.active, which must not change while the set is in
  // use.
  const std::set<std::string_view> active(kept.active.begin(), kept.active.end());
  std::map<std::string, std::vector<kernel::PreferenceEvent>> layered;
  for (auto& event : events) {
    // Counted before the filter below, so answers about candidates that are no longer active still
    // count for their judge.
    if (event.judged_by) ++kept.answered[event.judged_by->judge];
    if (!active.contains(event.left) || !active.contains(event.right)) continue;
    // The event is copied into its layer first, because the next line moves it away.
    layered[composition::layer_key_of(event)].push_back(event);
    kept.events.push_back(std::move(event));
  }
  // Every layer is built at once, so that one that fails fails every ask,
  // as a full reading of the store does.
  for (auto& [key, list] : layered) {
    auto builder = kernel::GraphBuilder::start(kept.active, list, kept.retirements);
    if (!builder) return fail(store::StoreError::kernel(builder.error()));
    kept.layers[key].builder.emplace(std::move(builder).value());
  }
  // These are the counters taken before the loads. A commit by another connection that lands in
  // between shows up as a difference at the next ask.
  kept.changes = changes;
  kept.data_version = file_version;
  // One counter serves all decisions, so two readings never share a version.
  kept.version = ++versions_;
  ++readings_;
  at = kept_.insert_or_assign(decision, std::move(kept)).first;
  listed_.notify_all();  // lists being computed belong to the old reading
  return &at->second;
}

// Gives a layer without answers a builder that holds just the active candidates and the
// retirements. The caller must hold lock_.
store::StoreResult<void> LayerGraphs::started(const Kept& kept, Layer& layer) {
  if (layer.builder) return {};
  auto builder = kernel::GraphBuilder::start(kept.active, {}, kept.retirements);
  if (!builder) return fail(store::StoreError::kernel(builder.error()));
  layer.builder.emplace(std::move(builder).value());
  return {};
}

// Builds the graph at most once between changes, with lock_ held by the caller. The graph is const
// and shared, so copies handed out stay usable after the layer drops its own.
store::StoreResult<GraphPointer> LayerGraphs::built(const Kept& kept, Layer& layer) {
  if (layer.graph) return layer.graph;
  KESTRABEL_TRY_VOID(started(kept, layer));
  layer.graph = std::make_shared<const kernel::PreferenceGraph>(layer.builder->graph());
  return layer.graph;
}

// A layer that was merely asked about also has a builder, but with 0 events, and does not count as
// judged.
bool LayerGraphs::judged(const Layer& layer) { return layer.builder && layer.builder->event_count() > 0; }

store::StoreResult<LayerGraph> LayerGraphs::layer(store::Connection& connection, const std::string& decision,
                                                 const std::string& key) {
  std::lock_guard hold(lock_);
  KESTRABEL_TRY(Kept * kept, fresh(connection, decision));
  Layer& layer = kept->layers[key];  // a layer without judgements: all candidates, no events
  KESTRABEL_TRY(GraphPointer graph, built(*kept, layer));
  return LayerGraph{std::move(graph), kept->version, kept->goal};
}

// Brings the reading up to date and hands back the criterion. One missing from the reading is
// loaded once more, and a failure then gives an empty result instead of an error.
store::StoreResult<std::optional<store::Criterion>> LayerGraphs::refresh(store::Connection& connection,
                                                                         const std::string& decision) {
  std::lock_guard hold(lock_);
  KESTRABEL_TRY(Kept * kept, fresh(connection, decision));
  if (kept->criterion) return kept->criterion;
  auto criterion = store::load_criterion(connection, decision);
  if (!criterion) return std::optional<store::Criterion>();
  return std::optional<store::Criterion>(std::move(*criterion));
}

// Answers from the kept reading without looking at the store, so the result can be behind it. An
// empty result means the decision is not kept. The graph is built without the lock, and one asker
// builds while others wanting the same version wait.
std::optional<store::StoreResult<LayerGraph>> LayerGraphs::kept_layer(const std::string& decision,
                                                                     const std::string& key) {
  std::unique_lock hold(lock_);
  while (true) {
    auto at = kept_.find(decision);
    if (at == kept_.end()) return std::nullopt;
    Kept& kept = at->second;
    Layer& layer = kept.layers[key];
    if (layer.graph) return store::StoreResult<LayerGraph>(LayerGraph{layer.graph, kept.version, kept.goal});
    if (auto ready = started(kept, layer); !ready) return store::StoreResult<LayerGraph>(fail(std::move(ready).error()));
    // Only a build of the current version is worth waiting for. If version 7 is being built and an
    // answer has made it 8, this asker builds 8 itself.
    if (layer.building == kept.version) {
      // The entry may be replaced or erased during the wait, so the loop looks up everything
      // again.
      listed_.wait(hold);
      continue;
    }
    const std::uint64_t version = kept.version;
    const kernel::RankingGoal goal = kept.goal;
    layer.building = version;
    // A copy, because added may change the layer's builder while the graph is built without the
    // lock.
    const kernel::GraphBuilder copy = *layer.builder;
    hold.unlock();
    GraphPointer graph;
    const auto settle = [&] {
      // Kept when no answer came meanwhile; the asker has it either way.
      if (auto now = kept_.find(decision); now != kept_.end()) {
        if (auto found = now->second.layers.find(key); found != now->second.layers.end()) {
          Layer& same = found->second;
          // Clears the mark only if it is still this build's own; a newer build may have set
          // another.
          if (same.building == version) same.building = 0;
          if (graph && now->second.version == version && !same.graph) same.graph = graph;
        }
      }
      listed_.notify_all();
    };
    try {
      graph = std::make_shared<const kernel::PreferenceGraph>(copy.graph());
    } catch (...) {
      // settle changes shared state and needs the lock. Without clearing the mark here, those
      // waiting for this version would go on waiting.
      hold.lock();
      settle();  // those waiting build it themselves
      throw;
    }
    hold.lock();
    settle();
    // Version and goal were taken together with the builder copy, so they fit the graph even if
    // the entry has moved on.
    return store::StoreResult<LayerGraph>(LayerGraph{std::move(graph), version, goal});
  }
}

// With exactly one judged layer, that layer's builder already holds every kept event and serves
// for the whole. Otherwise a separate builder over all events is made once: layers with 3 and 0
// events use the first one's builder, layers with 3 and 1 need one holding all 4.
store::StoreResult<const kernel::GraphBuilder*> LayerGraphs::whole_builder(Kept& kept) {
  std::size_t judged_layers = 0;
  Layer* only = nullptr;
  for (auto& [key, layer] : kept.layers) {
    if (!judged(layer)) continue;
    ++judged_layers;
    only = &layer;
  }
  if (judged_layers == 1) return &*only->builder;
  if (!kept.all) {
    auto builder = kernel::GraphBuilder::start(kept.active, kept.events, kept.retirements);
    if (!builder) return fail(store::StoreError::kernel(builder.error()));
    kept.all.emplace(std::move(builder).value());
  }
  return &*kept.all;
}

namespace {

// A kernel error becomes an empty relation, so callers see an error only when a reading or a
// builder failed.
std::optional<kernel::Relation> relation_of(const kernel::Result<kernel::Relation>& found) {
  if (!found) return std::nullopt;
  return found.value();
}

}  // namespace

store::StoreResult<std::optional<kernel::Relation>> LayerGraphs::relation_in(const Kept& kept, Layer& layer,
                                                                             const std::string& left,
                                                                             const std::string& right) {
  // A finished graph is used if there is one; otherwise the builder answers and no graph has to be
  // made. Both agree because added drops the graph whenever it extends the builder.
  if (layer.graph) return relation_of(kernel::relation(*layer.graph, left, right));
  KESTRABEL_TRY_VOID(started(kept, layer));
  return relation_of(layer.builder->relation(left, right));
}

store::StoreResult<std::optional<kernel::Relation>> LayerGraphs::whole_relation_in(Kept& kept,
                                                                                   const std::string& left,
                                                                                   const std::string& right) {
  if (kept.whole) return relation_of(kernel::relation(*kept.whole, left, right));
  KESTRABEL_TRY(const kernel::GraphBuilder* builder, whole_builder(kept));
  return relation_of(builder->relation(left, right));
}

store::StoreResult<std::optional<kernel::Relation>> LayerGraphs::layer_relation(store::Connection& connection,
                                                                                const std::string& decision,
                                                                                const std::string& key,
                                                                                const std::string& left,
                                                                                const std::string& right) {
  std::lock_guard hold(lock_);
  KESTRABEL_TRY(Kept * kept, fresh(connection, decision));
  return relation_in(*kept, kept->layers[key], left, right);
}

store::StoreResult<std::optional<kernel::Relation>> LayerGraphs::whole_relation(store::Connection& connection,
                                                                                const std::string& decision,
                                                                                const std::string& left,
                                                                                const std::string& right) {
  std::lock_guard hold(lock_);
  KESTRABEL_TRY(Kept * kept, fresh(connection, decision));
  return whole_relation_in(*kept, left, right);
}

// Both relations come from one reading under one lock, so no answer can arrive between them.
store::StoreResult<LayerGraphs::PairRelations> LayerGraphs::pair_relations(store::Connection& connection,
                                                                           const std::string& decision,
                                                                           const std::string& key,
                                                                           const std::string& left,
                                                                           const std::string& right) {
  std::lock_guard hold(lock_);
  KESTRABEL_TRY(Kept * kept, fresh(connection, decision));
  Layer& layer = kept->layers[key];
  PairRelations out;
  KESTRABEL_TRY(out.layer, relation_in(*kept, layer, left, right));
  if (!kept->whole) {
    KESTRABEL_TRY(const kernel::GraphBuilder* builder, whole_builder(*kept));
    // All judgements in this one layer: the whole graph is the layer's.
    if (layer.builder && builder == &*layer.builder) {
      out.whole = out.layer;
      return out;
    }
  }
  KESTRABEL_TRY(out.whole, whole_relation_in(*kept, left, right));
  return out;
}

// All graphs returned carry the same version, since the lock is held throughout.
store::StoreResult<std::vector<LayerGraph>> LayerGraphs::judged_layers(store::Connection& connection,
                                                                       const std::string& decision) {
  std::lock_guard hold(lock_);
  KESTRABEL_TRY(Kept * kept, fresh(connection, decision));
  std::vector<LayerGraph> out;
  for (auto& [key, layer] : kept->layers) {
    if (!judged(layer)) continue;
    KESTRABEL_TRY(GraphPointer graph, built(*kept, layer));
    out.push_back(LayerGraph{std::move(graph), kept->version, kept->goal});
  }
  return out;
}

store::StoreResult<GraphPointer> LayerGraphs::whole(store::Connection& connection, const std::string& decision) {
  std::lock_guard hold(lock_);
  KESTRABEL_TRY(Kept * kept, fresh(connection, decision));
  if (kept->whole) return kept->whole;
  KESTRABEL_TRY(const kernel::GraphBuilder* builder, whole_builder(*kept));
  // All judgements in one layer: the whole graph is that layer's.
  for (auto& [key, layer] : kept->layers) {
    // Matching by address finds the layer whose builder serves for the whole. Its graph is then
    // shared instead of built twice.
    if (layer.builder && &*layer.builder == builder) {
      KESTRABEL_TRY(kept->whole, built(*kept, layer));
      return kept->whole;
    }
  }
  kept->whole = std::make_shared<const kernel::PreferenceGraph>(builder->graph());
  return kept->whole;
}

// Takes an answer into the kept reading without a full read. Call it after the answer was written
// on this connection, with a reading that was current before the write. If nothing is kept, or the
// answer cannot be added, the next ask reads the store.
std::uint64_t LayerGraphs::added(store::Connection& connection, const std::string& decision,
                                 const kernel::PreferenceEvent& event) {
  std::lock_guard hold(lock_);
  const std::uint64_t version = ++versions_;
  auto at = kept_.find(decision);
  if (at == kept_.end()) return version;
  Kept& kept = at->second;
  if (event.judged_by) ++kept.answered[event.judged_by->judge];
  // The binary search relies on kept.active being in ascending order.
  const auto active = [&](const std::string& id) { return std::binary_search(kept.active.begin(), kept.active.end(), id); };
  if (active(event.left) && active(event.right)) {
    Layer& layer = kept.layers[composition::layer_key_of(event)];
    // An answer the kernel would refuse: read again, to fail as a reading does.
    const auto take = [&](std::optional<kernel::GraphBuilder>& builder) { return !builder || builder->add(event); };
    if (!take(layer.builder) || !take(kept.all)) {
      // One builder may have taken the event before the other refused it, so the whole entry is
      // dropped instead of being kept half changed.
      kept_.erase(at);
      return version;
    }
    if (!layer.builder) {
      // The layer's first answer, with no ask for it yet: its builder starts here.
      auto builder = kernel::GraphBuilder::start(kept.active, {event}, kept.retirements);
      if (!builder) {
        kept_.erase(at);
        return version;
      }
      layer.builder.emplace(std::move(builder).value());
    }
    layer.graph.reset();
    kept.events.push_back(event);
    kept.whole.reset();
  }
  // Marks the write as seen: with 40 changes at the reading and 41 after the write, 41 is stored
  // and the next fresh finds a match. data_version is left alone, so commits by other connections
  // still cause a new reading.
  kept.changes = connection.total_changes();
  kept.version = version;
  return version;
}

// Returns a copy of the tallies, or nothing when the reading fails; hosting_snapshot then counts
// the events itself.
std::optional<std::map<std::string, std::uint64_t>> LayerGraphs::answered(store::Connection& connection,
                                                                          const std::string& decision) {
  std::lock_guard hold(lock_);
  auto kept = fresh(connection, decision);
  if (!kept) return std::nullopt;
  return (*kept)->answered;
}

// Counts full readings of the store; an answer taken in by added does not raise it.
std::uint64_t LayerGraphs::readings() {
  std::lock_guard hold(lock_);
  return readings_;
}

void LayerGraphs::forget(const std::string& decision) {
  std::lock_guard hold(lock_);
  kept_.erase(decision);
  // Wakes the waiters so that they notice the entry is gone: kept_layer then returns empty and
  // question_list computes its own list.
  listed_.notify_all();
}

// Returns the list for this version if there is one, otherwise an older one, a newly computed one,
// or waits. A true second member means the caller got an older list and has to run compute_list,
// because the computing mark is already set in its name. With "alone" set, the caller computes the
// list here instead.
Listed LayerGraphs::question_list(const std::string& decision, const std::string& key, const LayerGraph& graph,
                                  std::uint64_t count, bool alone) {
  // A list shorter than its own limit holds every question there was. One made for 10 that holds 6
  // also serves an ask for 20, while one made for 10 that holds 10 does not.
  const auto usable = [&](const QuestionListPointer& list) {
    return list && (list->count >= count || list->questions.size() < list->count);
  };
  std::unique_lock hold(lock_);
  while (true) {
    auto at = kept_.find(decision);
    Layer* layer = nullptr;
    if (at != kept_.end()) {
      if (auto found = at->second.layers.find(key); found != at->second.layers.end()) layer = &found->second;
    }
    if (layer != nullptr && usable(layer->questions) && layer->questions->version == graph.version) {
      return {layer->questions, false};
    }
    if (layer == nullptr || layer->computing == 0) {
      if (layer != nullptr) layer->computing = graph.version;
      // Others asking meanwhile: the older list now, the new one behind.
      if (layer != nullptr && !alone && usable(layer->questions)) return {layer->questions, true};
      hold.unlock();
      return {compute_list(decision, key, graph, count), false};
    }
    // Someone else is computing, so an older list is good enough and leaves this caller nothing to
    // do.
    if (usable(layer->questions)) return {layer->questions, false};
    listed_.wait(hold);
  }
}

QuestionListPointer LayerGraphs::compute_list(const std::string& decision, const std::string& key,
                                              const LayerGraph& graph, std::uint64_t count) {
  auto list = std::make_shared<QuestionList>();
  list->version = graph.version;
  list->count = count;
  // Runs without the lock, so other asks and new answers are not held up meanwhile.
  list->questions = kernel::goal_questions(*graph.graph, graph.goal, count);
  std::lock_guard hold(lock_);
  // The decision may have been read again meanwhile: the layer is found
  // afresh, and an older list never replaces a newer one.
  if (auto at = kept_.find(decision); at != kept_.end()) {
    if (auto found = at->second.layers.find(key); found != at->second.layers.end()) {
      Layer& now = found->second;
      if (now.computing == graph.version) now.computing = 0;
      // An equal version may replace the list too, so a longer list for the same graph takes the
      // place of a shorter one.
      if (!now.questions || now.questions->version <= list->version) now.questions = list;
    }
  }
  listed_.notify_all();
  return list;
}

}  // namespace kestrabel::core::hosting
