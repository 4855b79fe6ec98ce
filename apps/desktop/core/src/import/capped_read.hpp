#pragma once

// Whole-file reads of small files, opened only as regular files and bounded
// before anything is allocated.

#include <cstdint>
#include <filesystem>
#include <string>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core::importing {

struct CappedRead {
  enum class Outcome { READ, TOO_LARGE, FAILED };
  Outcome outcome = Outcome::FAILED;
  std::string bytes;  // READ: the content; FAILED: the system's sentence
};

// Reads at most `cap` bytes; a file holding more (even one that grew since
// its size was looked at) is TOO_LARGE.
CappedRead read_capped(const std::filesystem::path& path, std::uint64_t cap);

}  // namespace kestrabel::core::importing
