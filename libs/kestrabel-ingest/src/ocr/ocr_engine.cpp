// The recognition engine's set-up: finding the model files, building the
// pipeline once per process and keeping the outcome.

#include <system_error>

#include "kestrabel/ingest/ocr/model_folder.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"

namespace kestrabel::ingest {

namespace fs = std::filesystem;

namespace {

std::string folder_text(const fs::path& folder) { return decode_utf8_lossy(folder.native()); }

std::string missing_sentence(const fs::path& folder, const std::vector<std::string>& missing) {
  const bool one = missing.size() == 1;
  std::string names;
  for (const std::string& name : missing) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "character recognition is part of this installation and " + std::to_string(missing.size()) + " of it " +
         (one ? "file is" : "files are") + " missing from " + folder_text(folder) + " (" + names +
         "). Installing Kestrabel again will replace " + (one ? "it" : "them") +
         ". Documents that carry their own text are unaffected.";
}

std::string start_failure_sentence(const fs::path& folder, const std::string& description) {
  return "character recognition could not start from " + folder_text(folder) + ": " + description +
         ". If this persists, installing Kestrabel again will replace the models. Documents that carry their "
         "own text are unaffected.";
}

}  // namespace

const Recogniser& RecogniserCell::get(const std::function<Recogniser()>& build) {
  std::call_once(once_, [&] { value_ = build(); });
  return value_;
}

const Recogniser& shared_recogniser() {
  // Never destroyed: the engine lives until the process ends.
  static RecogniserCell* const cell = new RecogniserCell;
  return cell->get([] { return build_recogniser(); });
}

std::vector<std::string> missing_model_files(const fs::path& folder) {
  std::vector<std::string> missing;
  for (const char* name : MODEL_FILES) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder / name, ec);
    if (ec || status.type() == fs::file_type::not_found) missing.emplace_back(name);
  }
  return missing;
}

Recogniser build_recogniser() { return build_recogniser(model_folder()); }

Recogniser build_recogniser(const fs::path& folder) {
  if (std::vector<std::string> missing = missing_model_files(folder); !missing.empty()) {
    return Recogniser{nullptr, missing_sentence(folder, missing)};
  }
  // The paths go to the pipeline as they are: on this platform a path is
  // bytes, and a folder whose name is not UTF-8 must still load.
  Result<std::shared_ptr<const OcrPipeline>> pipeline =
      onnx_pipeline(folder / MODEL_FILES[0], folder / MODEL_FILES[1], folder / MODEL_FILES[2]);
  if (!pipeline) return Recogniser{nullptr, start_failure_sentence(folder, pipeline.error())};
  return Recogniser{std::move(pipeline).value(), {}};
}

}  // namespace kestrabel::ingest
