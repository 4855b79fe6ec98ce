// libFuzzer target: any bytes as base64 content sent by a host or a peer.
// Must never crash; what it accepts must be what the strict decoder
// accepts, with the same bytes, and every refusal one of its four
// descriptions. Placed after a long run of valid text (so that it is
// checked a piece at a time, at and across a piece's edge), the blob check
// must accept and refuse it as the whole text is decoded.

#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/join/content.hpp"

using namespace kestrabel::network;

namespace {

void check_long(std::string_view text, std::size_t lead) {
  std::string whole(lead, 'A');
  whole.append(text);
  const auto strict = decode_base64(whole);
  const std::string hash = strict ? kestrabel::hex_lower(kestrabel::Sha256::of(*strict)) : std::string(64, '0');
  const auto checked = check_blob_content(hash, hash, whole);
  if (checked.ok() != strict.has_value()) std::abort();
  if (checked.ok() && *checked != *strict) std::abort();
  if (!checked.ok() && checked.error() != decode_base64_content(whole).error()) std::abort();
}

}  // namespace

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
  // Four pieces of text before it, so the input begins a piece; and so that
  // a piece's edge falls in its middle.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  check_long(text, 4 * kPiece);
  check_long(text, 4 * kPiece - size / 8 * 4);
  return 0;
}
