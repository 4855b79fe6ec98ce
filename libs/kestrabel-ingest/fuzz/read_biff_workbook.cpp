// libFuzzer target: any bytes as a compound document file through
// read_biff_workbook with the reader's budgets. Must never crash, and a
// refusal or the summaries must keep within what the budget allows.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrabel/ingest/sheets/biff.hpp"

namespace {

const std::filesystem::path& input_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrabel-fuzz-biff-" + std::to_string(::getpid()) + ".xls");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& path = input_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto file = kestrabel::ingest::open_ordinary_file(path);
  if (!file) std::abort();
  auto outcome = kestrabel::ingest::read_biff_workbook(std::move(*file), size, kestrabel::ingest::SurveyBudget{});
  if (auto* sheets = std::get_if<std::vector<kestrabel::ingest::SheetSummary>>(&outcome)) {
    if (sheets->size() > 1000) std::abort();
    for (const auto& sheet : *sheets) {
      if (sheet.records > size / 2 + 1024) std::abort();
    }
  }
  std::filesystem::remove(path);
  return 0;
}
