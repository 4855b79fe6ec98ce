// libFuzzer target: any bytes as a /pair answer (Stepped). Must never crash;
// an answer that reads renders its debug text, writes, and reads back to the
// same value and bytes.

#include <cstdlib>
#include <string_view>

#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/network/stepped.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stepped = read_stepped(text);
  if (!stepped.ok()) return 0;
  (void)show_stepped(*stepped);
  const std::string written = write_stepped(*stepped);
  auto again = read_stepped(written);
  if (!again.ok() || !(*again == *stepped) || write_stepped(*again) != written) std::abort();
  return 0;
}
