#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::ingest {

// A decoded picture as 8-bit RGB, rows top to bottom, no padding.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes
};

// What a decoder may allocate for one picture, counted on its 8-bit RGB
// result before anything is allocated.
inline constexpr std::uint64_t PICTURE_DECODE_LIMIT = 536870912;  // 512 MiB

// Decodes the picture whose format its first bytes name (PNG, JPEG, GIF's
// first frame, WebP, TIFF's first page, BMP); alpha is dropped and no
// orientation is applied. None for an unknown format, damage, or a picture
// over PICTURE_DECODE_LIMIT.
std::optional<RgbPicture> decode_picture(std::span<const std::uint8_t> bytes);

// Resamples to exactly width x height with a separable Lanczos filter of
// window 3, in 32-bit floats.
RgbPicture resize_lanczos3(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);

// Encodes 8-bit gray (channels 1) or RGB (channels 3) pixels as PNG; the
// error is the encoder's description.
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height, int channels,
                                             std::span<const std::uint8_t> pixels);

// Width and height from the header of a picture held in memory, as
// picture_size reads them from a file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size_of_bytes(
    std::span<const std::uint8_t> bytes);

// A picture file is read whole before recognition, never beyond this.
inline constexpr std::uint64_t PICTURE_FILE_CAP = 134217728;  // 128 MiB

// The whole bytes of a picture file within PICTURE_FILE_CAP, or the
// sentence that refuses it ("could not be read: {}" or the size sentence).
Result<std::vector<std::uint8_t>> read_picture_bytes(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
