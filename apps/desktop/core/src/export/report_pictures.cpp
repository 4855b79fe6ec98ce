/*
 * Turns picture files into raw 8-bit pixel rows and raw pixels back into PNG or JPEG bytes for
 * reports. Reading goes through the ingest layer, PNG writing through libpng and JPEG writing
 * through TurboJPEG. Each step answers an empty optional when it fails, so a caller learns that a
 * picture was lost but not why.
 */
#include "kestrabel/core/export/report_pictures.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/pictures/pictures.hpp"

namespace kestrabel::core::exports {

std::optional<std::vector<std::uint8_t>> ReportPictureCodec::read_file(const std::string& path) {
  // Through the one opener: a pipe or a device is refused at once rather
  // than read for ever, and a file over the decode limit is left unread.
  auto opened = ingest::open_ordinary_file(path);
  if (!opened) return std::nullopt;
  auto file = std::move(opened).value();
  auto facts = file.facts();
  if (!facts || facts.value().size > ingest::PICTURE_DECODE_LIMIT) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(facts.value().size));
  auto got = file.read_full(bytes);
  if (!got) return std::nullopt;
  // The buffer was sized from facts() before the read, so it is cut to the count really read; a
  // shorter read would otherwise leave zero bytes at the tail.
  bytes.resize(got.value());
  return bytes;
}

std::optional<exporting::Pixels> ReportPictureCodec::decode(std::span<const std::uint8_t> bytes) {
  auto decoded = ingest::decode_picture(bytes);
  if (!decoded) return std::nullopt;
  // Always three channels, so a picture decoded here takes the RGB branch in both encoders.
  return exporting::Pixels{decoded->width, decoded->height, 3, std::move(decoded->pixels)};
}

namespace {

void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  // The io pointer is the vector given to png_set_write_fn; libpng calls this many times, so the
  // bytes are appended.
  out->insert(out->end(), data, data + length);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReportPictureCodec::encode_png(const exporting::Pixels& pixels) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so one
  // branch frees both structs for every later failure.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, append_png, nullptr);
  png_set_IHDR(png, info, pixels.width, pixels.height, 8, pixels.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are tightly packed: 100 pixels of 4 channels take 400 bytes, and the data must hold
  // height times that.
  const std::size_t stride = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.channels);
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels.data.data() + y * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<std::vector<std::uint8_t>> ReportPictureCodec::encode_jpeg(const exporting::Pixels& pixels, int quality) {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return std::nullopt;
  // Starting from null makes TurboJPEG allocate the output itself, which is why tjFree has to
  // release it.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int format = pixels.channels == 4 ? TJPF_RGBA : TJPF_RGB;
  // The 0 after the width is the pitch, meaning rows without padding.
  const int failed = tjCompress2(handle, pixels.data.data(), static_cast<int>(pixels.width), 0,
                                 static_cast<int>(pixels.height), format, &jpeg, &size, TJSAMP_420, quality, 0);
  std::optional<std::vector<std::uint8_t>> out;
  // The bytes are copied out before tjFree; the two releases below run after a failure too.
  if (failed == 0) out.emplace(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

}  // namespace kestrabel::core::exports
