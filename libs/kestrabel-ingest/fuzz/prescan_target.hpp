// The body of the three spreadsheet pre-scan targets: any bytes as a file of
// the given extension through the pre-scan and, when it lets the file
// through, through read_spreadsheet. Must never crash, and a laid-out
// sheet's lines must match its table.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrabel/ingest/sheets/spreadsheet.hpp"

namespace kestrabel::ingest::fuzzing {

template <class Prescan>
int prescan_then_read(const std::uint8_t* data, std::size_t size, const std::string& extension, Prescan prescan) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("kestrabel-fuzz-" + extension + "-" + std::to_string(::getpid()) + "." + extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!prescan(path)) {
    auto document = read_spreadsheet(path);
    std::size_t lines = 0;
    for (char c : document.text) lines += c == '\n';
    std::size_t expected = 0;
    for (const auto& table : document.tables) expected += table.rows.size() + 1;
    if (lines < expected) std::abort();
  }
  std::filesystem::remove(path);
  return 0;
}

}  // namespace kestrabel::ingest::fuzzing
