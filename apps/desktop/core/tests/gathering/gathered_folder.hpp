#pragma once

#include <filesystem>
#include <fstream>

namespace kestrabel::core::gathering::testing {

// Three files under `dir`, two of them the same bytes: a.txt, sub/b.txt (a
// subfolder's copy of it) and c.txt.
inline void write_gathered_folder(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "a.txt") << "same bytes";
  std::ofstream(dir / "sub" / "b.txt") << "same bytes";
  std::ofstream(dir / "c.txt") << "other";
}

}  // namespace kestrabel::core::gathering::testing
