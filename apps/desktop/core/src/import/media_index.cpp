/*
 * Loads a decision's media from the store once into a map by path, so that later finds need no
 * store; a failed load gives no index.
 */
#include "media_index.hpp"

#include "kestrabel/core/workspace_state.hpp"

namespace kestrabel::core::importing {

Result<MediaIndex> MediaIndex::of_decision(store::Connection& store, std::string_view decision) {
  auto items = store::load_decision_media(store, decision);
  if (!items) return fail(error_text(items.error()));
  MediaIndex index;
  for (auto& item : *items) index.by_path_.try_emplace(std::move(item.path), std::move(item.match));
  return index;
}

}  // namespace kestrabel::core::importing
