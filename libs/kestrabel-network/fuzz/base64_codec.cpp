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

#include "base64_codec.hpp"

using namespace kestrabel::network;

namespace {

std::optional<std::vector<std::uint8_t>> sodium_decoded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (const char c : text) {
    const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
    if (!symbol) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 1);
  std::size_t written = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sodium_init() < 0) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> fast;
  const bool ok = detail::decode_base64_fast(text, fast);
  const auto reference = sodium_decoded(text);
  if (ok != reference.has_value()) std::abort();
  if (ok && fast != *reference) std::abort();

  std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data == nullptr ? reinterpret_cast<const std::uint8_t*>("") : data,
                    size, sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();
  if (detail::encode_base64_fast(std::span(data, size)) != encoded) std::abort();
  std::vector<std::uint8_t> back;
  if (!detail::decode_base64_fast(encoded, back) || back != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
