/*
 * Exercises the picture code from outside: decoding, reading sizes from headers, Lanczos resizing,
 * PNG encoding and reading picture files under a size cap. Test pictures are built in memory with
 * the format libraries or by hand, decoded, and compared with the samples they were made from. One
 * list of good pictures feeds the decoding, threading and header-size tests, and a second list of
 * damaged bytes feeds the refusal and silence tests. A replaced operator new records the largest
 * request while a flag is up, which is how the test of oversized claims sees what a decode asked
 * for. That record must be reset before each watched call.
 */
#include "kestrabel/ingest/pictures/pictures.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/pictures/picture_size.hpp"
#include "picture_files.hpp"
#include "test_files.hpp"

// Allocations through operator new are watched while `g_watching` is set,
// so that a refused picture can be shown to allocate nothing large. This
// replaces operator new for the whole test program; it only counts.
namespace {
// Raised just around single decode_picture calls, so the requests made while building test bytes
// or reporting failures stay out of the record.
std::atomic<bool> g_watching{false};
// Holds the largest single request in bytes, not a running total. Memory that a C library takes by
// calling malloc itself does not pass through operator new and is not recorded here.
std::atomic<std::size_t> g_largest{0};
}  // namespace

// Standard containers and the default operator new[] reach this function too, so the buffer of a
// vector is seen as one request of its full size.
void* operator new(std::size_t size) {
  if (g_watching.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen` with the current record, so the loop tests again and ends
    // once this size is stored or another thread has recorded one at least as large.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null, which would look like a failure here, while operator new must
  // return a usable pointer even for size 0. Hence at least one byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// g++ sees malloc's memory freed through a replaced operator delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The size is ignored because free needs only the pointer. Both forms of delete must end in free,
// since operator new above takes its memory from malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kestrabel::ingest {
namespace {

using namespace kestrabel::ingest::testing;

// The largest difference between two pictures' samples (255 when their
// sizes differ).
int largest_difference(const RgbPicture& a, const RgbPicture& b) {
  // 255 is the widest gap two 8-bit samples can have, so a size mismatch fails every tolerance
  // used here. Returning early also keeps the loop below from indexing past the end of the shorter
  // picture.
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 255;
  int most = 0;
  // The samples are promoted to int before the subtraction, so 3 - 10 gives -7 and then 7 instead
  // of wrapping round.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) most = std::max(most, std::abs(a.pixels[i] - b.pixels[i]));
  return most;
}

// One encoded picture with the RGB samples it must decode to. A tolerance of 0 asks for identical
// samples; any other value is the limit for largest_difference.
struct DecodeCase {
  std::string name;
  Bytes bytes;
  RgbPicture expected;
  int tolerance = 0;  // largest difference allowed in any sample
};

// Builds every good picture in memory. The 13 x 7 size leaves rows that do not fill whole units:
// 13 pixels at 1 bit end inside a second byte, at 4 bits inside a seventh, and 39 bytes of 24-bit
// BMP need one byte of padding. A case added here is also picked up by the threading test and the
// header-size test.
std::vector<DecodeCase> decode_cases() {
  std::vector<DecodeCase> cases;
  const RgbPicture rgb = pattern(13, 7);
  const Bytes gray = gray_of(13, 7);
  const RgbPicture gray_rgb = gray_to_rgb(gray, 13, 7);
  const Palette palette16 = test_palette(16);
  const Bytes indices16 = index_pattern(13, 7, 16);
  // The expected picture for the 16-colour cases of PNG, GIF, TIFF and BMP alike, so those formats
  // are all held to the same samples.
  const RgbPicture indexed = through_palette(indices16, 13, 7, palette16);

  // PNG: every colour type, 16 bits, low depths, interlacing.
  cases.push_back({"png rgb", png_of(13, 7, PNG_COLOR_TYPE_RGB, 8, false, rgb.pixels), rgb});
  cases.push_back({"png rgb interlaced", png_of(13, 7, PNG_COLOR_TYPE_RGB, 8, true, rgb.pixels), rgb});
  cases.push_back({"png gray", png_of(13, 7, PNG_COLOR_TYPE_GRAY, 8, false, gray), gray_rgb});
  {
    Bytes rows;  // 1-bit gray: a checkerboard
    RgbPicture expected;
    expected.width = 13;
    expected.height = 7;
    for (std::uint32_t y = 0; y < 7; ++y) {
      // 13 one-bit pixels take two bytes, and the last three bits of the second stay 0.
      Bytes row(2, 0);
      for (std::uint32_t x = 0; x < 13; ++x) {
        const bool on = (x + y) % 2 == 0;
        // The leftmost pixel sits in the top bit. For x = 10 this is byte 1 and 0x80 >> 2 = 0x20.
        if (on) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
        // A set bit is the brightest value a 1-bit sample has, so it must come back stretched to
        // 255, not as 1.
        const std::uint8_t v = on ? 255 : 0;
        expected.pixels.insert(expected.pixels.end(), {v, v, v});
      }
      rows.insert(rows.end(), row.begin(), row.end());
    }
    cases.push_back({"png gray 1-bit", png_of(13, 7, PNG_COLOR_TYPE_GRAY, 1, false, rows), expected});
  }
  {
    std::vector<png_color> plte;
    for (const auto& c : palette16) plte.push_back({c[0], c[1], c[2]});
    Bytes rows;
    for (std::uint32_t y = 0; y < 7; ++y) {
      // 13 four-bit indices take seven bytes, and the low half of the last one stays 0.
      Bytes row(7, 0);
      for (std::uint32_t x = 0; x < 13; ++x) {
        // Even columns go in the high half of a byte and odd ones in the low half: x = 5 lands in
        // the low half of byte 2.
        row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | indices16[y * 13 + x] << (x % 2 == 0 ? 4 : 0));
      }
      rows.insert(rows.end(), row.begin(), row.end());
    }
    cases.push_back({"png palette 4-bit", png_of(13, 7, PNG_COLOR_TYPE_PALETTE, 4, false, rows, plte), indexed});
    Bytes trns(16, 0);  // every colour fully transparent: alpha is dropped, not blended
    cases.push_back(
        {"png palette with tRNS", png_of(13, 7, PNG_COLOR_TYPE_PALETTE, 4, false, rows, plte, trns), indexed});
  }
  // For the alpha cases the expected picture is the plain colour one, so whatever alpha the helper
  // adds must leave the samples untouched.
  cases.push_back({"png rgba", png_of(13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, with_alpha(rgb.pixels)), rgb});
  cases.push_back(
      {"png gray alpha", png_of(13, 7, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, with_alpha(gray, 1)), gray_rgb});
  // The tolerance of 1 leaves room for rounding when 16-bit samples are brought down to 8 bits.
  cases.push_back({"png rgb 16-bit", png_of(13, 7, PNG_COLOR_TYPE_RGB, 16, false, widened_be(rgb.pixels)), rgb, 1});
  cases.push_back({"png rgba 16-bit interlaced",
                   png_of(13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, widened_be(with_alpha(rgb.pixels))), rgb, 1});

  // JPEG: colour, gray and CMYK (lossy, so within a tolerance).
  const RgbPicture smooth = smooth_pattern(40, 24);
  cases.push_back({"jpeg rgb", jpeg_of(smooth.pixels, 40, 24, TJPF_RGB, TJSAMP_444), smooth, 8});
  // 4:2:0 keeps colour at half the resolution in both directions, so the samples stray further
  // than at 4:4:4 and the tolerance is 24 instead of 8.
  cases.push_back({"jpeg rgb 4:2:0", jpeg_of(smooth.pixels, 40, 24, TJPF_RGB, TJSAMP_420), smooth, 24});
  cases.push_back(
      {"jpeg progressive", jpeg_of(smooth.pixels, 40, 24, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE), smooth, 8});
  {
    Bytes g;
    for (std::uint32_t y = 0; y < 24; ++y) {
      // x reaches 39, so the brightest sample is 234 and the cast to a byte loses nothing.
      for (std::uint32_t x = 0; x < 40; ++x) g.push_back(static_cast<std::uint8_t>(x * 6));
    }
    cases.push_back({"jpeg gray", jpeg_of(g, 40, 24, TJPF_GRAY, TJSAMP_GRAY), gray_to_rgb(g, 40, 24), 4});
    // Inverted (Adobe) inks with no black: the ink values read back as RGB.
    Bytes inks;
    for (std::size_t i = 0; i < smooth.pixels.size(); i += 3) {
      inks.insert(inks.end(), {smooth.pixels[i], smooth.pixels[i + 1], smooth.pixels[i + 2], 255});
    }
    cases.push_back({"jpeg cmyk", jpeg_of(inks, 40, 24, TJPF_CMYK, TJSAMP_444), smooth, 8});
  }

  // GIF: the first frame on its screen, interlaced or not.
  {
    std::vector<GifColorType> colours;
    for (const auto& c : palette16) colours.push_back({c[0], c[1], c[2]});
    cases.push_back({"gif", gif_of(13, 7, 0, colours, {{0, 0, 13, 7, false, indices16}}), indexed});
    cases.push_back({"gif interlaced", gif_of(13, 7, 0, colours, {{0, 0, 13, 7, true, indices16}}), indexed});
    // The expected picture is the same as without transparency: pixels of the transparent index
    // are drawn in their palette colour and not left as background.
    cases.push_back({"gif transparent", gif_of(13, 7, 0, colours, {{0, 0, 13, 7, false, indices16}}, 3), indexed});
    // Two frames: only the first counts. A frame smaller than the screen
    // leaves the background colour around it.
    RgbPicture framed;
    framed.width = 13;
    framed.height = 7;
    for (std::uint32_t y = 0; y < 7; ++y) {
      for (std::uint32_t x = 0; x < 13; ++x) {
        // The first frame is 5 x 4 with its corner at (2, 1), so it covers columns 2 to 6 and rows
        // 1 to 4.
        const bool inside = x >= 2 && x < 2 + 5 && y >= 1 && y < 1 + 4;
        // Inside the frame the index follows the same sum as `small`, counted from the frame's own
        // corner: screen (3, 2) is frame (1, 1), index 2. Outside it is 9, which must stay equal
        // to the background index given to gif_of below.
        const auto& c = palette16[inside ? (x - 2 + y - 1) % 16 : 9];
        framed.pixels.insert(framed.pixels.end(), c.begin(), c.end());
      }
    }
    Bytes small;
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 0; x < 5; ++x) small.push_back(static_cast<std::uint8_t>((x + y) % 16));
    }
    // The second frame covers the whole screen, so drawing it as well would turn the result into
    // `indexed` and fail the case.
    cases.push_back({"gif first of two frames",
                     gif_of(13, 7, 9, colours, {{2, 1, 5, 4, false, small}, {0, 0, 13, 7, false, indices16}}), framed});
  }

  // WebP: lossless exactly, lossy within a tolerance, alpha dropped.
  {
    std::uint8_t* out = nullptr;
    // The fourth argument is the length of a row in bytes, three per pixel. libwebp allocates the
    // buffer behind `out`, so the bytes are copied into the case before WebPFree releases it and
    // `out` is used again.
    std::size_t n = WebPEncodeLosslessRGB(rgb.pixels.data(), 13, 7, 13 * 3, &out);
    cases.push_back({"webp lossless", Bytes(out, out + n), rgb});
    WebPFree(out);
    const Bytes rgba = with_alpha(rgb.pixels);
    Bytes opaque_where_kept;  // lossless WebP may change the colour of fully transparent pixels
    RgbPicture kept = rgb;
    for (std::size_t i = 0, p = 0; i < rgba.size(); i += 4, ++p) {
      Bytes px(rgba.begin() + static_cast<std::ptrdiff_t>(i), rgba.begin() + static_cast<std::ptrdiff_t>(i + 4));
      // An alpha of 1 is enough to make the encoder keep the pixel's colour, so the samples can
      // still be compared exactly with `rgb`.
      if (px[3] == 0) px[3] = 1;
      opaque_where_kept.insert(opaque_where_kept.end(), px.begin(), px.end());
    }
    n = WebPEncodeLosslessRGBA(opaque_where_kept.data(), 13, 7, 13 * 4, &out);
    cases.push_back({"webp lossless with alpha", Bytes(out, out + n), kept});
    WebPFree(out);
    n = WebPEncodeRGB(smooth.pixels.data(), 40, 24, 40 * 3, 100, &out);
    // Even at quality 100 lossy WebP stores colour at half resolution, hence the same tolerance as
    // for 4:2:0 JPEG.
    cases.push_back({"webp lossy", Bytes(out, out + n), smooth, 24});
    WebPFree(out);
  }

  // TIFF: the common layouts, the first page only, rows as stored.
  {
    // The base page, from which most pages below are copied and then altered in a field or two. A
    // change here therefore reaches nearly every TIFF case in this block.
    TiffPage page;
    page.width = 13;
    page.height = 7;
    page.data = rgb.pixels;
    cases.push_back({"tiff rgb", tiff_of({page}), rgb});
    TiffPage lzw = page;
    lzw.compression = COMPRESSION_LZW;
    cases.push_back({"tiff rgb lzw", tiff_of({lzw}), rgb});
    TiffPage tiled = page;
    tiled.tiled = true;
    cases.push_back({"tiff rgb tiled", tiff_of({tiled}), rgb});
    TiffPage unassociated = page;
    unassociated.samples = 4;
    unassociated.extra = {EXTRASAMPLE_UNASSALPHA};
    unassociated.data = with_alpha(rgb.pixels);
    cases.push_back({"tiff rgba unassociated", tiff_of({unassociated}), rgb});
    // The data is the same as in the unassociated page and is not multiplied by alpha. Expecting
    // `rgb` back means the stored colours are returned as they are, with no division by alpha.
    TiffPage associated = unassociated;
    associated.extra = {EXTRASAMPLE_ASSOCALPHA};
    cases.push_back({"tiff rgba associated", tiff_of({associated}), rgb});
    TiffPage wide = page;
    wide.bits = 16;
    wide.data.clear();
    for (auto v : rgb.pixels) {
      // Multiplying by 257 stretches 0..255 over 0..65535: 200 becomes 51400, or 0xC8C8, and 255
      // becomes 65535. Both bytes of such a value are equal, so these cases cannot tell one byte
      // order from the other.
      const auto w16 = static_cast<std::uint16_t>(v * 257);
      wide.data.push_back(static_cast<std::uint8_t>(w16 & 0xFF));  // little-endian file
      wide.data.push_back(static_cast<std::uint8_t>(w16 >> 8));
    }
    cases.push_back({"tiff rgb 16-bit", tiff_of({wide}), rgb, 1});
    // Through libtiff's RGBA interface too: alpha dropped, rows as stored.
    TiffPage wide_upside_down = wide;
    wide_upside_down.orientation = ORIENTATION_BOTLEFT;
    cases.push_back({"tiff rgb 16-bit bottom-left orientation not applied", tiff_of({wide_upside_down}), rgb, 1});
    TiffPage tiled_alpha = unassociated;
    tiled_alpha.tiled = true;
    cases.push_back({"tiff rgba unassociated tiled", tiff_of({tiled_alpha}), rgb});
    TiffPage tiled_associated = associated;
    tiled_associated.tiled = true;
    cases.push_back({"tiff rgba associated tiled", tiff_of({tiled_associated}), rgb});
    TiffPage g = page;
    g.samples = 1;
    g.photometric = PHOTOMETRIC_MINISBLACK;
    g.data = gray;
    cases.push_back({"tiff gray", tiff_of({g}), gray_rgb});
    TiffPage white = g;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    // Where 0 means white the samples are stored inverted: a gray of 200 is written as 55 and must
    // be read back as 200.
    for (auto& v : white.data) v = static_cast<std::uint8_t>(255 - v);
    cases.push_back({"tiff gray, 0 is white", tiff_of({white}), gray_rgb});
    TiffPage g_tiled = g;
    g_tiled.tiled = true;
    cases.push_back({"tiff gray tiled", tiff_of({g_tiled}), gray_rgb});
    TiffPage indexed_page = page;
    indexed_page.samples = 1;
    indexed_page.bits = 8;
    indexed_page.photometric = PHOTOMETRIC_PALETTE;
    indexed_page.data = indices16;
    // A TIFF colour map at 8 bits has 256 entries for each channel, so the 16 colours are repeated
    // to fill it. Its entries are 16 bits wide, hence the factor 257.
    for (int i = 0; i < 256; ++i) {
      const auto& c = palette16[static_cast<std::size_t>(i) % 16];
      indexed_page.red.push_back(static_cast<std::uint16_t>(c[0] * 257));
      indexed_page.green.push_back(static_cast<std::uint16_t>(c[1] * 257));
      indexed_page.blue.push_back(static_cast<std::uint16_t>(c[2] * 257));
    }
    cases.push_back({"tiff palette", tiff_of({indexed_page}), indexed});
    TiffPage second = g;
    // The second page is gray, so a decoder that took the last page would not match `rgb`.
    cases.push_back({"tiff first of two pages", tiff_of({page, second}), rgb});
    TiffPage upside_down = page;
    upside_down.orientation = ORIENTATION_BOTLEFT;
    // The expected rows are in stored order even though the tag says the first row is the bottom
    // one.
    cases.push_back({"tiff bottom-left orientation not applied", tiff_of({upside_down}), rgb});
    cases.push_back({"tiff by hand", tiff_by_hand(13, 7, gray), gray_rgb});
  }

  // BMP: our own decoder's layouts.
  {
    // BMP stores a pixel as blue, green, red, while the pictures here hold red, green, blue.
    auto bgr = [](std::string& row, const std::uint8_t* px) {
      row.push_back(static_cast<char>(px[2]));
      row.push_back(static_cast<char>(px[1]));
      row.push_back(static_cast<char>(px[0]));
    };
    auto bgra = [](std::string& row, const std::uint8_t* px) {
      // The fourth byte of a plain 32-bit pixel is written as 0. Taken as alpha and blended it
      // would wipe the picture out, so the expected samples show that it is ignored.
      row += std::string{static_cast<char>(px[2]), static_cast<char>(px[1]), static_cast<char>(px[0]), '\0'};
    };
    // The values are header size, width, height, bits per pixel, compression, masks, palette and
    // rows. Compression is 0 for plain rows, 1 for RLE8 and 3 for masks.
    BmpImage b24{40, 13, 7, 24, 0, {}, {}, bmp_rows(rgb, false, bgr)};
    cases.push_back({"bmp 24-bit bottom-up", bmp_of(b24), rgb});
    BmpImage top = b24;
    // A negative height means the top row comes first, so the rows have to be rebuilt in that
    // order along with it. The decoded height is still 7.
    top.height = -7;
    top.rows = bmp_rows(rgb, true, bgr);
    cases.push_back({"bmp 24-bit top-down", bmp_of(top), rgb});
    BmpImage core = b24;
    core.header = 12;
    cases.push_back({"bmp core header", bmp_of(core), rgb});
    BmpImage v5 = b24;
    v5.header = 124;
    cases.push_back({"bmp v5 header", bmp_of(v5), rgb});
    BmpImage b32{40, 13, 7, 32, 0, {}, {}, bmp_rows(rgb, false, bgra)};
    cases.push_back({"bmp 32-bit", bmp_of(b32), rgb});
    // 32 bits with masks R G B in the low bytes and alpha on top, under a V4
    // header and as BI_BITFIELDS after a 40-byte one.
    auto rgbx = [](std::string& row, const std::uint8_t* px) {
      row += std::string{static_cast<char>(px[0]), static_cast<char>(px[1]), static_cast<char>(px[2]),
                         static_cast<char>(0x80)};
    };
    // Pixels are little-endian, so the mask 0x000000FF picks the first byte of each four, which
    // rgbx fills with red. The masks and rgbx have to agree.
    BmpImage fields32{40, 13, 7, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, {}, bmp_rows(rgb, false, rgbx)};
    cases.push_back({"bmp 32-bit bitfields", bmp_of(fields32), rgb});
    BmpImage v4 = fields32;
    v4.header = 108;
    // The mask of the top byte marks the 0x80 written by rgbx as alpha, and the expected picture
    // is unchanged by it.
    v4.masks.push_back(0xFF000000);
    cases.push_back({"bmp 32-bit bitfields v4 with alpha", bmp_of(v4), rgb});
    // 16 bits: 5-6-5 through masks and 5-5-5 by default; the expected
    // colours are the samples scaled back to 8 bits.
    RgbPicture r565 = rgb, r555 = rgb;
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
      const unsigned r = rgb.pixels[i] >> 3, g6 = rgb.pixels[i + 1] >> 2, g5 = rgb.pixels[i + 1] >> 3,
                     b = rgb.pixels[i + 2] >> 3;
      // Half the divisor is added so that the division rounds to nearest. A sample of 200 keeps 25
      // of its 5 bits, and (25 * 255 + 15) / 31 = 206. Plain truncation would give 205 and break
      // the exact comparison.
      r565.pixels[i] = r555.pixels[i] = static_cast<std::uint8_t>((r * 255 + 15) / 31);
      // Green has 6 bits in 5-6-5, so 200 becomes 50 and comes back as (50 * 255 + 31) / 63 = 202,
      // where 5-5-5 gives 206.
      r565.pixels[i + 1] = static_cast<std::uint8_t>((g6 * 255 + 31) / 63);
      r555.pixels[i + 1] = static_cast<std::uint8_t>((g5 * 255 + 15) / 31);
      r565.pixels[i + 2] = r555.pixels[i + 2] = static_cast<std::uint8_t>((b * 255 + 15) / 31);
    }
    auto pack565 = [](std::string& row, const std::uint8_t* px) {
      // Red goes to bits 11 to 15, green to 5 to 10 and blue to 0 to 4, as the masks of f565 say.
      // A pixel of 200, 200, 200 becomes 51200 + 1600 + 25 = 52825, or 0xCE59.
      const unsigned v = (px[0] >> 3u) << 11u | (px[1] >> 2u) << 5u | px[2] >> 3u;
      row += le_bytes(v, 2);
    };
    auto pack555 = [](std::string& row, const std::uint8_t* px) {
      // Each channel has five bits and the top bit stays 0. No masks are given for this layout, so
      // the decoder must assume it for 16-bit pixels.
      const unsigned v = (px[0] >> 3u) << 10u | (px[1] >> 3u) << 5u | px[2] >> 3u;
      row += le_bytes(v, 2);
    };
    BmpImage f565{40, 13, 7, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, bmp_rows(rgb, false, pack565)};
    cases.push_back({"bmp 16-bit 565 bitfields", bmp_of(f565), r565});
    BmpImage d555{40, 13, 7, 16, 0, {}, {}, bmp_rows(rgb, false, pack555)};
    cases.push_back({"bmp 16-bit 555", bmp_of(d555), r555});
    // Palettes at 8, 4 and 1 bits.
    const Palette palette256 = test_palette(256);
    const Bytes indices256 = index_pattern(13, 7, 256);
    cases.push_back({"bmp 8-bit", bmp_of({40, 13, 7, 8, 0, {}, palette256, bmp_index_rows(indices256, 13, 7, 8)}),
                     through_palette(indices256, 13, 7, palette256)});
    cases.push_back({"bmp 4-bit", bmp_of({40, 13, 7, 4, 0, {}, palette16, bmp_index_rows(indices16, 13, 7, 4)}),
                     indexed});
    const Palette palette2 = test_palette(2);
    const Bytes indices2 = index_pattern(13, 7, 2);
    cases.push_back({"bmp 1-bit", bmp_of({40, 13, 7, 1, 0, {}, palette2, bmp_index_rows(indices2, 13, 7, 1)}),
                     through_palette(indices2, 13, 7, palette2)});
  }
  return cases;
}

// Runs each good picture through decode_picture and then through the header reader. A failed
// ASSERT ends the whole test, so the cases after it are not tried; the trace names the one that
// stopped it.
TEST(PictureDecode, EachFormatGivesItsSizeAndPixels) {
  for (const auto& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    // An empty case means its bytes were never built, which should not be mistaken for a decoder
    // refusing them.
    ASSERT_FALSE(c.bytes.empty());
    auto decoded = decode_picture(c.bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.expected.width);
    EXPECT_EQ(decoded->height, c.expected.height);
    // The braces widen the width to size_t before multiplying, so the product is not worked out in
    // 32 bits.
    ASSERT_EQ(decoded->pixels.size(), std::size_t{decoded->width} * decoded->height * 3);
    if (c.tolerance == 0) {
      EXPECT_EQ(decoded->pixels, c.expected.pixels);
    } else {
      EXPECT_LE(largest_difference(*decoded, c.expected), c.tolerance);
    }
    // The header reader agrees with the decoder.
    EXPECT_EQ(picture_size_of_bytes(c.bytes), std::make_pair(c.expected.width, c.expected.height));
  }
}

// Alpha is dropped, never blended: a fully transparent picture keeps the
// colours it stores.
TEST(PictureDecode, AlphaIsDroppedNotBlended) {
  RgbPicture colours = pattern(9, 5);
  Bytes rgba;
  for (std::size_t i = 0; i < colours.pixels.size(); i += 3) {
    // Every alpha is 0, so blending onto any background would replace the whole picture with that
    // background.
    rgba.insert(rgba.end(), {colours.pixels[i], colours.pixels[i + 1], colours.pixels[i + 2], 0});
  }
  auto png = decode_picture(png_of(9, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rgba));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixels, colours.pixels);
  TiffPage page;
  page.width = 9;
  page.height = 5;
  page.samples = 4;
  page.extra = {EXTRASAMPLE_UNASSALPHA};
  page.data = rgba;
  auto tiff = decode_picture(tiff_of({page}));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(tiff->pixels, colours.pixels);
}

// A picture whose header claims 20000 x 20000 would need 1.2 GB as RGB: it
// is refused before any pixel memory is allocated.
TEST(PictureDecode, HugeClaimsAreRefusedBeforeAllocating) {
  // A small JPEG and a lossless WebP, their sizes patched.
  const RgbPicture smooth = smooth_pattern(16, 16);
  // Finds the frame header, marked 0xC0 for baseline or 0xC2 for progressive, and overwrites its
  // size. After the marker come two length bytes and one of precision, then height and width, high
  // byte first: 20000 is 0x4E20, written as 0x4E, 0x20. The bytes are taken by value, so the
  // caller's copy is unchanged.
  auto claiming = [](Bytes jpeg, std::uint32_t w, std::uint32_t h) {
    // The bound leaves room for the last write at i + 8, so a marker near the end cannot lead past
    // the buffer.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
      if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
        jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
        jpeg[i + 6] = static_cast<std::uint8_t>(h & 0xFF);
        jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
        jpeg[i + 8] = static_cast<std::uint8_t>(w & 0xFF);
        break;
      }
    }
    return jpeg;
  };
  const Bytes jpeg = claiming(jpeg_of(smooth.pixels, 16, 16, TJPF_RGB, TJSAMP_444), 20000, 20000);
  // 9000 x 9000 is 243 MB as RGB, but a progressive picture's coefficients
  // (486 MB more at 4:4:4) are held too while it decodes.
  const Bytes progressive =
      claiming(jpeg_of(smooth.pixels, 16, 16, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE), 9000, 9000);
  std::uint8_t* out = nullptr;
  std::size_t n = WebPEncodeLosslessRGB(smooth.pixels.data(), 16, 16, 48, &out);
  Bytes webp(out, out + n);
  WebPFree(out);
  // VP8L: 14 bits of width - 1, then 14 of height - 1: 16384 x 16384.
  const std::uint32_t bits = 0x3FFFu | 0x3FFFu << 14 | (webp[21 + 3] & 0xF0u) << 24;
  // The size bits start at byte 21, after 12 bytes of RIFF header, 8 of chunk header and 1 of
  // signature. They are stored low byte first and fill 28 bits; the top four bits of the last byte
  // hold other fields, which is why `bits` takes them over from the original.
  for (int i = 0; i < 4; ++i) webp[static_cast<std::size_t>(21 + i)] = static_cast<std::uint8_t>(bits >> (8 * i));

  struct Case {
    std::string name;
    Bytes bytes;
    std::pair<std::uint32_t, std::uint32_t> claimed;
  } cases[] = {
      {"png", bytes_of(png_claiming(20000, 20000)), {20000, 20000}},
      {"bmp", bmp_of({40, 20000, 20000, 24, 0, {}, {}, std::string(64, '\0')}), {20000, 20000}},
      {"bmp top-down", bmp_of({40, 20000, -20000, 24, 0, {}, {}, std::string(64, '\0')}), {20000, 20000}},
      {"jpeg", jpeg, {20000, 20000}},
      {"progressive jpeg", progressive, {9000, 9000}},
      {"gif", gif_of(20000, 20000, 0, {{1, 2, 3}, {4, 5, 6}}, {{0, 0, 1, 1, false, {1}}}), {20000, 20000}},
      {"webp", webp, {16384, 16384}},
      {"tiff", tiff_by_hand(20000, 20000, Bytes(64, 0)), {20000, 20000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header reader still reports the claimed size. This shows that the patched header is
    // readable, and that the refusal below belongs to the decoder.
    EXPECT_EQ(picture_size_of_bytes(c.bytes), c.claimed);
    // Without the reset, a large request from an earlier watch would be counted against this case.
    g_largest = 0;
    g_watching = true;
    auto decoded = decode_picture(c.bytes);
    // The watch ends before the checks, whose own messages may allocate.
    g_watching = false;
    EXPECT_FALSE(decoded);
    // The limit is 1 MiB, while the smallest claim here, 9000 x 9000, would need 243 MB of
    // samples. Ordinary small requests by the decoder are allowed.
    EXPECT_LT(g_largest.load(), std::size_t{1} << 20);
  }
  // The watch sees a real decode's pixels.
  const RgbPicture big = pattern(300, 200);
  Bytes png = png_of(300, 200, PNG_COLOR_TYPE_RGB, 8, false, big.pixels);
  g_largest = 0;
  g_watching = true;
  auto decoded = decode_picture(png);
  g_watching = false;
  ASSERT_TRUE(decoded);
  // The samples need 300 * 200 * 3 = 180000 bytes. If the counter missed the decoder's pixel
  // buffer, the loop above would pass whatever was allocated; this check rules that out.
  EXPECT_GE(g_largest.load(), std::size_t{300} * 200 * 3);
}

// Keeps the first `keep` bytes. `keep` must not exceed the size, since the end iterator would then
// lie outside the vector.
Bytes cut(const Bytes& b, std::size_t keep) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(keep)); }

// Builds named byte strings that must not decode: real pictures cut short or altered, BMP layouts
// that are refused, and data that is no picture. Every entry must be refused, so a picture that
// decodes with a mere warning does not belong here.
std::vector<std::pair<std::string, Bytes>> damaged_cases() {
  std::vector<std::pair<std::string, Bytes>> cases;
  const RgbPicture big = pattern(64, 64);
  const RgbPicture smooth = smooth_pattern(64, 64);
  const Bytes png = png_of(64, 64, PNG_COLOR_TYPE_RGB, 8, false, big.pixels);
  cases.push_back({"png cut in its pixels", cut(png, png.size() * 2 / 3)});
  // 20 bytes hold the signature, the first chunk's length and type, and the width; the height is
  // already missing.
  cases.push_back({"png cut in its header", cut(png, 20)});
  {
    Bytes flipped = png;
    flipped[flipped.size() / 2] ^= 0xFF;  // an IDAT byte: its CRC fails
    cases.push_back({"png with a damaged byte", flipped});
  }
  const Bytes jpeg = jpeg_of(smooth.pixels, 64, 64, TJPF_RGB, TJSAMP_444);
  cases.push_back({"jpeg cut in half", cut(jpeg, jpeg.size() / 2)});
  // The last two bytes are the end marker, so all the coded pixels are still there and the picture
  // must be refused even so.
  cases.push_back({"jpeg cut before its end marker", cut(jpeg, jpeg.size() - 2)});
  cases.push_back({"jpeg cut in its header", cut(jpeg, 30)});
  {
    std::vector<GifColorType> colours = {{0, 0, 0}, {255, 255, 255}};
    Bytes indices;
    for (int i = 0; i < 64 * 64; ++i) indices.push_back(static_cast<std::uint8_t>((i * 7 / 3) % 2));
    const Bytes gif = gif_of(64, 64, 0, colours, {{0, 0, 64, 64, false, indices}});
    cases.push_back({"gif cut in its pixels", cut(gif, gif.size() / 2)});
    // A 6-byte signature and a 7-byte screen descriptor make 13, and two colours of three bytes
    // make 6. What remains is a complete GIF start with no frame after it.
    cases.push_back({"gif with no image", cut(gif, 13 + 6)});
  }
  {
    std::uint8_t* out = nullptr;
    std::size_t n = WebPEncodeRGB(smooth.pixels.data(), 64, 64, 64 * 3, 90, &out);
    Bytes lossy(out, out + n);
    WebPFree(out);
    n = WebPEncodeLosslessRGB(big.pixels.data(), 64, 64, 64 * 3, &out);
    Bytes lossless(out, out + n);
    WebPFree(out);
    cases.push_back({"webp lossy cut in half", cut(lossy, lossy.size() / 2)});
    cases.push_back({"webp lossless cut in half", cut(lossless, lossless.size() / 2)});
  }
  {
    TiffPage page;
    page.width = 64;
    page.height = 64;
    page.data = big.pixels;
    const Bytes tiff = tiff_of({page});
    cases.push_back({"tiff cut in half", cut(tiff, tiff.size() / 2)});
    const Bytes hand = tiff_by_hand(64, 64, Bytes(64 * 64, 7));
    cases.push_back({"tiff by hand cut in its strip", cut(hand, hand.size() - 100)});
  }
  {
    auto bgr = [](std::string& row, const std::uint8_t* px) {
      row += std::string{static_cast<char>(px[2]), static_cast<char>(px[1]), static_cast<char>(px[0])};
    };
    const Bytes bmp = bmp_of({40, 64, 64, 24, 0, {}, {}, bmp_rows(big, false, bgr)});
    // A row of 64 pixels is 192 bytes and needs no padding, so the byte cut off is a real sample.
    cases.push_back({"bmp one byte short", cut(bmp, bmp.size() - 1)});
    // This is well-formed RLE8: four pixels of index 1, end of line, four of index 2, end of
    // bitmap. The refusal is therefore about the compression and not about damage. The length is
    // given because the string contains zero bytes.
    const std::string rle("\x04\x01\x00\x00\x04\x02\x00\x01", 8);
    cases.push_back({"bmp rle8", bmp_of({40, 4, 2, 8, 1, {}, test_palette(4), rle})});
    cases.push_back({"bmp of no width", bmp_of({40, 0, 4, 24, 0, {}, {}, std::string(48, '\0')})});
    cases.push_back({"bmp of 3 bits", bmp_of({40, 4, 4, 3, 0, {}, {}, std::string(64, '\0')})});
  }
  const std::string random = testing::varied_bytes(4096, 7);
  cases.push_back({"random bytes", bytes_of(random)});
  cases.push_back({"empty", {}});
  cases.push_back({"text", bytes_of("just some text, no picture at all")});
  // A length is needed where a signature contains zero bytes: without it "MM\0*" would stop after
  // the second M. Each signature is tried alone, where any header is missing, and in front of the
  // same random bytes, where the header is nonsense.
  for (std::string signature : {std::string("\x89PNG\r\n\x1a\n", 8), std::string("\xFF\xD8\xFF", 3),
                                std::string("GIF89a"), std::string("RIFF\0\0\0\0WEBP", 12), std::string("II*\0", 4),
                                std::string("MM\0*", 4), std::string("BM")}) {
    // The number of cases so far goes into the name to keep names distinct, since the signatures
    // themselves are not all printable.
    cases.push_back({"bare signature " + std::to_string(cases.size()), bytes_of(signature)});
    cases.push_back({"signature then random " + std::to_string(cases.size()), bytes_of(signature + random)});
  }
  return cases;
}

TEST(PictureDecode, DamagedOrForeignBytesGiveNone) {
  // EXPECT is used instead of ASSERT so that one picture wrongly accepted does not hide the rest.
  for (const auto& [name, bytes] : damaged_cases()) {
    EXPECT_FALSE(decode_picture(bytes)) << name;
  }
}

// Nothing any library says reaches the standard error stream.
TEST(PictureDecode, LibrariesPrintNothing) {
  testing::TempFolder dir;
  const auto captured = dir.path() / "stderr.txt";
  // Flushed first, so that text buffered earlier does not end up in the captured file.
  std::fflush(stderr);
  // The redirection is done on descriptor 2 and not on a C++ stream, so it also catches what C
  // libraries write with fprintf or directly. The duplicate is kept to restore the descriptor
  // afterwards.
  const int saved = ::dup(2);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  for (const auto& [name, bytes] : damaged_cases()) (void)decode_picture(bytes);
  // Warnings on pictures that still decode: an ancillary chunk whose CRC
  // fails, a TIFF tag nobody knows.
  std::string png = png_claiming(1, 1);
  // The chunk holds a 7-letter keyword, a zero byte and 5 letters of text, 13 bytes in all, so the
  // length must be given explicitly.
  const std::string text = png_chunk("tEXt", std::string("Comment\0hello", 13));
  std::string bad_text = text;
  bad_text[bad_text.size() - 1] = static_cast<char>(bad_text.back() ^ 1);
  // Offset 33 is just past the 8-byte signature and the 25-byte header chunk (length 4, type 4,
  // data 13, CRC 4), so the new chunk falls between two whole chunks.
  png.insert(33, bad_text);
  (void)decode_picture(bytes_of(png));
  auto tiff = decode_picture(tiff_by_hand(4, 4, Bytes(16, 9), true));
  (void)encode_png(0, 0, 3, {});
  // Anything still buffered has to go to the file before descriptor 2 is pointed back.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  // The checks wait until the descriptor is restored. This one confirms that the TIFF with the
  // unknown tag really decoded, so the silence was not that of an early refusal.
  EXPECT_TRUE(tiff);
  EXPECT_EQ(testing::read_file(captured), "");
}

// Each case is decoded once alone and then 80 times across eight threads, and every result must
// equal the lone one. State shared inside a decoder or library would show up as a mismatch.
TEST(PictureDecode, ManyThreadsAtOnce) {
  const auto cases = decode_cases();
  std::vector<std::optional<RgbPicture>> alone;
  for (const auto& c : cases) alone.push_back(decode_picture(c.bytes));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads run. The rest is shared
    // by reference: `cases` and `alone` are only read, and `mismatches` is atomic.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
          // Each thread starts at a different case, thread 3 at case 3, so that different formats
          // tend to be decoded at the same moment.
          const std::size_t k = (i + static_cast<std::size_t>(t)) % cases.size();
          auto d = decode_picture(cases[k].bytes);
          // No tolerance is applied even to lossy pictures, since the same bytes must give the
          // same samples each time. A refusal on one side alone counts as a mismatch too.
          if (d.has_value() != alone[k].has_value() || (d && d->pixels != alone[k]->pixels)) ++mismatches;
        }
      }
    });
  }
  // All threads must finish before the count is read and before the locals they refer to are
  // destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---- Lanczos3 ----

TEST(PictureResize, ExactSizes) {
  struct Case {
    std::uint32_t w, h, to_w, to_h;
  } cases[] = {{500, 300, 2000, 1200}, {3000, 600, 4096, 819}, {300, 4000, 307, 4096}, {1, 1, 1000, 1000},
               {200, 50, 4000, 1000},  {64, 48, 17, 9},         {5, 5, 1, 1},          {640, 480, 640, 1440},
               {640, 480, 1920, 480}};
  // Only the shape is checked here: enlarging, shrinking and changing one axis alone must all give
  // exactly the requested size, with three samples per pixel.
  for (const auto& c : cases) {
    const RgbPicture in = pattern(c.w, c.h);
    const RgbPicture out = resize_lanczos3(in, c.to_w, c.to_h);
    EXPECT_EQ(out.width, c.to_w);
    EXPECT_EQ(out.height, c.to_h);
    EXPECT_EQ(out.pixels.size(), std::size_t{c.to_w} * c.to_h * 3);
  }
}

// The Lanczos kernel has negative parts, so a flat colour survives only if the weights of each
// output pixel sum to 1. A small error in that sum, or in rounding, would show as 199 or 201 in
// place of 200.
TEST(PictureResize, ConstantStaysConstant) {
  RgbPicture in;
  in.width = 37;
  in.height = 23;
  for (std::size_t i = 0; i < 37 * 23; ++i) in.pixels.insert(in.pixels.end(), {200, 17, 90});
  // The sizes cover enlarging, shrinking, one axis left as it is (37 x 60 and 91 x 23) and one
  // axis growing while the other shrinks (300 x 7).
  for (auto [w, h] : {std::pair{148u, 92u}, std::pair{10u, 5u}, std::pair{37u, 60u}, std::pair{91u, 23u},
                      std::pair{1u, 1u}, std::pair{300u, 7u}}) {
    const RgbPicture out = resize_lanczos3(in, w, h);
    ASSERT_EQ(out.pixels.size(), std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
      ASSERT_EQ(out.pixels[i], 200) << w << "x" << h << " at " << i;
      ASSERT_EQ(out.pixels[i + 1], 17);
      ASSERT_EQ(out.pixels[i + 2], 90);
    }
  }
}

// `values` lists the gray samples row by row and has to hold w * h of them.
RgbPicture gray_row_picture(std::vector<std::uint8_t> values, std::uint32_t w, std::uint32_t h) {
  return gray_to_rgb(Bytes(values.begin(), values.end()), w, h);
}

// Values worked out independently in double precision: pixel j's centre
// at j + 0.5, output i's at (i + 0.5) * in / out, the kernel widened by
// in / out when shrinking, taps outside the picture clamped to its edge,
// weights normalised to sum 1.
TEST(PictureResize, KnownSmallCases) {
  // Returns one channel as ints, after checking that the other two equal it. The inputs are gray,
  // so a difference would mean the channels were mixed or treated unlike each other.
  auto first_channel = [](const RgbPicture& p) {
    std::vector<int> v;
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
      v.push_back(p.pixels[i]);
      EXPECT_EQ(p.pixels[i], p.pixels[i + 1]);
      EXPECT_EQ(p.pixels[i], p.pixels[i + 2]);
    }
    return v;
  };
  // Enlarging 2 -> 4: the overshoot below 0 and above 255 is clamped.
  EXPECT_EQ(first_channel(resize_lanczos3(gray_row_picture({0, 255}, 2, 1), 4, 1)),
            (std::vector<int>{0, 54, 201, 255}));
  // Shrinking 4 -> 2 widens the kernel.
  EXPECT_EQ(first_channel(resize_lanczos3(gray_row_picture({0, 100, 200, 50}, 4, 1), 2, 1)),
            (std::vector<int>{68, 128}));
  // Output 3 is centred at 3.5 * 3 / 7 = 1.5, exactly on the middle pixel, where the kernel is
  // zero at every other pixel, so 200 comes through unchanged.
  EXPECT_EQ(first_channel(resize_lanczos3(gray_row_picture({10, 200, 30}, 3, 1), 7, 1)),
            (std::vector<int>{0, 36, 141, 200, 152, 55, 5}));
  // The same along columns.
  EXPECT_EQ(first_channel(resize_lanczos3(gray_row_picture({10, 200, 30}, 1, 3), 1, 7)),
            (std::vector<int>{0, 36, 141, 200, 152, 55, 5}));
  // Both axes: 3 x 2 -> 2 x 5.
  EXPECT_EQ(first_channel(resize_lanczos3(gray_row_picture({0, 255, 40, 200, 10, 90}, 3, 2), 2, 5)),
            (std::vector<int>{97, 140, 103, 125, 116, 90, 130, 54, 135, 39}));
  // The same size is the same picture.
  const RgbPicture p = pattern(11, 6);
  EXPECT_EQ(resize_lanczos3(p, 11, 6).pixels, p.pixels);
}

// A target with no width gives no samples. An empty source still gives a picture of the requested
// size, all black: 3 * 2 * 3 = 18 zero bytes.
TEST(PictureResize, EmptyCases) {
  const RgbPicture p = pattern(4, 4);
  EXPECT_TRUE(resize_lanczos3(p, 0, 10).pixels.empty());
  RgbPicture none;
  const RgbPicture out = resize_lanczos3(none, 3, 2);
  EXPECT_EQ(out.pixels, Bytes(18, 0));
}

// ---- PNG encoding ----

TEST(PictureEncode, RoundTripsGrayAndRgb) {
  const RgbPicture rgb = pattern(31, 17);
  // PNG is lossless, so the samples must return exactly after encoding and decoding.
  auto png = encode_png(31, 17, 3, rgb.pixels);
  ASSERT_TRUE(png);
  auto back = decode_picture(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 31u);
  EXPECT_EQ(back->height, 17u);
  EXPECT_EQ(back->pixels, rgb.pixels);

  const Bytes gray = gray_of(31, 17);
  auto gpng = encode_png(31, 17, 1, gray);
  ASSERT_TRUE(gpng);
  auto gback = decode_picture(*gpng);
  ASSERT_TRUE(gback);
  // The decoder gives RGB whatever was stored, so a one-channel PNG comes back with each gray
  // value three times.
  EXPECT_EQ(gback->pixels, gray_to_rgb(gray, 31, 17).pixels);
  EXPECT_EQ(picture_size_of_bytes(*gpng), std::make_pair(31u, 17u));
}

// The wording is part of what is checked, so changing a message in the encoder means changing it
// here. The first call passes 2 * 2 * 4 = 16 bytes, which fit the shape, so the channel count
// alone is at fault.
TEST(PictureEncode, RefusalsAreSentences) {
  auto channels = encode_png(2, 2, 4, Bytes(16, 0));
  ASSERT_FALSE(channels);
  EXPECT_EQ(channels.error(), "a PNG is written from 1 or 3 channels, not 4");
  // 2 * 2 * 3 needs 12 bytes, and 11 is one short.
  auto short_pixels = encode_png(2, 2, 3, Bytes(11, 0));
  ASSERT_FALSE(short_pixels);
  EXPECT_EQ(short_pixels.error(), "the pixels do not fill a 2 by 2 picture of 3 channels");
  // No bytes is the right amount for 0 x 5 pixels, so a check of the length alone would let this
  // through; the empty picture needs its own refusal.
  auto empty = encode_png(0, 5, 1, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "a picture with no pixels cannot be written as a PNG");
}

// ---- Sizes from headers in memory ----

TEST(PictureSizeOfBytes, AgreesWithTheFileReader) {
  testing::TempFolder dir;
  int k = 0;
  for (const auto& c : decode_cases()) {
    // The number keeps file names distinct, as case names contain spaces and punctuation.
    auto path = dir.write("p" + std::to_string(k++), std::string(c.bytes.begin(), c.bytes.end()));
    auto file = open_ordinary_file(path);
    ASSERT_TRUE(file);
    // Both readers get the same bytes, one through an open file and one from memory, and must
    // report the same size.
    EXPECT_EQ(picture_size(*file), picture_size_of_bytes(c.bytes)) << c.name;
  }
  // Three bytes are fewer than a whole PNG signature, so the reader has to cope with input that
  // ends inside it.
  EXPECT_EQ(picture_size_of_bytes(bytes_of("\x89PN")), std::nullopt);
  EXPECT_EQ(picture_size_of_bytes({}), std::nullopt);
  EXPECT_EQ(picture_size_of_bytes(bytes_of("just some text here")), std::nullopt);
}

// ---- Reading a picture file ----

void sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, and the gap reads back as zeros, so files as
  // large as the cap are quick to make. A failed ASSERT leaves just this helper; the calling test
  // carries on.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(PictureFile, ReadsWholeFilesUpToTheCap) {
  testing::TempFolder dir;
  const RgbPicture rgb = pattern(5, 5);
  auto png = encode_png(5, 5, 3, rgb.pixels);
  ASSERT_TRUE(png);
  auto small = dir.write("small.png", std::string(png->begin(), png->end()));
  auto read = read_picture_bytes(small);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *png);

  auto over = dir.path() / "over.png";
  // One byte over the cap is enough to be refused, while the file of exactly the cap at the end of
  // this test is accepted.
  sparse_file(over, PICTURE_FILE_CAP + 1);
  auto refused = read_picture_bytes(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "this picture is 128 MB, which is more than this will read at once, so nothing has been taken from it. "
            "Saving it again at a smaller size usually brings it within reach.");

  // A file that holds more than its size says (as one growing while it is
  // read does) is read to its end.
  if (std::filesystem::exists("/proc/self/status")) {
    // Files under /proc report a size of 0 although they hold text, so a reader that trusted the
    // reported size would return nothing.
    auto grown = read_picture_bytes("/proc/self/status");
    ASSERT_TRUE(grown);
    EXPECT_EQ(std::string(grown->begin(), grown->begin() + 5), "Name:");
  }

  auto exact = dir.path() / "exact.png";
  sparse_file(exact, PICTURE_FILE_CAP);
  auto whole = read_picture_bytes(exact);
  ASSERT_TRUE(whole);
  // The cap itself is allowed. The contents are all zeros and not a picture, so this call judges a
  // file by its size and leaves the format to the decoder.
  EXPECT_EQ(whole->size(), PICTURE_FILE_CAP);
}

// Both failures share the prefix "could not be read: ". A missing file is followed by the system's
// error text and number, a folder by the fixed reason for files that are not ordinary.
TEST(PictureFile, UnreadableFilesSaySo) {
  testing::TempFolder dir;
  auto missing = read_picture_bytes(dir.path() / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not be read: No such file or directory (os error 2)");
  auto folder = read_picture_bytes(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::string("could not be read: ") + NOT_ORDINARY_FILE);
}
}  // namespace
}  // namespace kestrabel::ingest
