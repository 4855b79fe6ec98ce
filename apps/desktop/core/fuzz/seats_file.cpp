// Fuzz target: the bytes as seats.json. load_seats must never crash and
// gives either no seats or seats that write back to a text that loads to
// the same seats.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrabel/core/hosting/seats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kestrabel-fuzz-seats-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using namespace kestrabel::core::hosting;
  const SavedSeats seats = load_seats(file);
  if (!seats.empty()) {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << seats_json(seats);
    }
    if (load_seats(file) != seats) std::abort();
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return 0;
}
