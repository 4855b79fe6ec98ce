#pragma once

// Camera-raw pictures are shown through a JPEG preview named after the
// picture's checksum in the "previews" folder of the local data folder.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrabel/store/candidates.hpp"

namespace kestrabel::core {

// Whether the path's extension (any case) is one of the 19 camera-raw ones.
bool is_camera_raw(std::string_view path);

// For every IMAGE item with a checksum whose path is camera-raw, sets its
// preview to local_data/previews/{checksum}.jpg when something exists there.
// Does nothing without a local data folder; never fails.
void attach_previews(std::vector<store::Candidate>& candidates,
                     const std::optional<std::filesystem::path>& local_data_folder);

}  // namespace kestrabel::core
