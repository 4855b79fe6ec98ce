#pragma once

// Two cheap questions about a folder before it is imported.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core::importing {

struct FolderPreview {
  std::uint64_t unambiguous = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t images = 0;
  std::vector<std::string> examples;
  std::uint64_t folders = 0;
  bool pairable = false;
  bool pair_by_name = false;
  bool pair_by_kind = false;
  std::uint64_t loose = 0;
  std::vector<std::string> folder_examples;
};
void write_folder_preview(json::Writer& w, const FolderPreview& preview);

// Scans as a folder import does; the error is "{path} is not a folder".
Result<FolderPreview> inspect_folder(const std::filesystem::path& path);
// Whether the path (links followed) is a folder; the system's text otherwise.
Result<bool> source_is_folder(const std::filesystem::path& path);

}  // namespace kestrabel::core::importing
