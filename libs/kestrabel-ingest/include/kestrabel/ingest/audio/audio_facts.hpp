#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/folder_scan.hpp"

namespace kestrabel::ingest {

// Duration, sample rate, channels and tags of an audio file, probed from
// its header and tags through a 64 KiB buffer (the stream is never read
// whole). None when the container cannot be probed or nothing was found.
std::optional<MediaFacts> audio_facts(OpenFile& file, const std::filesystem::path& path);

// One tag by its meaning (title, album, artist or album artist, tempo) or,
// for any other tag, by its name upper-cased without spaces and "_" (KEY,
// INITIALKEY, TKEY). Values are trimmed; an empty one is ignored.
void apply_audio_tag(MediaFacts& facts, std::string_view name, std::string_view value);

}  // namespace kestrabel::ingest
