#pragma once

// A test that needs a program or file the set-up installs (ffmpeg, convert,
// sqlite3, the stand-in recognition models) skips without it on a developer's
// machine and fails under CI (CI=true), where scripts/setup.sh has installed
// everything: a skipped test there would pass for nothing. What a machine
// cannot do at all (no user namespaces, not root, no IPv6) stays a plain
// GTEST_SKIP.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrabel::testing {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Whether `program` is an executable file in a folder of PATH.
inline bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate = (std::filesystem::path(folder) / program).string();
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return true;
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return false;
}

}  // namespace kestrabel::testing

// Use in a test body or SetUp(): KESTRABEL_NEEDS(have_ffmpeg(), "ffmpeg is not installed");
#define KESTRABEL_NEEDS(present, why)                                                    \
  if (present) {                                                                         \
  } else if (::kestrabel::testing::in_ci())                                              \
    GTEST_FAIL() << why << " (under CI scripts/setup.sh installs it)";                   \
  else                                                                                   \
    GTEST_SKIP() << why
