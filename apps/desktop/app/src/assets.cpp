/*
 * Finds a built-in file by exact path, scanning until the first match.
 */
#include "assets.hpp"

namespace kestrabel::desktop {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  for (const Asset& a : assets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace kestrabel::desktop
