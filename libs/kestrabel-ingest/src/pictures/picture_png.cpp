// PNG decoding and encoding through libpng.
//
// libpng reports errors by longjmp to the setjmp of png_jmpbuf. Every
// setjmp here sits in a small C-style function that holds no object with a
// destructor, calls only libpng, and returns false when libpng jumps back; the
// C++ objects (the png structs' owner, the pixel buffers, the output bytes)
// live in the callers. The error and warning callbacks print nothing.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pictures/picture_decoders.hpp"

namespace kestrabel::ingest {

namespace {

// Where the error callback leaves libpng's description.
struct PngMessage {
  char text[200] = {};
};

[[noreturn]] void png_error_callback(png_structp png, png_const_charp message) {
  if (auto* m = static_cast<PngMessage*>(png_get_error_ptr(png)); m != nullptr) {
    std::snprintf(m->text, sizeof m->text, "%s", message != nullptr ? message : "unknown PNG error");
  }
  png_longjmp(png, 1);
}

void png_warning_callback(png_structp, png_const_charp) {}

// PNG's own bound on width and height; libpng's default user limit
// (1,000,000) would refuse pictures the decode limit allows.
constexpr png_uint_32 PNG_DIMENSION_MAX = 0x7fffffff;

// ---- Reading ----

struct MemoryInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void png_read_callback(png_structp png, png_bytep out, std::size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (n > in->size - in->at) png_error(png, "the picture ends early");
  std::memcpy(out, in->data + in->at, n);
  in->at += n;
}

// Owns the read structs.
class PngReader {
 public:
  PngReader() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, png_error_callback, png_warning_callback);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  PngMessage message_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Reads the signature and the chunks up to the first IDAT. No pixel memory
// is allocated yet.
bool png_read_header(png_structp png, png_infop info, MemoryInput* input, png_uint_32* width,
                     png_uint_32* height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, input, png_read_callback);
  png_set_user_limits(png, PNG_DIMENSION_MAX, PNG_DIMENSION_MAX);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return true;
}

// Asks libpng for 8-bit RGB: palette and low-depth gray expanded, 16 bits
// scaled to 8, alpha (and tRNS) stripped without blending, gray copied to
// three channels, interlacing undone. Allocates libpng's row buffers.
bool png_request_rgb8(png_structp png, png_infop info, int* passes, std::size_t* rowbytes, int* channels,
                      int* depth) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int color = png_get_color_type(png, info);
  const int bits = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color & PNG_COLOR_MASK_COLOR) == 0 && bits < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (bits == 16) png_set_scale_16(png);
  png_set_strip_alpha(png);
  if ((color & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *rowbytes = png_get_rowbytes(png, info);
  *channels = png_get_channels(png, info);
  *depth = png_get_bit_depth(png, info);
  return true;
}

// Reads every row of every pass into `pixels` (height rows of `stride`).
bool png_read_pixels(png_structp png, std::uint8_t* pixels, std::size_t stride, png_uint_32 height, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels + y * stride, nullptr);
  }
  return true;
}

// ---- Writing ----

struct MemoryOutput {
  std::vector<std::uint8_t>* bytes;
};

void png_write_callback(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<MemoryOutput*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    out->bytes->insert(out->bytes->end(), data, data + n);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // png_error jumps: it is called only once no C++ object is left in scope.
  if (!grown) png_error(png, "out of memory while writing the PNG");
}

void png_flush_callback(png_structp) {}

class PngWriter {
 public:
  PngWriter() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, png_error_callback, png_warning_callback);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngWriter() { png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  const char* message() const { return message_.text; }

 private:
  PngMessage message_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

bool png_write_all(png_structp png, png_infop info, MemoryOutput* output, png_uint_32 width, png_uint_32 height,
                   int color_type, const std::uint8_t* pixels, std::size_t stride) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, output, png_write_callback, png_flush_callback);
  png_set_user_limits(png, PNG_DIMENSION_MAX, PNG_DIMENSION_MAX);
  // The PNGs built here are passed straight on to a decoder (a PDF page's
  // pixels on their way to recognition), so speed counts more than size.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) {
    // libpng takes a non-const row pointer but does not write through it.
    png_write_row(png, const_cast<std::uint8_t*>(pixels + y * stride));
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

namespace picture_detail {

std::optional<RgbPicture> decode_png(std::span<const std::uint8_t> bytes) {
  PngReader reader;
  if (!reader.ok()) return std::nullopt;
  MemoryInput input{bytes.data(), bytes.size(), 0};
  png_uint_32 width = 0, height = 0;
  if (!png_read_header(reader.png(), reader.info(), &input, &width, &height)) return std::nullopt;
  // Beside the result libpng holds two rows of the stored format, at most
  // 8 bytes a pixel (16-bit RGBA).
  if (!within_decode_limit(width, height, saturating_mul(width, 16))) return std::nullopt;
  int passes = 0, channels = 0, depth = 0;
  std::size_t rowbytes = 0;
  if (!png_request_rgb8(reader.png(), reader.info(), &passes, &rowbytes, &channels, &depth)) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  if (channels != 3 || depth != 8 || rowbytes != stride) return std::nullopt;
  RgbPicture out = allocate_rgb(width, height);
  if (!png_read_pixels(reader.png(), out.pixels.data(), stride, height, passes)) return std::nullopt;
  // The chunks after the pixels (IEND among them) are not read: the picture
  // is whole once its last row is.
  return out;
}

}  // namespace picture_detail

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height, int channels,
                                             std::span<const std::uint8_t> pixels) {
  if (channels != 1 && channels != 3) {
    return fail("a PNG is written from 1 or 3 channels, not " + std::to_string(channels));
  }
  if (width == 0 || height == 0) return fail(std::string("a picture with no pixels cannot be written as a PNG"));
  if (width > PNG_DIMENSION_MAX || height > PNG_DIMENSION_MAX) {
    return fail(std::string("the picture is too large for a PNG"));
  }
  const std::uint64_t stride = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels);
  if (picture_detail::saturating_mul(stride, height) != pixels.size()) {
    return fail("the pixels do not fill a " + std::to_string(width) + " by " + std::to_string(height) +
                " picture of " + std::to_string(channels) + (channels == 1 ? " channel" : " channels"));
  }
  PngWriter writer;
  if (!writer.ok()) return fail(std::string("the PNG encoder could not be started"));
  std::vector<std::uint8_t> bytes;
  MemoryOutput output{&bytes};
  const int color_type = channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  if (!png_write_all(writer.png(), writer.info(), &output, width, height, color_type, pixels.data(),
                     static_cast<std::size_t>(stride))) {
    return fail(std::string(writer.message()[0] != '\0' ? writer.message() : "the PNG could not be written"));
  }
  return bytes;
}

}  // namespace kestrabel::ingest
