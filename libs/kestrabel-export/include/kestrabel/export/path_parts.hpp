#pragma once

// One reading of file paths on every host: "/" and "\" both separate, and a
// drive ("C:"), a share ("\\server\share"), the root, "." and ".." are told
// apart from names. Stored paths come from any machine, so the names the
// reports and the archive show never depend on where the export runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::exporting {

struct PathComponent {
  enum class Kind { prefix, root, current, parent, name };
  Kind kind = Kind::name;
  std::string text;  // the component as written ("C:", "\\server\share", "\", ".", "..", a name)
  bool operator==(const PathComponent&) const = default;
};

// The components in order. "." is kept only as the first component, as the
// platform's own path reading does; repeated separators give nothing.
std::vector<PathComponent> split_path(std::string_view path);

// The final name: the last component when it is a name; none when the path
// ends in "..", is a prefix or root only, or is empty.
std::optional<std::string> final_name(std::string_view path);

// The names only (no prefix, root, "." or ".."), in order.
std::vector<std::string> path_names(std::string_view path);

// The path without its final component, as components; none when it has no
// parent (a lone name, a root, an empty path).
std::optional<std::vector<PathComponent>> parent_components(std::string_view path);

// The extension of a final name: the text after its last ".", when that "."
// is not its first character; none otherwise.
std::optional<std::string> name_extension(std::string_view name);

// The text with each ill-formed UTF-8 sequence (maximal subpart) replaced by
// U+FFFD.
std::string lossy_text(std::string_view text);

}  // namespace kestrabel::exporting
