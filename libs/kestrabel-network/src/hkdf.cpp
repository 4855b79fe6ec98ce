/*
 * Derives keys with HKDF over HMAC-SHA-256, using libsodium's streaming calls: extract condenses
 * salt and input material into one 32-byte key, and expand stretches that key into output bound to
 * an info string. Both wipe the HMAC state after use, because it is computed from the key.
 */
#include "kestrabel/network/hkdf.hpp"

#include <sodium.h>

#include <algorithm>

#include "bytes.hpp"

namespace kestrabel::network {

Secret32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  detail::ensure_sodium();
  crypto_auth_hmacsha256_state state;
  Secret32 prk;
  crypto_auth_hmacsha256_init(&state, salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&state, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&state, prk.mutable_bytes().data());
  sodium_memzero(&state, sizeof state);
  return prk;
}

std::vector<std::uint8_t> hkdf_expand(const Secret32& prk, std::span<const std::uint8_t> info,
                                      std::size_t length) {
  detail::ensure_sodium();
  constexpr std::size_t kHashLen = crypto_auth_hmacsha256_BYTES;
  // HKDF allows at most 255 blocks, so a longer request is cut to 255 * 32 = 8160 bytes without an
  // error. The cap also ends the loop before the one-byte counter could repeat a value.
  length = std::min(length, 255 * kHashLen);
  std::vector<std::uint8_t> okm;
  okm.reserve(length);
  std::array<std::uint8_t, kHashLen> block{};
  std::size_t block_len = 0;  // T(0) is empty
  for (std::uint8_t counter = 1; okm.size() < length; ++counter) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.bytes().data(), prk.bytes().size());
    crypto_auth_hmacsha256_update(&state, block.data(), block_len);
    crypto_auth_hmacsha256_update(&state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    block_len = kHashLen;
    // The last block is cut to what is still missing: for 40 bytes the first round takes 32 and
    // the second 8.
    const std::size_t take = std::min(kHashLen, length - okm.size());
    okm.insert(okm.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  }
  sodium_memzero(block.data(), block.size());
  return okm;
}

Secret32 hkdf_expand32(const Secret32& prk, std::string_view info) {
  std::vector<std::uint8_t> okm = hkdf_expand(prk, detail::as_bytes(info), Secret32::kSize);
  Secret32 key(std::span<const std::uint8_t, Secret32::kSize>(okm.data(), Secret32::kSize));
  wipe(okm);
  return key;
}

}  // namespace kestrabel::network
