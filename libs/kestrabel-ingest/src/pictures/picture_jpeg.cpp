// JPEG decoding through TurboJPEG (the turbojpeg.h API of libjpeg-turbo 2.1).
//
// TurboJPEG keeps its error text in its handle (or a thread-local buffer)
// and prints nothing. Decoding stops at the first warning as well as at any
// error (TJFLAG_STOPONWARNING): libjpeg's warnings are how it reports a
// truncated or damaged file ("Premature end of JPEG file"), after which it
// fills the rest of the picture with gray, and a half-gray page would go on
// to recognition as garbage. Progressive files with an unreasonable number
// of scans are refused too (TJFLAG_LIMITSCANS).

#include <turbojpeg.h>

#include <algorithm>
#include <vector>

#include "pictures/picture_decoders.hpp"
#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest::picture_detail {

namespace {

class TurboDecompressor {
 public:
  TurboDecompressor() : handle_(tjInitDecompress()) {}
  ~TurboDecompressor() {
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  TurboDecompressor(const TurboDecompressor&) = delete;
  TurboDecompressor& operator=(const TurboDecompressor&) = delete;
  tjhandle get() const { return handle_; }

 private:
  tjhandle handle_;
};

constexpr int DECODE_FLAGS = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// What libjpeg holds beside the result for a progressive picture: the DCT
// coefficients of every block of every component at once (64 coefficients
// of 2 bytes a block, blocks padded to whole MCUs), read from the first
// frame header. Sequential pictures are decoded a band at a time: 0.
std::uint64_t progressive_coefficient_bytes(std::span<const std::uint8_t> bytes) {
  std::size_t at = 2;  // past SOI
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return 0;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 0;  // scan data or the end before any frame header
    const std::size_t length = be16(bytes, at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) {
      at += 2 + length;
      continue;
    }
    if ((marker & 0x03) != 0x02) return 0;  // SOF2, SOF6, SOF10 and SOF14 are progressive
    const std::size_t body = at + 4;
    if (length < 8 || body + length - 2 > bytes.size()) return 0;
    const std::uint64_t height = be16(bytes, body + 1);
    const std::uint64_t width = be16(bytes, body + 3);
    const std::size_t components = bytes[body + 5];
    if (length < 8 + 3 * components) return 0;
    std::uint64_t h_max = 1, v_max = 1;
    for (std::size_t c = 0; c < components; ++c) {
      const std::uint8_t sampling = bytes[body + 6 + 3 * c + 1];
      h_max = std::max<std::uint64_t>(h_max, sampling >> 4);
      v_max = std::max<std::uint64_t>(v_max, sampling & 0x0F);
    }
    // MCUs across and down; each component has h x v blocks in every MCU.
    const std::uint64_t mcus_across = (width + 8 * h_max - 1) / (8 * h_max);
    const std::uint64_t mcus_down = (height + 8 * v_max - 1) / (8 * v_max);
    std::uint64_t blocks = 0;
    for (std::size_t c = 0; c < components; ++c) {
      const std::uint8_t sampling = bytes[body + 6 + 3 * c + 1];
      blocks = saturating_add(blocks, saturating_mul(saturating_mul(mcus_across, sampling >> 4),
                                                     saturating_mul(mcus_down, sampling & 0x0F)));
    }
    return saturating_mul(blocks, 128);
  }
  return 0;
}

}  // namespace

std::optional<RgbPicture> decode_jpeg(std::span<const std::uint8_t> bytes) {
  TurboDecompressor tj;
  if (tj.get() == nullptr || bytes.empty()) return std::nullopt;
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  // A CMYK picture is decoded to four channels first and converted here.
  std::uint64_t working = cmyk ? saturating_mul(saturating_mul(w, h), 4) : 0;
  working = saturating_add(working, progressive_coefficient_bytes(bytes));
  if (!within_decode_limit(w, h, working)) return std::nullopt;

  RgbPicture out = allocate_rgb(w, h);
  if (!cmyk) {
    if (tjDecompress2(tj.get(), bytes.data(), size, out.pixels.data(), width, 0, height, TJPF_RGB,
                      DECODE_FLAGS) != 0) {
      return std::nullopt;
    }
    return out;
  }
  std::vector<std::uint8_t> inks(static_cast<std::size_t>(w) * h * 4);
  if (tjDecompress2(tj.get(), bytes.data(), size, inks.data(), width, 0, height, TJPF_CMYK, DECODE_FLAGS) != 0) {
    return std::nullopt;
  }
  // CMYK JPEGs are written by Adobe's programs with inverted inks (255 is
  // no ink), as libjpeg hands them back; that is taken to hold for all.
  const std::size_t n = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = inks[i * 4], m = inks[i * 4 + 1], y = inks[i * 4 + 2], k = inks[i * 4 + 3];
    out.pixels[i * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out.pixels[i * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out.pixels[i * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
  return out;
}

}  // namespace kestrabel::ingest::picture_detail
