#pragma once

// Files built into the program: the page's assets and the bridge script,
// each under its path ("/index.html").

#include <span>
#include <string_view>

namespace kestrabel::desktop {

struct Asset {
  std::string_view path;
  std::string_view bytes;
};

std::span<const Asset> page_assets();
std::span<const Asset> bridge_assets();
// "/notices.json": the third-party notices document.
std::span<const Asset> notices_assets();

// The asset at `path`, or nullptr.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace kestrabel::desktop
