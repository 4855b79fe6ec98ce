#pragma once

// libsodium's base64 codec (the standard alphabet, padded), which the fast
// one must match exactly: the reference of its tests and its fuzz target.

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::network {

inline std::string sodium_encoded(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  const auto* data = bytes.data() == nullptr ? reinterpret_cast<const std::uint8_t*>("") : bytes.data();
  sodium_bin2base64(out.data(), out.size(), data, bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Nothing where `text` is not whole groups of four symbols of the alphabet.
inline std::optional<std::vector<std::uint8_t>> sodium_decoded(std::string_view text) {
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

}  // namespace kestrabel::network
