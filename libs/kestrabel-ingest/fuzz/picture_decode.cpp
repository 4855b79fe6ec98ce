// libFuzzer target: any bytes through decode_picture and, when they decode,
// through the Lanczos3 resampler to a small size and back out as PNG; the
// header-size reader sees the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kestrabel/ingest/pictures/pictures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrabel::ingest;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)picture_size_of_bytes(bytes);
  auto picture = decode_picture(bytes);
  if (!picture) return 0;
  if (picture->width == 0 || picture->height == 0 ||
      picture->pixels.size() != std::size_t{picture->width} * picture->height * 3) {
    std::abort();  // a decoded picture is never empty and always whole
  }
  // Keep each run quick: shrinking a huge picture is slow and proves little.
  if (std::uint64_t{picture->width} * picture->height > (std::uint64_t{1} << 22)) return 0;
  const std::uint32_t w = picture->width % 23 + 1, h = picture->height % 19 + 1;
  RgbPicture small = resize_lanczos3(*picture, w, h);
  if (small.width != w || small.height != h || small.pixels.size() != std::size_t{w} * h * 3) std::abort();
  auto png = encode_png(w, h, 3, small.pixels);
  if (!png) std::abort();
  auto again = decode_picture(*png);
  if (!again || again->pixels != small.pixels) std::abort();
  return 0;
}
