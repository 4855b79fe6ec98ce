#pragma once

// The report's picture reader and codecs: files opened only when they are
// regular files within the decode limit, decoded by ingest's decoders,
// encoded as PNG through libpng and as JPEG through TurboJPEG.

#include "kestrabel/export/pictures.hpp"

namespace kestrabel::core::exports {

class ReportPictureCodec final : public exporting::PictureCodec {
 public:
  std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) override;
  std::optional<exporting::Pixels> decode(std::span<const std::uint8_t> bytes) override;
  std::optional<std::vector<std::uint8_t>> encode_png(const exporting::Pixels& pixels) override;
  std::optional<std::vector<std::uint8_t>> encode_jpeg(const exporting::Pixels& pixels, int quality) override;
};

}  // namespace kestrabel::core::exports
