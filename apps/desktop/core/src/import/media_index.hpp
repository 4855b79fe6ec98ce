#pragma once

// The media items of one decision by path, read once per import: the store's
// lookup by path walks every candidate of the decision, which repeated for
// every scanned file grows with the square of the folder.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/store/media.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::importing {

class MediaIndex {
 public:
  // The decision's items, the first met for each path kept, as the store's
  // lookup keeps the first row it finds.
  static Result<MediaIndex> of_decision(store::Connection& store, std::string_view decision);

  std::optional<store::MediaMatch> find(std::string_view path) const {
    auto found = by_path_.find(std::string(path));
    if (found == by_path_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::unordered_map<std::string, store::MediaMatch> by_path_;
};

}  // namespace kestrabel::core::importing
