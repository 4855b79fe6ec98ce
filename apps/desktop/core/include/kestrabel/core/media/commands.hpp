#pragma once

// The window commands of media: media_analysis {media} (media_analysis.hpp)
// and derive_previews {decision} (previews.hpp), both tasks.

#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core::media {

std::vector<CommandRow> media_rows();

}  // namespace kestrabel::core::media
