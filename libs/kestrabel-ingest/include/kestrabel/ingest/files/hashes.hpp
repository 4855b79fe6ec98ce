#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::ingest {

inline constexpr std::size_t HASH_READ_BLOCK = 65536;
inline constexpr std::size_t FINGERPRINT_SPAN = 65536;

// SHA-256 of every byte from the file's current position to its end, as 64
// lower-case hexadecimal characters.
FileResult<std::string> file_sha256(OpenFile& file);

// SHA-256 of size (u64 LE), modification time in ms (u64 LE), the first
// 64 KiB and, for files over 128 KiB, the last 64 KiB. A cache key only.
FileResult<std::string> fingerprint_of_open_file(OpenFile& file, std::uint64_t size,
                                                  std::uint64_t modified_ms);
FileResult<std::string> file_fingerprint(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
