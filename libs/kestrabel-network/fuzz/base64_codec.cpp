// libFuzzer target: the fast base64 codec against libsodium's. Any bytes
// are decoded by both (they must agree on refusing and on the bytes), and
// encoded by both (they must write the same text), at lengths well past the
// vector steps. Must never crash or read past its input.

#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/sodium_base64.hpp"
#include "base64_codec.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sodium_init() < 0) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> fast;
  const bool ok = detail::decode_base64_fast(text, fast);
  const auto reference = sodium_decoded(text);
  if (ok != reference.has_value()) std::abort();
  if (ok && fast != *reference) std::abort();

  const std::string encoded = sodium_encoded(std::span(data, size));
  if (detail::encode_base64_fast(std::span(data, size)) != encoded) std::abort();
  std::vector<std::uint8_t> back;
  if (!detail::decode_base64_fast(encoded, back) || back != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
