/*
 * Cleans titles and file paths into entry names for an export and lays a group of files out in
 * folders. archive_entry_name does the character cleaning, safe_file_name applies it to the stem
 * and the extension apart, and relative_layout applies that to path components, keeping the
 * folders below the deepest shared one or else labelling each folder. Uniqueness is a separate
 * step: unique_entry_name records lower-cased names in a set the caller owns, so one export must
 * keep passing the same set.
 */
#include "kestrabel/export/entry_names.hpp"

#include "kestrabel/export/path_parts.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "unicode.hpp"

namespace kestrabel::exporting {

namespace {

using Components = std::vector<PathComponent>;

bool is_reserved(char32_t c) {
  return c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'\\' ||
         c == U'|';
}

void trim_white(std::vector<char32_t>& chars) {
  std::size_t begin = 0;
  while (begin < chars.size() && unicode::is_white_space(chars[begin])) ++begin;
  std::size_t end = chars.size();
  while (end > begin && unicode::is_white_space(chars[end - 1])) --end;
  chars = std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(begin),
                                chars.begin() + static_cast<std::ptrdiff_t>(end));
}

// An empty result and no result differ: the parent of the single component "a" is an empty path,
// while an empty path, a prefix or a root has none, which ends the climb in relative_layout.
std::optional<Components> parent_of(const Components& path) {
  if (path.empty()) return std::nullopt;
  const auto kind = path.back().kind;
  if (kind == PathComponent::Kind::prefix || kind == PathComponent::Kind::root) return std::nullopt;
  return Components(path.begin(), path.end() - 1);
}

// Compares whole components, so "/ab" is not inside "/a"; a path counts as inside itself.
bool inside(const Components& path, const Components& folder) {
  if (path.size() < folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (!(path[i] == folder[i])) return false;
  }
  return true;
}

std::optional<std::string> final_of(const Components& path) {
  if (path.empty() || path.back().kind != PathComponent::Kind::name) return std::nullopt;
  return lossy_text(path.back().text);
}

std::string file_part(const Components& path) {
  auto name = final_of(path);
  return name ? safe_file_name(*name) : std::string("file");
}

}  // namespace

std::string archive_entry_name(std::string_view text) {
  std::vector<char32_t> chars;
  for (char32_t c : unicode::decode(text)) {
    if (is_reserved(c)) {
      chars.push_back(U'-');
    } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      chars.push_back(U' ');
    } else {
      chars.push_back(c);
    }
  }
  trim_white(chars);
  std::size_t begin = 0;
  while (begin < chars.size() && chars[begin] == U'.') ++begin;
  std::size_t end = chars.size();
  while (end > begin && chars[end - 1] == U'.') --end;
  chars = std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(begin),
                                chars.begin() + static_cast<std::ptrdiff_t>(end));
  // Taking the dots off can bare more white space: ". a" becomes "a" only after this second trim.
  trim_white(chars);
  if (chars.empty()) return "untitled";
  // The limit counts code points, so the cut cannot split a UTF-8 sequence.
  if (chars.size() > 80) chars.resize(80);
  return unicode::encode(chars);
}

std::string safe_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot starts no extension, so ".profile" is cleaned whole and becomes "profile". A
  // blank extension, as in "a.", also falls through, since cleaning it alone would yield
  // "untitled".
  if (dot != std::string_view::npos && dot != 0 && name != "..") {
    const std::string_view extension = name.substr(dot + 1);
    if (!unicode::trim(extension).empty()) {
      return archive_entry_name(name.substr(0, dot)) + "." + archive_entry_name(extension);
    }
  }
  return archive_entry_name(name);
}

std::string lower_text(std::string_view text) {
  std::string out;
  for (char32_t c : unicode::decode(text)) out += unicode::lower(c);
  return out;
}

// Case is ignored, since "Cat.jpg" and "cat.jpg" are one file on some systems. When "pics/Cat.jpg"
// is taken the result is "pics/Cat 2.jpg": the number goes before the extension, and the dot is
// looked for in the last path segment alone.
std::string unique_entry_name(std::set<std::string>& used, std::string_view name) {
  if (used.insert(lower_text(name)).second) return std::string(name);
  const auto slash = name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.rfind('.');
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = split ? last.substr(0, dot) : last;
  const std::string_view extension = split ? last.substr(dot) : std::string_view();
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = std::string(folder) + std::string(stem) + " " + std::to_string(n) + std::string(extension);
    if (used.insert(lower_text(candidate)).second) return candidate;
  }
}

std::vector<std::string> relative_layout(const std::vector<std::string>& paths, std::string_view home) {
  std::vector<Components> files;
  for (const auto& path : paths) files.push_back(split_path(path));
  std::optional<Components> common = files.empty() ? std::nullopt : parent_of(files.front());
  // Climbs from the first file's folder until it holds the others too: "/p/a/x.png" and
  // "/p/a/b/y.png" stop at "/p/a" and give "x.png" and "b/y.png".
  while (common) {
    bool all = true;
    for (const auto& file : files) all = all && inside(file, *common);
    if (all) break;
    common = parent_of(*common);
  }
  // A root, a prefix or an empty path has no name of its own and ties the files together too
  // loosely, so folder labels are used instead.
  if (common && !final_of(*common)) common.reset();
  if (common && !home.empty()) {
    const Components home_parts = split_path(home);
    // A shared folder above the home folder is dropped as well: with home "/home/u" and common
    // folder "/home", names would start with "u/". Home itself is kept.
    if (inside(home_parts, *common) && !(home_parts == *common)) common.reset();
  }
  std::vector<std::string> names;
  if (common) {
    for (const auto& file : files) {
      std::string name;
      for (std::size_t i = common->size(); i < file.size(); ++i) {
        if (!name.empty()) name += '/';
        name += safe_file_name(lossy_text(file[i].text));
      }
      names.push_back(name.empty() ? file_part(file) : name);
    }
    return names;
  }
  // Each folder labelled by its own name, unique within the candidate.
  std::vector<std::pair<std::optional<Components>, std::string>> labels;
  std::set<std::string> taken;
  for (const auto& file : files) {
    const auto folder = parent_of(file);
    std::string label;
    for (const auto& known : labels) {
      if (known.first == folder) label = known.second;
    }
    if (label.empty()) {
      const auto folder_name = folder ? final_of(*folder) : std::nullopt;
      const std::string base = folder_name ? safe_file_name(*folder_name) : std::string("files");
      label = base;
      // Labels must differ by more than case: folders "x/Photos" and "y/photos" become "Photos"
      // and "photos 2".
      for (std::uint64_t n = 2; !taken.insert(lower_text(label)).second; ++n) label = base + " " + std::to_string(n);
      labels.emplace_back(folder, label);
    }
    names.push_back(label + "/" + file_part(file));
  }
  return names;
}

}  // namespace kestrabel::exporting
