/*
 * Splits path text into typed components and answers small questions about names, parents and
 * extensions from the result. It works on the text alone and never consults the disk. Both "/" and
 * "\" separate components whatever the platform, and drive letters and network shares become a
 * prefix. The helpers that take a path all go through split_path, so its rules for dots and
 * repeated separators hold for them too.
 */
#include "kestrabel/export/path_parts.hpp"

#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::exporting {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Yields an optional prefix, an optional root and then the remaining components. "C:\a" gives
// prefix, root and name; "C:a" gives prefix and name, with no root.
std::vector<PathComponent> split_path(std::string_view path) {
  using Kind = PathComponent::Kind;
  std::vector<PathComponent> parts;
  std::size_t at = 0;
  // A share: two separators, a server name, a separator and a share name.
  if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
    std::size_t server_end = path.find_first_of("/\\", 2);
    // Without a share name after the server there is no prefix: "\\srv" falls through and becomes
    // a root followed by the name "srv".
    if (server_end != std::string_view::npos && server_end + 1 < path.size() && !is_separator(path[server_end + 1])) {
      std::size_t share_end = path.find_first_of("/\\", server_end + 1);
      if (share_end == std::string_view::npos) share_end = path.size();
      parts.push_back({Kind::prefix, std::string(path.substr(0, share_end))});
      at = share_end;
    }
  } else if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    parts.push_back({Kind::prefix, std::string(path.substr(0, 2))});
    at = 2;
  }
  if (at < path.size() && is_separator(path[at])) {
    parts.push_back({Kind::root, std::string(1, path[at])});
  } else if (!parts.empty() && parts.back().kind == Kind::prefix && parts.back().text.size() > 2) {
    // A share always has a root.
    parts.push_back({Kind::root, "\\"});
  }
  // A "." is kept only as the very first component: "./a" keeps it, "a/./b" does not. A ".." is
  // always kept and never resolved against the name before it.
  bool first = parts.empty();
  while (at < path.size()) {
    while (at < path.size() && is_separator(path[at])) ++at;
    if (at >= path.size()) break;
    std::size_t end = path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(at, end - at);
    if (piece == ".") {
      if (first) parts.push_back({Kind::current, "."});
    } else if (piece == "..") {
      parts.push_back({Kind::parent, ".."});
    } else {
      parts.push_back({Kind::name, std::string(piece)});
    }
    first = false;
    at = end;
  }
  return parts;
}

// Trailing separators do not count, so "a/b/" gives "b". A path ending in "..", a root or a prefix
// has no final name.
std::optional<std::string> final_name(std::string_view path) {
  auto parts = split_path(path);
  if (parts.empty() || parts.back().kind != PathComponent::Kind::name) return std::nullopt;
  return parts.back().text;
}

std::vector<std::string> path_names(std::string_view path) {
  std::vector<std::string> names;
  for (auto& part : split_path(path)) {
    if (part.kind == PathComponent::Kind::name) names.push_back(std::move(part.text));
  }
  return names;
}

// A bare "a" has a parent with no components, which is an empty list and not the same as nullopt.
// Only an empty path, a root or a prefix has no parent.
std::optional<std::vector<PathComponent>> parent_components(std::string_view path) {
  auto parts = split_path(path);
  if (parts.empty()) return std::nullopt;
  const auto kind = parts.back().kind;
  if (kind == PathComponent::Kind::prefix || kind == PathComponent::Kind::root) return std::nullopt;
  parts.pop_back();
  return parts;
}

// A leading dot does not start an extension, so ".profile" has none; "a.tar.gz" gives "gz", and
// "a." gives an empty but present extension.
std::optional<std::string> name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string lossy_text(std::string_view text) { return decode_utf8_lossy(text); }

}  // namespace kestrabel::exporting
