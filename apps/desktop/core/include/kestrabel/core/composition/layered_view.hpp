#pragma once

// The layered view of one decision: every evidence layer ranked on its own
// answers, the pairs on which layers point opposite ways with the verdict
// the rule in effect composes for each, the dominated candidates and the
// counts around them. Computed afresh from the store on every call; nothing
// is cached and nothing is written.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/core/composition/explain.hpp"
#include "kestrabel/core/composition/policy.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::composition {

enum class Dominance : std::uint8_t { Left, Right, Level, TradeOff, Silent };

// "LEFT", "RIGHT", "LEVEL", "TRADE_OFF", "SILENT".
std::string_view dominance_name(Dominance d);

struct LayerStanding {
  std::string layer;
  std::vector<Sense> senses;  // key order; empty for "everything" and unplaceable layers
  kernel::Ranking ranking;
  std::uint64_t answers = 0;  // not retired, every one counted
  std::uint64_t judges = 0;
  std::vector<std::string> judge_names;  // ascending; "" is the owner
  bool addressable = false;              // exactly one sense
};

struct LayerSaid {
  std::string layer;
  Verdict verdict = Verdict::Skip;
  std::uint64_t for_left = 0;
  std::uint64_t for_right = 0;
  std::uint64_t level = 0;
  std::uint64_t declined = 0;
  bool inferred = false;  // the layer holds no answer on the pair
};

struct Split {
  std::string left;   // the smaller id
  std::string right;
  std::vector<LayerSaid> said;  // one per placeable layer, in layer order
  Dominance dominance = Dominance::TradeOff;
  Composed composed;
};

struct Layered {
  Policy policy;        // the rule in effect
  bool stated = false;  // a stored rule that reads
  std::vector<LayerStanding> layers;      // ascending by key, unplaceable ones included
  std::vector<Split> disagreements;       // ascending by (left, right)
  std::vector<std::string> dominated;     // ascending, each once
  std::uint64_t compared = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t unplaceable = 0;
};

// One judge's latest answer on one pair inside one layer; the verdict is
// relative to (smaller id, larger id).
struct LayerAnswer {
  std::string judge;
  Verdict code = Verdict::Skip;
};

// The working record of one layer.
struct EvidenceLayer {
  std::string key;
  std::vector<Sense> senses;
  bool placeable = false;
  const kernel::PreferenceGraph* graph = nullptr;  // owned by the caller
  // (index of the smaller id, index of the larger id) among the decision's
  // active ids (ascending) -> one answer per judge, in the order the judges
  // first answered the pair. Empty for an unplaceable layer.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<LayerAnswer>> answers;
};

struct PairComparison {
  std::vector<Split> disagreements;
  std::set<std::string> dominated;
  std::uint64_t compared = 0;
  std::uint64_t cancelled = 0;
};

// Every pair of `ids` (ascending, the ids the layers' answers are indexed
// by), looked at across the placeable layers (given in key order).
PairComparison compare_layers_on_pair(const Policy& policy, const std::vector<std::string>& ids,
                                      const std::vector<EvidenceLayer>& layers);

// The verdict of each layer named by the statements: the majority of its
// LEFT and RIGHT statements; balanced sides cancel to SKIP; with no side,
// EQUAL if any statement says so, else SKIP.
LayerVerdicts layer_verdicts(const std::vector<JudgeSaid>& statements);

// The caller holds the workspace lock for the whole call. A store failure
// is its error text; a kernel failure its sentence.
Result<Layered> build_layered_view(store::Connection& connection, std::string_view decision);

// The layered view JSON (compact, keys in record order).
void write_layered_view(json::Writer& w, const Layered& view);
std::string layered_view_json(const Layered& view);

}  // namespace kestrabel::core::composition
