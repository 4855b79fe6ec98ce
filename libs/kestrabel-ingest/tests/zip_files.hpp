/*
 * Builds small ZIP archives for tests from name and content pairs, using libzip.
 */
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

namespace kestrabel::ingest::testing {

// Writes a ZIP archive of the given entries (deflated) at `path`.
inline bool make_zip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const auto& [name, content] : entries) {
    // The 0 leaves the buffer with the caller: libzip reads it at zip_close, so the entries must
    // live until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW) < 0) {
      // A successful add takes over the source; after a failed one it is still ours to free.
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

}  // namespace kestrabel::ingest::testing
