// decode_picture: the format by its signature, then its decoder; and the
// capped whole-file read of a picture file.

#include "kestrabel/ingest/pictures/pictures.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "pictures/picture_decoders.hpp"

namespace kestrabel::ingest {

namespace {

enum class Signature { NONE, PNG, JPEG, GIF, WEBP, TIFF, BMP };

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, const char* text, std::size_t n) {
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

// The format named by the first bytes (at most 16 are looked at).
Signature signature_of(std::span<const std::uint8_t> bytes) {
  bytes = bytes.first(std::min<std::size_t>(bytes.size(), 16));
  if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) return Signature::PNG;
  if (starts_with(bytes, 0, "\xFF\xD8\xFF", 3)) return Signature::JPEG;
  if (starts_with(bytes, 0, "GIF87a", 6) || starts_with(bytes, 0, "GIF89a", 6)) return Signature::GIF;
  if (starts_with(bytes, 0, "RIFF", 4) && starts_with(bytes, 8, "WEBP", 4)) return Signature::WEBP;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (starts_with(bytes, 0, "II*\0", 4) || starts_with(bytes, 0, "MM\0*", 4) || starts_with(bytes, 0, "II+\0", 4) ||
      starts_with(bytes, 0, "MM\0+", 4)) {
    return Signature::TIFF;
  }
  if (starts_with(bytes, 0, "BM", 2)) return Signature::BMP;
  return Signature::NONE;
}

std::string picture_too_large(std::uint64_t size) {
  return "this picture is " + std::to_string(whole_megabytes(size)) +
         " MB, which is more than this will read at once, so nothing has been taken from it. Saving it "
         "again at a smaller size usually brings it within reach.";
}

}  // namespace

std::optional<RgbPicture> decode_picture(std::span<const std::uint8_t> bytes) {
  using namespace picture_detail;
  try {
    switch (signature_of(bytes)) {
      case Signature::PNG:
        return decode_png(bytes);
      case Signature::JPEG:
        return decode_jpeg(bytes);
      case Signature::GIF:
        return decode_gif(bytes);
      case Signature::WEBP:
        return decode_webp(bytes);
      case Signature::TIFF:
        return decode_tiff(bytes);
      case Signature::BMP:
        return decode_bmp(bytes);
      case Signature::NONE:
        break;
    }
  } catch (const std::bad_alloc&) {
    // A picture within the decode limit that the machine still could not
    // hold is as undecodable here as a damaged one.
  }
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> read_picture_bytes(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail("could not be read: " + file.error().text);
  auto facts = file->facts();
  if (!facts) return fail("could not be read: " + facts.error().text);
  if (facts->size > PICTURE_FILE_CAP) return fail(picture_too_large(facts->size));

  // Read what the file says it holds, then on until its end in case it has
  // grown since, never keeping more than the cap plus one byte.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(facts->size));
  auto got = file->read_full(bytes);
  if (!got) return fail("could not be read: " + got.error().text);
  bytes.resize(*got);
  if (*got == facts->size) {
    std::vector<std::uint8_t> more(65536);
    for (;;) {
      auto n = file->read(more);
      if (!n) return fail("could not be read: " + n.error().text);
      if (*n == 0) break;
      const std::size_t room = static_cast<std::size_t>(PICTURE_FILE_CAP + 1) - bytes.size();
      bytes.insert(bytes.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(std::min(*n, room)));
      if (bytes.size() > PICTURE_FILE_CAP) {
        // It has grown past the cap while being read: its size now, or at
        // least what was read of it.
        auto now = file->facts();
        return fail(picture_too_large(std::max<std::uint64_t>(now ? now->size : 0, bytes.size())));
      }
    }
  }
  return bytes;
}

}  // namespace kestrabel::ingest
