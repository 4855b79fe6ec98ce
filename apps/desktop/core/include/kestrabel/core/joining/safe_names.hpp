#pragma once

// Safe file names and capped reads, used by both ends of a joined
// comparison: naming a file after another machine's name for it, telling
// whether its kind may be opened on this machine, and reading a local file
// whole only when it is no longer than a cap. The reads block; callers run
// them on the blocking pool.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::core::joining {

// The kinds of file (lower-case extensions without the dot) that this
// machine opens in their own application; every other kind can run
// programs.
inline constexpr std::array<std::string_view, 77> openable_extensions = {
    "pdf",  "txt",  "md",   "rtf",  "csv",     "tsv",    "json",    "doc",   "docx", "xls",  "xlsx",
    "ppt",  "pptx", "odt",  "ods",  "odp",     "pages",  "numbers", "key",   "epub", "png",  "jpg",
    "jpeg", "gif",  "webp", "heic", "heif",    "avif",   "tif",     "tiff",  "bmp",  "psd",  "psb",
    "ai",   "eps",  "dng",  "cr2",  "cr3",     "nef",    "arw",     "raf",   "orf",  "rw2",  "mp3",
    "wav",  "flac", "m4a",  "aac",  "ogg",     "oga",    "opus",    "aif",   "aiff", "mp4",  "m4v",
    "mov",  "webm", "avi",  "mkv",  "mpg",     "mpeg",   "fig",     "sketch", "xd",  "indd", "afdesign",
    "afphoto", "blend", "step", "stp", "stl",  "obj",    "fbx",     "glb",   "gltf", "dwg",  "dxf",
};

// A file name that the file system accepts, made from another machine's
// name for a file: the text after the last slash or backslash, trailing dots
// and spaces removed, each of " * : < > ? | made "_"; "file" when that is
// empty, holds a control character (below U+0020, or U+007F to U+009F) or is
// a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9,
// LPT0-9, before the first ".", trailing spaces removed, any ASCII case).
std::string safe_file_name(std::string_view name);

// True when the kind of the (safe) name is not among openable_extensions,
// ASCII case ignored; a name without a dot does not run programs.
bool runs_programs(std::string_view name);

// The file's bytes; nothing when it holds more than `cap` bytes (its length
// is checked first, and at most cap + 1 bytes are ever read, so a file that
// grows meanwhile is caught too); or the error of opening or reading it.
// Anything but a regular file is refused as not ordinary.
Result<std::optional<std::vector<std::uint8_t>>, ingest::FileError> read_file_capped(
    const std::filesystem::path& path, std::uint64_t cap);

// The file's bytes only when it holds at most `cap` bytes and their
// lower-case hex SHA-256 is `hash`; nothing otherwise, errors included.
std::optional<std::vector<std::uint8_t>> check_file_hash(const std::filesystem::path& path, std::string_view hash,
                                                         std::uint64_t cap);

}  // namespace kestrabel::core::joining
