// Fuzz target: any bytes as one JSON text through the parser and the typed
// free-value reader. Must never crash; what reads is written, and the written
// text reads back and writes to the same bytes. Reading is bounded by the
// nesting budget, so deep input is refused, never overflows the stack.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json.hpp"

using namespace kestrabel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  auto typed = json::read_body<json::Value>(text);
  if (parsed.ok() != typed.ok()) std::abort();
  if (!parsed) {
    if (parsed.error().message().empty()) std::abort();
    return 0;
  }
  const std::string written = json::to_json(*parsed);
  auto again = json::parse(written);
  if (!again) std::abort();
  if (json::to_json(*again) != written) std::abort();
  return 0;
}
