#include "kestrabel/network/base64.hpp"

#include <sodium.h>

#include "base64_codec.hpp"
#include "bytes.hpp"

namespace kestrabel::network {

namespace {

// Keys, nonces, proofs and public values (at most 64 bytes) go through
// libsodium's constant-time codec; anything longer is material or a sealed
// body, whose codec is the fast one.
constexpr std::size_t kSecretBytes = 64;
constexpr std::size_t kSecretText = (kSecretBytes + 2) / 3 * 4;

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kSecretBytes) return detail::encode_base64_fast(bytes);
  detail::ensure_sodium();
  const std::size_t encoded = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(encoded, '\0');  // includes the terminating NUL libsodium writes
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= kSecretBytes) {
    out += encode_base64(bytes);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  detail::encode_base64_into(bytes, out.data() + at);
}

namespace {
bool in_alphabet_or_padding(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}
}  // namespace

// libsodium's decoder with the original variant, no ignored characters and
// no end pointer checks the padding, the unused bits and that nothing follows.
// Its character test misreads bytes above 0x7f (they arrive as negative
// chars), so some pass as letters; the character check up front closes that
// gap, and the length check keeps the buffer bound simple.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  detail::ensure_sodium();
  if (text.size() % 4 != 0) return std::nullopt;
  // libsodium's arguments must not be null, which an empty vector's data is.
  if (text.empty()) return std::vector<std::uint8_t>{};
  if (text.size() > kSecretText) {
    std::vector<std::uint8_t> out;
    if (!detail::decode_base64_fast(text, out)) return std::nullopt;
    return out;
  }
  for (char c : text) {
    if (!in_alphabet_or_padding(c)) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t written = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

}  // namespace kestrabel::network
