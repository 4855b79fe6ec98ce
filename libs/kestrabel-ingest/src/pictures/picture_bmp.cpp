// BMP decoding, our own.
//
// Read: the Windows headers (core 12 bytes, info 40, its versions 52, 56,
// 108 and 124) and the OS/2 2.x header (16 to 64 bytes); uncompressed
// pixels of 1, 2, 4 and 8 bits through a palette and of 16, 24 and 32 bits;
// BI_BITFIELDS and BI_ALPHABITFIELDS masks at 16 and 32 bits; rows bottom-up
// (positive height) or top-down (negative). Refused as undecodable: the RLE
// compressions, embedded JPEG or PNG, OS/2 Huffman, and pixel data shorter
// than the rows the header promises. Alpha is dropped; a palette index past
// the palette gives black.

#include <algorithm>
#include <bit>

#include "pictures/picture_decoders.hpp"
#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest::picture_detail {

namespace {


constexpr std::uint32_t BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// One colour channel of a packed pixel, scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t top = 0;  // the channel's largest value

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    top = m >> shift;
  }
  std::uint8_t of(std::uint32_t pixel) const {
    if (top == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
  }
};

}  // namespace

std::optional<RgbPicture> decode_bmp(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* b = bytes.data();
  const std::size_t size = bytes.size();
  if (size < 18 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t header = le32(b + 14);
  if (header < 12 || header > size - 14) return std::nullopt;

  std::uint64_t width = 0, height = 0;
  bool top_down = false;
  std::uint32_t bits = 0, compression = BI_RGB, colours_used = 0;
  std::size_t entry = 4;  // bytes per palette entry
  if (header == 12) {
    width = le16(b + 18);
    height = le16(b + 20);
    bits = le16(b + 24);
    entry = 3;
  } else if (header >= 16) {
    const auto w = static_cast<std::int32_t>(le32(b + 18));
    const auto h = static_cast<std::int32_t>(le32(b + 22));
    if (w <= 0 || h == 0) return std::nullopt;
    width = static_cast<std::uint64_t>(w);
    top_down = h < 0;
    height = h < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(h)) : static_cast<std::uint64_t>(h);
    bits = le16(b + 28);
    if (header >= 20) compression = le32(b + 30);
    if (header >= 36) colours_used = le32(b + 46);
    // The OS/2 2.x header numbers its compressions differently; only
    // uncompressed pixels are read from it.
    const bool windows = header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
    if (!windows && compression != BI_RGB) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!within_decode_limit(width, height)) return std::nullopt;

  const bool packed = bits == 16 || bits == 32;
  const bool masked = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  if (compression != BI_RGB && !(masked && packed)) return std::nullopt;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::nullopt;
  }

  // Masks sit right after the info header's 40 bytes, inside the longer
  // headers or after the 40-byte one.
  std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // 16 bits: 5-5-5
  if (bits == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  std::size_t palette_start = 14 + header;
  if (masked) {
    if (size < 14 + 40 + 12) return std::nullopt;
    for (int i = 0; i < 3; ++i) masks[i] = le32(b + 54 + 4 * i);
    if (header == 40) palette_start += compression == BI_ALPHABITFIELDS ? 16 : 12;
  }

  std::uint64_t offset = le32(b + 10);
  std::vector<std::uint8_t> palette;  // RGB triples
  if (bits <= 8) {
    std::uint64_t count = std::uint64_t{1} << bits;
    if (colours_used != 0 && colours_used < count) count = colours_used;
    const std::uint64_t end = offset >= palette_start && offset <= size ? offset : size;
    const std::uint64_t room = end > palette_start ? (end - palette_start) / entry : 0;
    count = std::min(count, room);
    palette.resize(static_cast<std::size_t>(count) * 3);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = b + palette_start + i * entry;
      palette[i * 3] = e[2];
      palette[i * 3 + 1] = e[1];
      palette[i * 3 + 2] = e[0];
    }
    if (offset == 0) offset = palette_start + count * entry;
  } else if (offset == 0) {
    offset = palette_start;
  }

  const std::uint64_t stride = (saturating_mul(width, bits) + 31) / 32 * 4;
  if (offset > size || saturating_mul(stride, height) > size - offset) return std::nullopt;

  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  RgbPicture out = allocate_rgb(w, h);
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  const std::size_t colours = palette.size() / 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t stored = top_down ? y : h - 1 - y;
    const std::uint8_t* row = b + offset + stored * stride;
    std::uint8_t* px = &out.pixels[static_cast<std::size_t>(y) * w * 3];
    for (std::uint32_t x = 0; x < w; ++x, px += 3) {
      switch (bits) {
        case 24:
          px[0] = row[x * 3 + 2];
          px[1] = row[x * 3 + 1];
          px[2] = row[x * 3];
          break;
        case 16:
        case 32: {
          const std::uint32_t v = bits == 16 ? le16(row + x * 2) : le32(row + std::size_t{x} * 4);
          px[0] = red.of(v);
          px[1] = green.of(v);
          px[2] = blue.of(v);
          break;
        }
        default: {
          const std::uint64_t bit = std::uint64_t{x} * bits;
          const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
          const std::size_t index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
          if (index < colours) {
            px[0] = palette[index * 3];
            px[1] = palette[index * 3 + 1];
            px[2] = palette[index * 3 + 2];
          }
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace kestrabel::ingest::picture_detail
