// WebP decoding through libwebp (still pictures; an animated WebP is not
// decoded and gives none). The RGB mode writes the colour samples as stored
// and leaves alpha out. libwebp prints nothing.

#include <webp/decode.h>

#include "pictures/picture_decoders.hpp"

namespace kestrabel::ingest::picture_detail {

std::optional<RgbPicture> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation || features.width <= 0 || features.height <= 0) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(features.width), h = static_cast<std::uint32_t>(features.height);
  // Beside the result libwebp holds, for a lossless picture, all its pixels
  // as 32-bit ARGB (backward references reach anywhere above); for a lossy
  // one with alpha, the whole alpha plane.
  std::uint64_t working = 0;
  if (features.format == 2) {
    working = saturating_mul(saturating_mul(w, h), 4);
  } else if (features.has_alpha) {
    working = saturating_mul(w, h);
  }
  if (!within_decode_limit(w, h, working)) return std::nullopt;
  RgbPicture out = allocate_rgb(w, h);
  const int stride = features.width * 3;
  if (WebPDecodeRGBInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), stride) == nullptr) {
    return std::nullopt;
  }
  return out;
}

}  // namespace kestrabel::ingest::picture_detail
