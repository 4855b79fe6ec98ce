/*
 * Holds 32-byte secrets that are zeroed when moved from or destroyed, along with the comparison
 * and wiping helpers built on libsodium.
 */
#include "kestrabel/network/secret.hpp"

#include <sodium.h>

namespace kestrabel::network {

Secret32::Secret32(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// The source is zeroed after the copy, so a move does not leave a second copy of the key behind.
Secret32::Secret32(Secret32&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

Secret32& Secret32::operator=(Secret32&& other) noexcept {
  // Without this test, a self-move would wipe the key it had just assigned.
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe(other.bytes_);
  }
  return *this;
}

Secret32::~Secret32() { wipe(bytes_); }

bool operator==(const Secret32& a, const Secret32& b) {
  return crypto_verify_32(a.bytes_.data(), b.bytes_.data()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kestrabel::network
