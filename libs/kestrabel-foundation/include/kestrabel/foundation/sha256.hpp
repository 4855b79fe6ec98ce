#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrabel {

// SHA-256, the one digest of the system (block ids, file hashes, key
// schedules). Incremental use: update() any number of times, then finish().
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Digest finish();

  static Digest of(std::span<const std::uint8_t> bytes);
  static Digest of(std::string_view bytes);

 private:
  alignas(64) std::array<std::uint8_t, 128> state_{};
};

// Lower-case hexadecimal text of any byte string.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace kestrabel
