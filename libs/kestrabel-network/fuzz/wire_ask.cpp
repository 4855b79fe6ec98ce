// libFuzzer target: any bytes as a whole Ask body and as the message of a
// Counted. Must never crash; an Ask that reads writes, and its text reads
// back to the same Ask and the same bytes.

#include <cstdlib>
#include <string_view>

#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/counted.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_counted<Ask>(text);
  auto ask = read_ask_body(text);
  if (!ask.ok()) return 0;
  auto written = write_ask(*ask);
  if (!written.ok()) std::abort();
  auto again = read_ask_body(*written);
  if (!again.ok() || !(*again == *ask)) std::abort();
  if (*write_ask(*again) != *written) std::abort();
  return 0;
}
