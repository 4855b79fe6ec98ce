#pragma once

// Names of the entries of the originals archive: every segment made safe
// for archives, names unique regardless of letter case, and a candidate's
// several files laid out below their common folder. Paths are read with
// the one path splitter, so no entry holds "\" or a ".." segment whatever
// machine stored the path.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::exporting {

// One name segment made safe: the nine reserved characters become "-",
// controls a space, dots and white space trimmed, at most 80 characters;
// "untitled" when nothing is left.
std::string archive_entry_name(std::string_view text);
// A file or folder name made safe, keeping its extension.
std::string safe_file_name(std::string_view name);
// The name, or "{stem} {n}{extension}", not yet in `used` (lower-cased
// forms); adds its lower-cased form.
std::string unique_entry_name(std::set<std::string>& used, std::string_view name);

// Unicode lower case of a whole text.
std::string lower_text(std::string_view text);

// The relative names of a candidate's two or more files, in their order:
// below their common folder when it has a name of its own and does not
// hold the home folder (unless it is the home folder), else each folder
// labelled by its own name.
std::vector<std::string> relative_layout(const std::vector<std::string>& paths, std::string_view home);

}  // namespace kestrabel::exporting
