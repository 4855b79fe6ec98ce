#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/records/imported.hpp"

namespace kestrabel::ingest {

// The kind of a media item, shared with the operation records.
using MediaKind = records::MediaKind;

// The text after the last dot of the last component, ASCII capitals folded;
// none for "..", a name without a dot or whose only dot leads, or a name
// that is not valid UTF-8. A name ending in a dot gives the empty extension.
std::optional<std::string> file_extension(const std::filesystem::path& path);

MediaKind media_kind_for_path(const std::filesystem::path& path);
bool is_recognisable_picture(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
