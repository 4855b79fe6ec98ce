// libFuzzer target: any bytes as an .ods file through the pre-scan and,
// when it lets the file through, through read_spreadsheet. Must never
// crash, and a laid-out sheet's lines must match its table.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrabel/ingest/spreadsheet.hpp"

namespace {

const std::filesystem::path& input_path() {
  static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                            ("kestrabel-fuzz-ods-" + std::to_string(::getpid()) + ".ods");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& path = input_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!kestrabel::ingest::ods_prescan(path)) {
    auto document = kestrabel::ingest::read_spreadsheet(path);
    std::size_t lines = 0;
    for (char c : document.text) lines += c == '\n';
    std::size_t expected = 0;
    for (const auto& table : document.tables) expected += table.rows.size() + 1;
    if (lines < expected) std::abort();
  }
  std::filesystem::remove(path);
  return 0;
}
