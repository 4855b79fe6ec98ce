#pragma once

// Safe file names and capped reads: naming a file after another machine's
// name for it, telling whether its kind may be opened on this machine, and
// reading a local file whole only when it is no longer than a cap. The reads
// block; callers run them on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::ingest {

// A file name that the file system accepts, made from another machine's
// name for a file: the text after the last slash or backslash, trailing dots
// and spaces removed, each of " * : < > ? | made "_"; "file" when that is
// empty, holds a control character (below U+0020, or U+007F to U+009F) or is
// a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9,
// LPT0-9, before the first ".", trailing spaces removed, any ASCII case).
std::string safe_file_name(std::string_view name);

// True when the kind of the (safe) name, ASCII case ignored, is not OPENABLE
// in the table of file kinds; a name without a dot does not run programs.
bool runs_programs(std::string_view name);

// The file's bytes; nothing when it holds more than `cap` bytes (its length
// is checked first, and at most cap + 1 bytes are ever read, so a file that
// grows meanwhile is caught too); or the error of opening or reading it.
// Anything but a regular file is refused as not ordinary.
Result<std::optional<std::vector<std::uint8_t>>, FileError> read_file_capped(
    const std::filesystem::path& path, std::uint64_t cap);

// The file's bytes only when it holds at most `cap` bytes and their
// lower-case hex SHA-256 is `hash`; nothing otherwise, errors included.
std::optional<std::vector<std::uint8_t>> check_file_hash(const std::filesystem::path& path, std::string_view hash,
                                                         std::uint64_t cap);

}  // namespace kestrabel::ingest
