#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/pictures/pictures.hpp"

namespace kestrabel::ingest {

// One text line as an OCR pipeline reports it, in pixels of the picture it
// was given.
struct OcrPoint {
  float x = 0;
  float y = 0;
};
struct OcrLine {
  std::vector<OcrPoint> polygon;
  std::optional<std::string> text;
  std::optional<float> confidence;
};

// Detection and recognition over one picture. Implementations must accept
// concurrent calls on one shared instance.
class OcrPipeline {
 public:
  virtual ~OcrPipeline() = default;
  // The lines found, one per region, down the picture; the error is the
  // pipeline's description.
  virtual Result<std::vector<OcrLine>> recognise(const RgbPicture& picture) const = 0;
};

// The outcome of one build: the engine, or the sentence that says why
// recognition is unavailable.
struct Recogniser {
  std::shared_ptr<const OcrPipeline> engine;
  std::string failure;  // set exactly when engine is null
  bool ok() const { return engine != nullptr; }
};

// A set-once cell: the first caller builds, callers meanwhile wait, and the
// outcome (a failure too) never changes afterwards.
class RecogniserCell {
 public:
  const Recogniser& get(const std::function<Recogniser()>& build);

 private:
  std::once_flag once_;
  Recogniser value_;
};

// The process's recogniser, built by build_recogniser on first use.
const Recogniser& shared_recogniser();
Recogniser build_recogniser();
// The build over the models in a given folder.
Recogniser build_recogniser(const std::filesystem::path& folder);

// The model files, in the order they are checked and listed.
inline constexpr std::array<const char*, 3> MODEL_FILES = {
    "pp-ocrv5_mobile_det.onnx", "pp-ocrv5_mobile_rec.onnx", "ppocrv5_dict.txt"};
std::vector<std::string> missing_model_files(const std::filesystem::path& folder);

// The ONNX Runtime pipeline over a detection model, a recognition model and
// its character dictionary; the error is its description of the failure.
Result<std::shared_ptr<const OcrPipeline>> onnx_pipeline(const std::filesystem::path& detection,
                                                         const std::filesystem::path& recognition,
                                                         const std::filesystem::path& dictionary);

// What recognising one picture gives: lines joined by "\n" or, at a
// paragraph break, "\n\n", ending with one "\n"; one region per line.
struct RecognisedText {
  std::string text;
  std::vector<RecognisedRegion> regions;
};

// Decodes, enlarges small pictures, runs the pipeline and joins its lines.
// None when the picture cannot be decoded or the pipeline fails.
std::optional<RecognisedText> recognise_picture(const OcrPipeline& engine,
                                                std::span<const std::uint8_t> bytes,
                                                std::uint64_t page);

// The factor a w x h picture is enlarged by before recognition (1 when it
// is used as it is).
float enlargement_factor(std::uint32_t width, std::uint32_t height);
// The size that factor gives (the picture's own size when it is 1).
std::pair<std::uint32_t, std::uint32_t> enlarged_size(std::uint32_t width, std::uint32_t height);

// The n - 1 separators ("\n" or "\n\n") between n kept lines.
std::vector<std::string> paragraph_breaks(const std::vector<OcrLine>& lines);

inline constexpr float OCR_MIN_CONFIDENCE = 0.88f;

// Mean confidence over the regions that carry one, each weighted by its
// span (at least 1); none when no region takes part.
std::optional<float> weighted_confidence(const std::vector<RecognisedRegion>& regions);

// "{what} came out too unclear to trust: ..." for a weighted mean below
// OCR_MIN_CONFIDENCE.
std::string unclear_sentence(std::string_view what, float mean);

// The picture branch of read_document, over the shared recogniser or a
// given one.
DocumentText read_picture_file(const std::filesystem::path& path);
DocumentText read_picture_file(const std::filesystem::path& path, const Recogniser& recogniser);

}  // namespace kestrabel::ingest
