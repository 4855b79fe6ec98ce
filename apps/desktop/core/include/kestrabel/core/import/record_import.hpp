#pragma once

// Importing a record file: one candidate per named record, with the files
// beside it matched to the candidates by their names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/core/import/folder_import.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core::importing {

// Lower-cased runs of alphabetic or numeric characters.
std::vector<std::string> name_words(std::string_view text);

// (length in words, bytes) of the longest shared run not bordered by a near
// miss.
std::pair<std::size_t, std::size_t> longest_shared_run(const std::vector<std::string>& a,
                                                       const std::vector<std::string>& b);

// The title a file beside the record file belongs to, or none.
std::optional<std::string> match_related_file(const std::filesystem::path& relative,
                                              const std::vector<std::string>& titles);

// Records one import of every named record; answers the related pictures
// that could not be read for text because recognition could not start. A
// folder that cannot be scanned is one line on the error stream.
Result<std::optional<UnreadPictures>> import_structured_work(WorkspaceState& workspace, std::string_view decision,
                                                             const std::filesystem::path& path,
                                                             std::string_view name_field, bool related_files,
                                                             bool ocr_images, const ImportEnv& env);

}  // namespace kestrabel::core::importing
