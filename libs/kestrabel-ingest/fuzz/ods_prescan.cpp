// libFuzzer target: any bytes as an .ods file through its pre-scan, then
// read_spreadsheet when it passes.

#include "prescan_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrabel::ingest::fuzzing::prescan_then_read(
      data, size, "ods", [](const std::filesystem::path& path) { return kestrabel::ingest::ods_prescan(path); });
}
