#pragma once

// The evidence layers of a decision: its answers filed by the senses their
// judges worked from, each layer with its own preference graph. Shared by
// the layered view and by hosting (the layer of a seat).

#include <map>
#include <string>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/kernel/graph.hpp"

namespace kestrabel::core::composition {

// The key of the layer an answer belongs to: the slice texts of its
// attribution sorted in byte order, each once, joined by "+"; "everything"
// for an answer without attribution or with an empty slice.
std::string layer_key_of(const std::vector<std::string>& slice);
std::string layer_key_of(const kernel::PreferenceEvent& event);

struct LayerRows {
  std::vector<kernel::PreferenceEvent> events;  // recording order, retired ones included
  kernel::PreferenceGraph graph;                // all active ids, this layer's events
};

// The layers of the events whose two candidates are both active, by key
// (ascending). Each graph is built from every active id, so that candidates
// a layer never saw still rank in it. Fails with the KernelError of the
// first graph that cannot be built.
Result<std::map<std::string, LayerRows>, kernel::KernelError> standings_rows(
    const std::vector<std::string>& active_ids, const std::vector<kernel::PreferenceEvent>& events,
    const kernel::RetirementSets& retirements);

}  // namespace kestrabel::core::composition
