// libFuzzer target: any bytes as base64 content sent by a host or a peer.
// Must never crash; what it accepts must be what the strict decoder
// accepts, with the same bytes, and every refusal one of its four
// descriptions.

#include <cstdlib>
#include <string_view>

#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/join/content.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_base64_content(text);
  auto strict = decode_base64(text);
  if (decoded.ok() != strict.has_value()) std::abort();
  if (decoded.ok() && *decoded != *strict) std::abort();
  if (!decoded.ok()) {
    const std::string& t = decoded.error().text;
    if (!(t.starts_with("Invalid symbol ") || t.starts_with("Invalid input length: ") ||
          t.starts_with("Invalid last symbol ") || t == "Invalid padding")) {
      std::abort();
    }
  }
  return 0;
}
