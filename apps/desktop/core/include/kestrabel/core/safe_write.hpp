#pragma once

// Safe file writing: the whole content goes to a temporary beside the target,
// is forced to disk and renamed over the target, so a reader sees the old
// file or the new one, never a half-written one. Before each write, stale
// temporaries of the same target (".{short}." ... ".part", last modified more
// than an hour before the folder was listed) are swept away.
//
// A folder is listed once per process; the listings are kept in one cache of
// at most 256 folders behind one lock.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core {

// An operating-system error (errno and its text), or the invalid-input error
// of a target without a folder.
struct IoError {
  int code = 0;
  std::string message;
  bool operator==(const IoError&) const = default;
};

inline constexpr std::string_view kNoDirectory = "a file with no directory to put it in";

// Writes `content` to `target` through a temporary and a rename. On failure
// the target keeps its previous state and no temporary is left.
Result<void, IoError> write_file_safely(const std::filesystem::path& target, std::string_view content);

// Removes the stale temporaries of `target_name` in `folder`. Never fails.
void clear_leftover_temporaries(const std::filesystem::path& folder, std::string_view target_name);

// A name of at most 180 bytes as it is; a longer one cut at the last
// character boundary at or below 160 bytes, then "~" and the first 16 hex
// digits of the SHA-256 of the whole name.
std::string short_file_name(std::string_view name);

// ".{short}.{pid}.{counter}.part"
std::string temporary_file_name(std::string_view short_name, std::uint64_t pid, std::uint64_t counter);

// The number of folders in the listing cache (for tests of its bound).
std::size_t leftover_cache_size();

}  // namespace kestrabel::core
