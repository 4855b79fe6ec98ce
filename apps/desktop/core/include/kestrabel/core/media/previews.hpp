#pragma once

// Camera-raw pictures are shown through a JPEG preview named after the
// picture's checksum in the "previews" folder of the local data folder.
// Nothing here develops a preview: the files are placed there by other
// means, and this code only looks for them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/store/candidates.hpp"

namespace kestrabel::core::media {

// The length of the file at `path` (links followed), or none when nothing
// is there or it is a folder: whether a media item's file is missing now.
// One query of the file system.
std::optional<std::uint64_t> present_size(const std::string& path);

// Refreshes the media items of the candidates in place, never failing:
// first every IMAGE item with a checksum whose path is camera-raw gets
// local_data/previews/{checksum}.jpg as its preview when something exists
// there (skipped without a local data folder); then every item's missing
// and size_bytes are set from what the disk says now (links followed; a
// folder or an absent path is missing, with no size). Opens no file.
void attach_previews(std::vector<store::Candidate>& candidates,
                     const std::optional<std::filesystem::path>& local_data_folder);

// (path, checksum) of every IMAGE item whose path is camera-raw and that has
// a checksum, in candidate and media order; presence is not considered.
std::vector<std::pair<std::string, std::string>> raw_preview_sources(const std::vector<store::Candidate>& candidates);

// Makes the previews folder and looks for each pair's preview; writes no
// preview, so it answers the count of previews written: 0.
std::uint64_t preview_files_task(const std::filesystem::path& local_data_folder,
                                 const std::vector<std::pair<std::string, std::string>>& sources);

// The work of derive_previews (media/commands.hpp): reads the decision's camera-raw pictures
// under the workspace lock, then, without it, runs preview_files_task on the
// blocking pool of `states` and waits for it. Answers 0 without a local data
// folder or without camera-raw pictures (touching no disk then); errors are
// the poison text, the store's, or the failed worker's.
Result<std::uint64_t> derive_previews_work(AppStates& states, WorkspaceState& workspace, const std::string& decision);

}  // namespace kestrabel::core::media
