/*
 * Groups preference events into layers by the slice they were judged by and builds a graph for
 * each layer. The graphs wait for a second pass, since each needs all of its layer's events.
 */
#include "kestrabel/core/composition/standings_rows.hpp"

#include <algorithm>
#include <set>

namespace kestrabel::core::composition {

std::string layer_key_of(const std::vector<std::string>& slice) {
  std::vector<std::string> names = slice;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return "everything";
  std::string key;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) key += '+';
    key += names[i];
  }
  return key;
}

std::string layer_key_of(const kernel::PreferenceEvent& event) {
  // Events without a judge share the layer of those with an empty slice.
  if (!event.judged_by) return "everything";
  return layer_key_of(event.judged_by->slice);
}

Result<std::map<std::string, LayerRows>, kernel::KernelError> standings_rows(
    const std::vector<std::string>& active_ids, const std::vector<kernel::PreferenceEvent>& events,
    const kernel::RetirementSets& retirements) {
  const std::set<std::string> active(active_ids.begin(), active_ids.end());
  std::map<std::string, LayerRows> layers;
  for (const auto& event : events) {
    // One inactive side drops the event; a layer left without events gets no entry.
    if (!active.contains(event.left) || !active.contains(event.right)) continue;
    layers[layer_key_of(event)].events.push_back(event);
  }
  for (auto& [key, layer] : layers) {
    auto graph = kernel::build_graph(active_ids, layer.events, retirements);
    // One failed graph discards every layer.
    if (!graph) return fail(graph.error());
    layer.graph = std::move(graph).value();
  }
  return layers;
}

}  // namespace kestrabel::core::composition
