#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::records {

// The stretches of a file that its fingerprint reads.
inline constexpr std::uint64_t kFingerprintStretch = 64 * 1024;

// A media item's checksum: hex(SHA-256(u64le(size) u64le(modified_ms) head
// tail)), where head is the first 64 KiB (the whole file when shorter) and
// tail the last 64 KiB, read only when the file is larger than 128 KiB
// (empty otherwise). It is not a digest of the whole file.
std::string fingerprint_digest(std::uint64_t size, std::uint64_t modified_ms,
                               std::span<const std::uint8_t> head,
                               std::span<const std::uint8_t> tail);

// Takes the fingerprint of the file at `path`: size and modification time
// (milliseconds since 1970, 0 before it) from the open file, then its
// stretches. The error is "cannot fingerprint {path}: {reason}".
Result<std::string> file_fingerprint(const std::filesystem::path& path);

}  // namespace kestrabel::records
