/*
 * Gives the ingest tests their common helpers: the temporary folder and file reader from the
 * shared testing library, repeatable filler bytes, and a search for an office program.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::ingest::testing {

using ::kestrabel::testing::TempFolder;

using ::kestrabel::testing::read_file;

// The standard fixes mt19937's output, so a seed gives the same bytes everywhere.
inline std::string varied_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// LibreOffice's soffice on PATH, for tests that make office documents.
inline std::optional<std::filesystem::path> office_on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    auto candidate = std::filesystem::path(dir) / "soffice";
    // The first executable match wins, in PATH order.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace kestrabel::ingest::testing
