/*
 * Turns bytes into text over CODE_ALPHABET, one symbol per byte, and derives an installation's
 * handle that way from a labelled SHA-256 digest.
 */
#include "kestrabel/network/code_alphabet.hpp"

#include "bytes.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/labels.hpp"

namespace kestrabel::network {

std::string code_alphabet_char(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.push_back(CODE_ALPHABET[b % CODE_ALPHABET.size()]);
  return out;
}

std::string discovery_handle(std::string_view installation_id) {
  Sha256 hash;
  hash.update(labels::DISCOVERY_LABEL);
  // The id's length is hashed ahead of it, as 8 big-endian bytes.
  hash.update(detail::u64_big_endian(installation_id.size()));
  hash.update(installation_id);
  const Sha256::Digest digest = hash.finish();
  // Eight digest bytes give a handle of eight symbols.
  return code_alphabet_char(std::span<const std::uint8_t>(digest.data(), 8));
}

}  // namespace kestrabel::network
