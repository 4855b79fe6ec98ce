/*
 * Builds picture fixtures for tests in memory, so that what a decoder should return can be
 * computed rather than stored. Some helpers make samples or palette indices, and the encoders turn
 * such buffers into PNG, JPEG, GIF, TIFF or BMP bytes. From the same buffers, gray_to_rgb and
 * through_palette work out the RGB picture they stand for. Buffers hold rows one after another,
 * and their sizes must agree with the width and height passed beside them, because the helpers
 * don't check this.
 */
#pragma once

// Pictures written by the tests: RGB patterns, and PNG, JPEG, GIF and TIFF
// files through the same libraries the decoders use, BMP and TIFF files and
// PNG headers written by hand.

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/ingest/pictures/pictures.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest::testing {

using Bytes = std::vector<std::uint8_t>;

// Zero bytes survive only if the view carries its length; a plain literal passed here ends at its
// first zero.
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A w x h RGB picture whose pixel (x, y) is colour(x, y).
template <class Colour>
RgbPicture picture_of(std::uint32_t w, std::uint32_t h, Colour colour) {
  RgbPicture p;
  p.width = w;
  p.height = h;
  // Widening w first keeps the whole product in size_t, so large sizes don't wrap at 32 bits.
  p.pixels.resize(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 3> rgb = colour(x, y);
      // Three bytes a pixel, rows without padding: with w = 4, pixel (1, 2) starts at byte (2 * 4
      // + 1) * 3 = 27.
      std::copy(rgb.begin(), rgb.end(), &p.pixels[(std::size_t{y} * w + x) * 3]);
    }
  }
  return p;
}

// A test pattern: every pixel differs from its neighbours.
inline RgbPicture pattern(std::uint32_t w, std::uint32_t h) {
  return picture_of(w, h, [](std::uint32_t x, std::uint32_t y) {
    // The casts keep the low eight bits, so values wrap: at x = 7, y = 0 red is 259, stored as 3.
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(y * 53 + 7),
                                       static_cast<std::uint8_t>((x ^ y) * 29)};
  });
}

// The same size with smooth colours, for lossy formats.
inline RgbPicture smooth_pattern(std::uint32_t w, std::uint32_t h) {
  // Both sides must be at least 2, since the ramps divide by w - 1 and h - 1. With w = 5 red runs
  // 0, 63, 127, 191, 255.
  return picture_of(w, h, [w, h](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 255 / (w - 1)),
                                       static_cast<std::uint8_t>(y * 255 / (h - 1)), 128};
  });
}

// Repeats each gray sample as red, green and blue. The pixel data follows the length of `gray`, so
// that must be w * h for the picture to be consistent.
inline RgbPicture gray_to_rgb(const Bytes& gray, std::uint32_t w, std::uint32_t h) {
  RgbPicture p;
  p.width = w;
  p.height = h;
  for (auto v : gray) p.pixels.insert(p.pixels.end(), {v, v, v});
  return p;
}

// Collects the encoded file; png_of hands its address to libpng, and png_append gets it back
// through the io pointer.
struct PngOut {
  Bytes bytes;
};
inline void png_append(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + n);
}
// Memory needs no flushing, but libpng must still be given a function: for a null one it falls
// back to its default, which treats the io pointer as a FILE.
inline void png_no_flush(png_structp) {}

// A PNG of rows already laid out as the PNG stores them (rowbytes each).
inline Bytes png_of(std::uint32_t w, std::uint32_t h, int color_type, int depth, bool interlaced, const Bytes& rows,
             const std::vector<png_color>& palette = {}, const Bytes& trns = {}) {
  PngOut out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Sized before setjmp, so that a longjmp out of libpng doesn't skip the destructor of a vector
  // made after it.
  std::vector<png_bytep> row_pointers(h);
  // With no error handlers set, libpng reports a fatal error by jumping back here with a nonzero
  // result. The test is then marked as failed and the caller gets empty bytes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "the PNG fixture could not be written";
    return {};
  }
  // The output function has to be in place before png_write_info, which writes the first bytes;
  // the palette and transparency must also be set before that call.
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_IHDR(png, info, w, h, depth, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!trns.empty()) {
    // `trns` holds alpha values for palette entries, starting from entry 0. The null last argument
    // is the single transparent colour that gray and RGB files would use instead.
    png_set_tRNS(png, info, const_cast<png_bytep>(trns.data()), static_cast<int>(trns.size()), nullptr);
  }
  png_write_info(png, info);
  // The row length is derived, not passed, so h must not be zero and `rows` must divide evenly: 60
  // bytes over 5 rows gives 12, or four 8-bit RGB pixels.
  const std::size_t rowbytes = rows.size() / h;
  for (std::uint32_t y = 0; y < h; ++y) row_pointers[y] = const_cast<png_bytep>(rows.data() + y * rowbytes);
  // Takes whole rows in top-down order even for Adam7, as png_write_image makes the interlace
  // passes itself.
  png_write_image(png, row_pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

// Compresses at quality 100 to keep the loss small; `format` and `subsampling` are TurboJPEG's
// TJPF and TJSAMP values.
inline Bytes jpeg_of(const Bytes& pixels, std::uint32_t w, std::uint32_t h, int format, int subsampling,
                     int flags = 0) {
  tjhandle tj = tjInitCompress();
  // A null buffer of size 0 makes TurboJPEG allocate the output, which is why it is copied out and
  // then released with tjFree.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  // The 0 after the width is the pitch, meaning that rows are packed with no padding.
  int rc = tjCompress2(tj, pixels.data(), static_cast<int>(w), 0, static_cast<int>(h), format, &data, &size,
                       subsampling, 100, flags);
  EXPECT_EQ(rc, 0) << tjGetErrorStr2(tj);
  Bytes out(data, data + size);
  tjFree(data);
  tjDestroy(tj);
  return out;
}

// A GIF through giflib's encoder. `indices` holds the frame's rows in order.
inline int gif_append(GifFileType* gif, const GifByteType* data, int n) {
  // UserData is the pointer given to EGifOpen. The returned count tells giflib how much was
  // written, and anything less than n counts as an error.
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A frame's place on the screen and its palette indices, one byte a pixel, width * height of them.
// They stay in top-down order for interlaced frames too; gif_of does the reordering.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  Bytes indices;
};

inline Bytes gif_of(int screen_w, int screen_h, int background, std::vector<GifColorType> colours,
             const std::vector<GifFrame>& frames, int transparent = -1) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &error);
  // Chosen before the screen descriptor because the version signature is written with it; the
  // graphics control extension below belongs to GIF89.
  EGifSetGifVersion(gif, true);
  // GIF colour tables hold a power of two entries, and GifMakeMapObject refuses other counts. Five
  // colours become eight, the added ones black.
  std::size_t count = 2;
  while (count < colours.size()) count *= 2;
  colours.resize(count);
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(count), colours.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, screen_w, screen_h, 8, background, map), GIF_OK);
  for (const auto& f : frames) {
    // A negative index means no transparency. Otherwise the extension is written again before each
    // frame, because it applies only to the image that follows it.
    if (transparent >= 0) {
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
      GifByteType extension[4];
      EGifGCBToExtension(&gcb, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr), GIF_OK);
    std::vector<int> order;
    if (f.interlaced) {
      // giflib stores lines in the order it gets them, so the four interlace passes are laid out
      // here. For a height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}}) {
        for (int r = start; r < f.height; r += step) order.push_back(r);
      }
    } else {
      for (int r = 0; r < f.height; ++r) order.push_back(r);
    }
    for (int r : order) {
      // Copied because EGifPutLine takes a pointer to mutable data.
      Bytes row(f.indices.begin() + r * f.width, f.indices.begin() + (r + 1) * f.width);
      EXPECT_EQ(EGifPutLine(gif, row.data(), f.width), GIF_OK);
    }
  }
  // Closing writes the end marker, so `out` is a complete file only after this call.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// A TIFF through libtiff's encoder, one directory a page.
struct TiffPage {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 3, bits = 8, photometric = PHOTOMETRIC_RGB;
  std::vector<std::uint16_t> extra;  // kinds of extra samples
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  // A row whose samples don't fill its last byte is rounded up to a whole byte.
  Bytes data;  // rows of samples, contiguous
  // When used, each needs 2^bits entries of 16 bits, 256 for 8-bit indices, because libtiff reads
  // that many from each array.
  std::vector<std::uint16_t> red, green, blue;  // palette
};

// Writes the pages to a temporary file by path and reads the bytes back. The read must come after
// TIFFClose, which completes the file.
inline Bytes tiff_of(const std::vector<TiffPage>& pages) {
  testing::TempFolder dir;
  auto path = dir.path() / "fixture.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  for (const auto& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (!p.extra.empty()) {
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(p.extra.size()), p.extra.data());
    }
    if (!p.red.empty()) TIFFSetField(tif, TIFFTAG_COLORMAP, p.red.data(), p.green.data(), p.blue.data());
    // Rounded up to whole bytes: 10 samples of 1 bit take (10 + 7) / 8 = 2.
    const std::size_t row_bytes = (std::size_t{p.width} * p.samples * p.bits + 7) / 8;
    if (p.tiled) {
      const std::uint32_t tile = 16;
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
      // Tiled pages need pixels of whole bytes, as the copy below moves `pixel` bytes at a time;
      // three 16-bit samples make 6.
      const std::size_t pixel = std::size_t{p.samples} * p.bits / 8;
      Bytes buffer(static_cast<std::size_t>(TIFFTileSize(tif)));
      for (std::uint32_t ty = 0; ty < p.height; ty += tile) {
        for (std::uint32_t tx = 0; tx < p.width; tx += tile) {
          // Tiles are stored at full size even at the right and bottom edges, so the unused part
          // must not keep the previous tile's samples. A width of 20 gives a second tile with 4
          // real columns.
          std::fill(buffer.begin(), buffer.end(), 0);
          for (std::uint32_t y = 0; y < tile && ty + y < p.height; ++y) {
            for (std::uint32_t x = 0; x < tile && tx + x < p.width; ++x) {
              std::memcpy(&buffer[(y * tile + x) * pixel], &p.data[(ty + y) * row_bytes + (tx + x) * pixel], pixel);
            }
          }
          EXPECT_GT(TIFFWriteTile(tif, buffer.data(), tx, ty, 0, 0), 0);
        }
      }
    } else {
      // Three rows a strip splits taller pages into several strips: a height of 10 gives four, the
      // last with one row. The suffix matters, as libtiff reads a 32-bit unsigned variadic
      // argument.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
      for (std::uint32_t y = 0; y < p.height; ++y) {
        Bytes row(p.data.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                  p.data.begin() + static_cast<std::ptrdiff_t>((y + 1) * row_bytes));
        EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
      }
    }
    // Ends this page's directory and starts an empty one, which is why every field is set again
    // for each page.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  auto text = testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

// A baseline TIFF written by hand: 8-bit gray, one strip, with an optional
// tag no reader knows.
inline Bytes tiff_by_hand(std::uint32_t w, std::uint32_t h, const Bytes& gray, bool unknown_tag = false) {
  // Each entry is tag, type and value, where type 3 is a 16-bit and 4 a 32-bit number. TIFF wants
  // tags in ascending order, so the unknown one goes last.
  std::vector<std::array<std::uint32_t, 3>> entries = {
      {256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 0}, {277, 3, 1}, {278, 4, h},
      {279, 4, w * h}};
  if (unknown_tag) entries.push_back({65000, 3, 7});
  // Header, entry count, 12 bytes an entry and the link to the next directory: nine entries put
  // the pixels at 8 + 2 + 108 + 4 = 122, ten at 134.
  const auto data_at = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
  // Entry 5 is tag 273, the strip's offset, which is known only once the number of entries is
  // settled. Inserting an entry before it would shift this index.
  entries[5][2] = data_at;
  std::string s = "II*";
  s.push_back('\0');
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  le(8, 4);
  le(static_cast<std::uint32_t>(entries.size()), 2);
  for (const auto& e : entries) {
    le(e[0], 2);
    le(e[1], 2);
    le(1, 4);
    // Written as four bytes for both types: in little-endian order a 16-bit value falls in the
    // first two, where TIFF expects it.
    le(e[2], 4);
  }
  le(0, 4);
  s.append(gray.begin(), gray.end());
  return bytes_of(s);
}

// A BMP written by hand. `rows` are the pixel rows as stored (padded), in
// file order.
struct BmpImage {
  // 12 selects the short header with 16-bit sizes, for which bmp_of leaves out `compression` and
  // `masks`; other values give the 40-byte layout, padded with zeros up to this size.
  std::uint32_t header = 40;
  // Signed because a negative height marks rows stored top-down; bmp_of writes it as it is and
  // doesn't reorder `rows`.
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks;  // written after the 40 bytes
  std::vector<std::array<std::uint8_t, 3>> palette;  // RGB
  std::string rows;
};

// The low n bytes of v, least significant first: le_bytes(300, 2) gives 0x2C, 0x01.
inline std::string le_bytes(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

inline Bytes bmp_of(const BmpImage& b) {
  std::string header;
  if (b.header == 12) {
    header = le_bytes(12, 4) + le_bytes(static_cast<std::uint32_t>(b.width), 2) +
             le_bytes(static_cast<std::uint32_t>(b.height), 2) + le_bytes(1, 2) + le_bytes(b.bits, 2);
  } else {
    header = le_bytes(b.header, 4) + le_bytes(static_cast<std::uint32_t>(b.width), 4) +
             le_bytes(static_cast<std::uint32_t>(b.height), 4) + le_bytes(1, 2) + le_bytes(b.bits, 2) +
             le_bytes(b.compression, 4) + le_bytes(static_cast<std::uint32_t>(b.rows.size()), 4) +
             le_bytes(2835, 4) + le_bytes(2835, 4) + le_bytes(static_cast<std::uint32_t>(b.palette.size()), 4) +
             le_bytes(0, 4);
    for (auto m : b.masks) header += le_bytes(m, 4);
    // With a 40-byte header the masks follow it, beyond its declared size; with a larger one they
    // count as part of it and zeros fill the rest. Three masks bring it to 52 bytes, so 108 needs
    // 56 more.
    if (header.size() < b.header) header.resize(b.header, '\0');
  }
  std::string palette;
  for (const auto& c : b.palette) {
    // BMP stores blue, green, red, then a spare byte that the 12-byte header's palette doesn't
    // have.
    palette.push_back(static_cast<char>(c[2]));
    palette.push_back(static_cast<char>(c[1]));
    palette.push_back(static_cast<char>(c[0]));
    if (b.header != 12) palette.push_back('\0');
  }
  // The pixels follow the 14-byte file header, the info header and the palette: 40 bytes and two
  // colours give 14 + 40 + 8 = 62.
  const auto offset = static_cast<std::uint32_t>(14 + header.size() + palette.size());
  std::string file = "BM" + le_bytes(static_cast<std::uint32_t>(offset + b.rows.size()), 4) + le_bytes(0, 4) +
                     le_bytes(offset, 4) + header + palette + b.rows;
  return bytes_of(file);
}

// Stored rows of a picture: `pack` appends one pixel, rows are padded to
// four bytes and come bottom-up unless `top_down`.
template <class Pack>
std::string bmp_rows(const RgbPicture& p, bool top_down, Pack pack) {
  std::string out;
  for (std::uint32_t i = 0; i < p.height; ++i) {
    const std::uint32_t y = top_down ? i : p.height - 1 - i;
    std::string row;
    // `pack` gets the row so far and a pointer to the pixel's R, G and B, and so decides the
    // stored order and depth. Three 24-bit pixels make 9 bytes, padded to 12.
    for (std::uint32_t x = 0; x < p.width; ++x) pack(row, &p.pixels[(std::size_t{y} * p.width + x) * 3]);
    while (row.size() % 4 != 0) row.push_back('\0');
    out += row;
  }
  return out;
}

// Stored rows of palette indices at `bits` a pixel, bottom-up.
inline std::string bmp_index_rows(const Bytes& indices, std::uint32_t w, std::uint32_t h, int bits) {
  std::string out;
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint32_t y = h - 1 - i;
    std::string row((w * static_cast<std::uint32_t>(bits) + 7) / 8, '\0');
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t bit = x * static_cast<std::uint32_t>(bits);
      // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
      // Depths must divide 8, and an index of 2^bits or more would spill outside its own bits.
      const unsigned shift = 8 - static_cast<unsigned>(bits) - bit % 8;
      row[bit / 8] = static_cast<char>(static_cast<unsigned char>(row[bit / 8]) | indices[y * w + x] << shift);
    }
    while (row.size() % 4 != 0) row.push_back('\0');
    out += row;
  }
  return out;
}

using Palette = std::vector<std::array<std::uint8_t, 3>>;

// Channels wrap at 256, so entry 5 is (18, 170, 249). As 53 is odd, red alone differs between all
// entries of a palette of up to 256.
inline Palette test_palette(std::size_t n) {
  Palette p;
  for (std::size_t i = 0; i < n; ++i) {
    p.push_back({static_cast<std::uint8_t>(i * 53 + 9), static_cast<std::uint8_t>(255 - i * 17),
                 static_cast<std::uint8_t>(i * 101)});
  }
  return p;
}

// Indices stay below `colours`, which must not be zero, so they fit a palette of that size; a byte
// each limits it to 256.
inline Bytes index_pattern(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
  Bytes out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) out.push_back(static_cast<std::uint8_t>((x * 3 + y * 5) % colours));
  }
  return out;
}

// Looks up each index without a range check, so the palette must cover the largest one.
inline RgbPicture through_palette(const Bytes& indices, std::uint32_t w, std::uint32_t h, const Palette& palette) {
  RgbPicture p;
  p.width = w;
  p.height = h;
  for (auto i : indices) p.pixels.insert(p.pixels.end(), palette[i].begin(), palette[i].end());
  return p;
}

// Samples of a picture with a fourth (alpha) sample added after each pixel.
inline Bytes with_alpha(const Bytes& rgb, std::size_t channels = 3) {
  Bytes out;
  for (std::size_t i = 0; i < rgb.size(); i += channels) {
    out.insert(out.end(), rgb.begin() + static_cast<std::ptrdiff_t>(i),
               rgb.begin() + static_cast<std::ptrdiff_t>(i + channels));
    // `i` is a byte offset, not a pixel number: with three channels pixel 1 gets 4 and pixels 0, 7
    // and 14 get 0. The others range from 1 to 250, so none is fully opaque.
    out.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 0 : 1 + i % 250));  // some fully transparent
  }
  return out;
}

inline Bytes gray_of(std::uint32_t w, std::uint32_t h) {
  Bytes g;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) g.push_back(static_cast<std::uint8_t>(x * 19 + y * 71));
  }
  return g;
}

// 16-bit big-endian samples (as PNG stores them) whose high byte is `v`.
inline Bytes widened_be(const Bytes& v) {
  Bytes out;
  // The low byte always differs from the high one, so taking the wrong half of a sample changes
  // the result.
  for (auto b : v) out.insert(out.end(), {b, static_cast<std::uint8_t>(b ^ 0x5A)});
  return out;
}

// One PNG chunk: its length, type, body and CRC.
inline std::string png_chunk(const std::string& type, const std::string& body) {
  std::string typed = type + body;
  // The CRC covers type and body but not the length, and the length counts the body alone, so IEND
  // has length 0.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
  };
  return be(static_cast<std::uint32_t>(body.size())) + typed + be(crc);
}

// A PNG whose header claims w x h RGB pixels, with an empty image stream.
inline std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
  };
  // The explicit lengths keep the zero bytes inside the header and image data. The file stays
  // equally small whatever w and h claim, as no pixels follow.
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", be(w) + be(h) + std::string("\x08\x02\0\0\0", 5)) +
         png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", "");
}

// A gray JPEG of the given size, every pixel `value`.
inline std::string gray_jpeg(int width, int height, unsigned char value = 200) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height), value);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, pixels.data(), width, 0, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 90, 0);
  // Copied before tjFree, since the buffer belongs to TurboJPEG.
  std::string bytes(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

// A white PNG, gray at 8 bits a pixel, through the library's own encoder.
inline std::vector<std::uint8_t> white_png(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height, 255);
  return encode_png(width, height, 1, gray).value();
}

}  // namespace kestrabel::ingest::testing
