#pragma once

// The picture decoders behind decode_picture, one per format, and what they
// share. Internal to kestrabel-ingest.
//
// Every decoder learns the picture's size first, checks it against
// PICTURE_DECODE_LIMIT with within_decode_limit, and only then allocates
// pixels. Every one gives 8-bit RGB, alpha dropped (not blended), palettes
// and gray expanded, 16-bit samples reduced to 8, no orientation applied, and
// none for any error the library reports (a premature end of data included).
// None of them prints anything, keeps state between calls or takes a lock.

#include <cstdint>
#include <optional>
#include <span>

#include "kestrabel/ingest/pictures/pictures.hpp"

namespace kestrabel::ingest::picture_detail {

// a * b, or 2^64 - 1 when that overflows.
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// True when a width x height 8-bit RGB result (width * height * 3 bytes),
// plus `working` bytes the decoder needs beside it, stays within
// PICTURE_DECODE_LIMIT. A zero width or height never fits: an empty picture
// is no picture.
inline bool within_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t working = 0) {
  if (width == 0 || height == 0) return false;
  return saturating_add(saturating_mul(saturating_mul(width, height), 3), working) <= PICTURE_DECODE_LIMIT;
}

// An RGB picture of the given size with its pixels allocated (zeroed);
// call only after within_decode_limit.
inline RgbPicture allocate_rgb(std::uint32_t width, std::uint32_t height) {
  RgbPicture out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  return out;
}

std::optional<RgbPicture> decode_png(std::span<const std::uint8_t> bytes);
std::optional<RgbPicture> decode_jpeg(std::span<const std::uint8_t> bytes);
std::optional<RgbPicture> decode_gif(std::span<const std::uint8_t> bytes);
std::optional<RgbPicture> decode_webp(std::span<const std::uint8_t> bytes);
std::optional<RgbPicture> decode_tiff(std::span<const std::uint8_t> bytes);
std::optional<RgbPicture> decode_bmp(std::span<const std::uint8_t> bytes);

}  // namespace kestrabel::ingest::picture_detail
