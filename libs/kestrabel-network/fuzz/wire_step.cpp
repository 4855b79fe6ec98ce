// libFuzzer target: any bytes as a /pair body (Step). Must never crash; a
// step reads only from a well-formed text and writes and reads back to the
// same value and bytes; a refused one is marked well formed exactly when the
// text parses.

#include <cstdlib>
#include <string_view>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/network/step.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto step = read_step(text);
  const bool parses = kestrabel::json::parse(text).ok();
  if (!step.ok()) {
    if (step.error().well_formed != parses) std::abort();
    return 0;
  }
  if (!parses) std::abort();  // no step is read from a malformed text
  const std::string written = write_step(*step);
  auto again = read_step(written);
  if (!again.ok() || !(*again == *step) || write_step(*again) != written) std::abort();
  return 0;
}
