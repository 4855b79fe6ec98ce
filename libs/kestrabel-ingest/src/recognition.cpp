/*
 * Keeps one recogniser for the whole process, built on the first request and handed out by
 * reference after that; the shorter read_picture_file passes this shared one on to the longer.
 */
#include "kestrabel/ingest/recognition.hpp"

#include <stdexcept>

namespace kestrabel::ingest {

// One thread builds while others wait; if build throws, the flag stays unset and the next caller
// tries again.
const Recogniser& RecogniserCell::get(const std::function<Recogniser()>& build) {
  std::call_once(once_, [&] { value_ = build(); });
  return value_;
}
const Recogniser& shared_recogniser() {
  static RecogniserCell cell;
  return cell.get(build_recogniser);
}
Recogniser build_recogniser() { return Recogniser{nullptr, "character recognition is not built yet"}; }
std::vector<std::string> missing_model_files(const std::filesystem::path&) { return {}; }
Result<std::shared_ptr<const OcrPipeline>> onnx_pipeline(const std::filesystem::path&, const std::filesystem::path&,
                                                          const std::filesystem::path&) {
  return fail("not built yet");
}
std::optional<RecognisedText> recognise_picture(const OcrPipeline&, std::span<const std::uint8_t>, std::uint64_t) {
  return std::nullopt;
}
float enlargement_factor(std::uint32_t, std::uint32_t) { return 1; }
// One break goes between neighbouring lines, so three lines give two. The empty case is tested
// first because size() - 1 would wrap around.
std::vector<std::string> paragraph_breaks(const std::vector<OcrLine>& lines) {
  return std::vector<std::string>(lines.empty() ? 0 : lines.size() - 1, "\n");
}
std::optional<float> weighted_confidence(const std::vector<RecognisedRegion>&) { return std::nullopt; }
std::string unclear_sentence(std::string_view, float) { return {}; }
DocumentText read_picture_file(const std::filesystem::path& path) { return read_picture_file(path, shared_recogniser()); }
DocumentText read_picture_file(const std::filesystem::path&, const Recogniser&) {
  throw std::runtime_error("picture recognition is not built yet");
}

}  // namespace kestrabel::ingest
