#pragma once

// A small text file of names handed to the window unchanged.

#include <cstdint>
#include <filesystem>
#include <string>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core::importing {

inline constexpr std::uint64_t LIST_FILE_CAP = 524288;  // 512 KiB, read

Result<std::string> read_list_file(const std::filesystem::path& path);

// The last component as text; the whole path when there is none.
std::string file_name_or_path(const std::filesystem::path& path);

}  // namespace kestrabel::core::importing
