#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrabel::network {

// 32 bytes that must stay private: session keys, shared secrets, seat keys.
// Wiped when dropped and compared without stopping at the first difference.
// Deliberately has no stream operator and no debug rendering, so a key can
// reach a log or an error text only by someone copying its bytes out on
// purpose.
class Secret32 {
 public:
  static constexpr std::size_t kSize = 32;

  Secret32() = default;  // all zero
  explicit Secret32(std::span<const std::uint8_t, kSize> bytes);
  Secret32(const Secret32& other) = default;
  Secret32& operator=(const Secret32& other) = default;
  Secret32(Secret32&& other) noexcept;
  Secret32& operator=(Secret32&& other) noexcept;
  ~Secret32();

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }
  std::span<std::uint8_t, kSize> mutable_bytes() { return bytes_; }

  // Constant-time comparison over all 32 bytes.
  friend bool operator==(const Secret32& a, const Secret32& b);

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// Overwrites memory in a way the compiler does not elide.
void wipe(std::span<std::uint8_t> bytes);

// Compares two byte strings over their whole length without an early exit
// (lengths are compared first; they are not secret).
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kestrabel::network
