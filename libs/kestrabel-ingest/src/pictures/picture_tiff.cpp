// TIFF decoding through libtiff, first page only.
//
// The file is opened over memory (TIFFClientOpenExt, mapped so strips are
// read in place) and turned into RGB by libtiff's RGBA image interface, a
// band of rows at a time, so the whole picture is never held twice. That
// interface reads every photometric interpretation and bit depth libtiff
// knows (gray, palette, RGB, YCbCr, CMYK, 1 to 16 bits). Alpha is dropped by
// declaring the extra samples unspecified before reading, so libtiff neither
// premultiplies nor blends; no orientation is applied (rows come as stored).
//
// Plain 8-bit gray and RGB in strips, the layout of most scans, is read a
// scanline at a time instead, and converted here.
//
// For a TIFF the decode limit also counts libtiff's own buffers (one
// scanline, or one strip or tile and the band of 32-bit pixels), and no
// single allocation of libtiff's may exceed it. libtiff's error and warning
// handlers are silenced for each handle and, once, process-wide.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

#include "pictures/picture_decoders.hpp"

namespace kestrabel::ingest::picture_detail {

namespace {

struct MemoryFile {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t at;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(handle);
  if (n <= 0 || f->at >= f->size) return 0;
  const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size - f->at);
  std::memcpy(out, f->data + f->at, static_cast<std::size_t>(take));
  f->at += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->at;
  if (whence == SEEK_END) base = f->size;
  std::uint64_t to = 0;
  if (__builtin_add_overflow(base, offset, &to)) return static_cast<toff_t>(-1);
  f->at = to;
  return to;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
int tiff_map(thandle_t handle, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(handle);
  // libtiff only reads a mapping opened for reading.
  *base = const_cast<std::uint8_t*>(f->data);
  *size = f->size;
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void silence_libtiff_globally() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

class TiffOptions {
 public:
  TiffOptions() : options_(TIFFOpenOptionsAlloc()) {
    if (options_ == nullptr) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options_, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, tiff_quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_, static_cast<tmsize_t>(PICTURE_DECODE_LIMIT));
  }
  ~TiffOptions() {
    if (options_ != nullptr) TIFFOpenOptionsFree(options_);
  }
  TiffOptions(const TiffOptions&) = delete;
  TiffOptions& operator=(const TiffOptions&) = delete;
  TIFFOpenOptions* get() const { return options_; }

 private:
  TIFFOpenOptions* options_;
};

class TiffHandle {
 public:
  TiffHandle(MemoryFile* file, TIFFOpenOptions* options)
      : tif_(TIFFClientOpenExt("picture", "r", file, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                               tiff_unmap, options)) {}
  ~TiffHandle() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  TIFF* get() const { return tif_; }

 private:
  TIFF* tif_;
};

class RgbaImage {
 public:
  RgbaImage() { std::memset(&image_, 0, sizeof image_); }
  ~RgbaImage() {
    if (begun_) TIFFRGBAImageEnd(&image_);
  }
  RgbaImage(const RgbaImage&) = delete;
  RgbaImage& operator=(const RgbaImage&) = delete;
  bool begin(TIFF* tif) {
    char message[1024] = {};
    begun_ = TIFFRGBAImageBegin(&image_, tif, 1, message) != 0;
    return begun_;
  }
  TIFFRGBAImage& get() { return image_; }

 private:
  TIFFRGBAImage image_;
  bool begun_ = false;
};

// Rows of the band read at a time: whole strips (or rows of tiles), so no
// strip is decoded twice, grown towards 16 MiB of 32-bit pixels.
std::uint32_t band_rows(TIFF* tif, std::uint32_t width, std::uint32_t height) {
  std::uint32_t unit = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  } else if (TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit) == 0) {
    unit = height;
  }
  unit = std::clamp<std::uint32_t>(unit, 1, height);
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  const std::uint64_t units = std::max<std::uint64_t>(1, (std::uint64_t{16} << 20) / (row_bytes * unit));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(height, units * unit));
}

// 8-bit gray or RGB in strips, samples interleaved: the plain layout of
// most scans, read a scanline at a time (libtiff decodes strips row by row,
// so nothing beyond one row is held). Anything else goes through libtiff's
// RGBA image interface.
struct PlainLayout {
  bool gray = false;
  bool inverted = false;  // 0 is white
  std::uint16_t samples = 0;
};

std::optional<PlainLayout> plain_layout(TIFF* tif) {
  std::uint16_t planar = 0, bits = 0, samples = 0, photometric = 0, format = 0, compression = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 0) return std::nullopt;
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || bits != 8 || format != SAMPLEFORMAT_UINT ||
      compression == COMPRESSION_OJPEG) {
    return std::nullopt;
  }
  if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples >= 1) {
    return PlainLayout{true, photometric == PHOTOMETRIC_MINISWHITE, samples};
  }
  if (photometric == PHOTOMETRIC_RGB && samples >= 3) return PlainLayout{false, false, samples};
  return std::nullopt;
}

std::optional<RgbPicture> decode_plain(TIFF* tif, std::uint32_t width, std::uint32_t height, PlainLayout layout) {
  const tmsize_t line_size = TIFFScanlineSize(tif);
  if (line_size <= 0 || static_cast<std::uint64_t>(line_size) < std::uint64_t{width} * layout.samples) {
    return std::nullopt;
  }
  if (!within_decode_limit(width, height, static_cast<std::uint64_t>(line_size))) return std::nullopt;
  RgbPicture out = allocate_rgb(width, height);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(line_size));
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return std::nullopt;
    std::uint8_t* px = &out.pixels[static_cast<std::size_t>(y) * width * 3];
    const std::uint8_t* in = line.data();
    for (std::uint32_t x = 0; x < width; ++x, px += 3, in += layout.samples) {
      if (layout.gray) {
        const std::uint8_t v = layout.inverted ? static_cast<std::uint8_t>(255 - in[0]) : in[0];
        px[0] = px[1] = px[2] = v;
      } else {
        px[0] = in[0];
        px[1] = in[1];
        px[2] = in[2];
      }
    }
  }
  return out;
}

std::optional<RgbPicture> decode_rgba(TIFF* tif, std::uint32_t width, std::uint32_t height) {
  // Beside the result: the band of 32-bit pixels and one strip or tile as
  // libtiff decodes it.
  const std::uint32_t rows = band_rows(tif, width, height);
  const tmsize_t stored = TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
  std::uint64_t working = saturating_mul(saturating_mul(width, rows), 4);
  if (stored > 0) working = saturating_add(working, static_cast<std::uint64_t>(stored));
  if (!within_decode_limit(width, height, working)) return std::nullopt;

  char message[1024] = {};
  if (TIFFRGBAImageOK(tif, message) == 0) return std::nullopt;
  // Alpha is dropped: with its extra samples unspecified, libtiff reads
  // the colour samples as stored and leaves the alpha out.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_kinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_kinds) != 0 && extra_count > 0) {
    std::vector<std::uint16_t> unspecified(extra_count, EXTRASAMPLE_UNSPECIFIED);
    if (TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra_count, unspecified.data()) == 0) return std::nullopt;
  }
  RgbaImage image;
  if (!image.begin(tif)) return std::nullopt;
  TIFFRGBAImage& img = image.get();
  if (img.width != width || img.height != height) return std::nullopt;
  img.req_orientation = img.orientation;  // the rows as stored, nothing turned

  RgbPicture out = allocate_rgb(width, height);
  std::vector<std::uint32_t> band(static_cast<std::size_t>(width) * rows);
  for (std::uint32_t row = 0; row < height; row += rows) {
    const std::uint32_t n = std::min(rows, height - row);
    img.row_offset = static_cast<int>(row);
    img.col_offset = 0;
    if (TIFFRGBAImageGet(&img, band.data(), width, n) == 0) return std::nullopt;
    std::uint8_t* px = &out.pixels[static_cast<std::size_t>(row) * width * 3];
    const std::size_t count = static_cast<std::size_t>(width) * n;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t v = band[i];
      px[i * 3] = static_cast<std::uint8_t>(TIFFGetR(v));
      px[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
      px[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
    }
  }
  return out;
}

}  // namespace

std::optional<RgbPicture> decode_tiff(std::span<const std::uint8_t> bytes) {
  silence_libtiff_globally();
  TiffOptions options;
  if (options.get() == nullptr) return std::nullopt;
  MemoryFile file{bytes.data(), bytes.size(), 0};
  TiffHandle handle(&file, options.get());
  TIFF* tif = handle.get();
  if (tif == nullptr) return std::nullopt;

  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 0 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 0) {
    return std::nullopt;
  }
  if (!within_decode_limit(width, height)) return std::nullopt;
  if (auto layout = plain_layout(tif)) return decode_plain(tif, width, height, *layout);
  return decode_rgba(tif, width, height);
}

}  // namespace kestrabel::ingest::picture_detail
