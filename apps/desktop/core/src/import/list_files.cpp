/*
 * Reads a whole file that should hold a list of names. A folder, an oversized file or bytes that
 * are not UTF-8 come back as a message fit to show the user, never as partial text.
 */
#include "kestrabel/core/import/list_files.hpp"

#include <cerrno>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"

namespace kestrabel::core::importing {

std::string file_name_or_path(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  // A path such as "lists/" has an empty last part, so the whole path is shown instead.
  if (name.empty() || name == "..") return path_text(path);
  return path_text(name);
}

Result<std::string> read_list_file(const std::filesystem::path& path) {
  auto facts = ingest::path_facts(path);
  if (!facts) return fail(facts.error().text);
  if (facts.value().kind == ingest::PathKind::FOLDER) return fail(ingest::FileError::system(EISDIR).text);
  std::string too_large =
      file_name_or_path(path) + " is too large to be a list of names. Paste the names instead.";
  if (facts.value().size > LIST_FILE_CAP) return fail(too_large);
  auto read = ingest::read_file_capped(path, LIST_FILE_CAP);
  if (!read) return fail(read.error().text);
  // The read applies the cap again, so a file that grew after its size was taken is still refused.
  if (!*read) return fail(too_large);
  std::string text(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
  if (!is_valid_utf8(text)) {
    return fail(file_name_or_path(path) + " is not a text file, so there are no names to read out of it.");
  }
  return text;
}

}  // namespace kestrabel::core::importing
