/*
 * Answers each picture request without reading its input: decoding and size lookup give nullopt,
 * encoding and file reading give a failed Result, and resizing throws.
 */
#include "kestrabel/ingest/pictures.hpp"

#include <stdexcept>

namespace kestrabel::ingest {

std::optional<RgbPicture> decode_picture(std::span<const std::uint8_t>) { return std::nullopt; }
// Failure is an exception here because the plain RgbPicture return type carries no error.
RgbPicture resize_lanczos3(const RgbPicture&, std::uint32_t, std::uint32_t) {
  throw std::runtime_error("resize_lanczos3 is not built yet");
}
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t, std::uint32_t, int, std::span<const std::uint8_t>) {
  return fail("PNG encoding is not built yet");
}
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size_of_bytes(std::span<const std::uint8_t>) {
  return std::nullopt;
}
Result<std::vector<std::uint8_t>> read_picture_bytes(const std::filesystem::path&) {
  return fail("picture reading is not built yet");
}

}  // namespace kestrabel::ingest
