#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::ingest {

// Width and height from a picture's header (PNG, GIF, BMP, JPEG, WebP,
// TIFF, HEIF, AVIF), read from the file's current position through an 8 KiB buffer.
// None for an unrecognised format or a malformed header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(OpenFile& file);

}  // namespace kestrabel::ingest
