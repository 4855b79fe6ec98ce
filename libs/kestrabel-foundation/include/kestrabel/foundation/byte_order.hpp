#pragma once

// Whole numbers stored as bytes: least significant first (little-endian) or
// most significant first (big-endian). The caller has checked that the
// bytes are there.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrabel {

// The first `n` bytes (at most 8) of `p`.
constexpr std::uint64_t read_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}
constexpr std::uint64_t read_be(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

constexpr std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(read_le(p, 2)); }
constexpr std::uint32_t le32(const std::uint8_t* p) { return static_cast<std::uint32_t>(read_le(p, 4)); }
constexpr std::uint64_t le64(const std::uint8_t* p) { return read_le(p, 8); }
constexpr std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(read_be(p, 2)); }
constexpr std::uint32_t be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(read_be(p, 4)); }

// The same at byte `at` of `bytes`.
constexpr std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) { return le16(bytes.data() + at); }
constexpr std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) { return le32(bytes.data() + at); }
constexpr std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) { return be16(bytes.data() + at); }

}  // namespace kestrabel
