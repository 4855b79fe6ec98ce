#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrabel::ingest {

enum class MediaKind { IMAGE, AUDIO, VIDEO, TEXT, DOCUMENT, OTHER };

// "IMAGE", "AUDIO", ... as the JSON forms write them.
std::string_view media_kind_name(MediaKind kind);

// The text after the last dot of the last component, ASCII capitals folded;
// none for "..", a name without a dot or whose only dot leads, or a name
// that is not valid UTF-8. A name ending in a dot gives the empty extension.
std::optional<std::string> file_extension(const std::filesystem::path& path);

MediaKind media_kind_for_path(const std::filesystem::path& path);
bool is_recognisable_picture(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
