// libFuzzer target: any bytes as a .pdf file through read_pdf, with a
// recogniser whose engine answers one line at once, so that the scan path
// runs without models. Must never crash, and every region and picture
// must point inside the text.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/pdf/pdf.hpp"

namespace {

class OneLineEngine : public kestrabel::ingest::OcrPipeline {
 public:
  kestrabel::Result<std::vector<kestrabel::ingest::OcrLine>> recognise(
      const kestrabel::ingest::RgbPicture& picture) const override {
    if (picture.width == 0 || picture.height == 0) std::abort();
    float w = static_cast<float>(picture.width);
    float h = static_cast<float>(picture.height);
    return std::vector<kestrabel::ingest::OcrLine>{
        {{{0, 0}, {w, 0}, {w, h}, {0, h}}, std::string("fuzzed line"), 0.95f}};
  }
};

const std::filesystem::path& input_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrabel-fuzz-pdf-" + std::to_string(::getpid()) + ".pdf");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kestrabel::ingest::Recogniser recogniser{std::make_shared<OneLineEngine>(), ""};
  const auto& path = input_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto document = kestrabel::ingest::read_pdf(path, recogniser);
  std::filesystem::remove(path);
  for (const auto& region : document.regions) {
    if (region.start > region.end || region.end > document.text.size()) std::abort();
  }
  for (const auto& image : document.images) {
    if (image.bytes.empty() || image.at > document.text.size()) std::abort();
  }
  return 0;
}
