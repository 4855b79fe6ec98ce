// The OCR pipeline on ONNX Runtime: one detection session and one
// recognition session per pipeline, shared by every thread that recognises
// (ONNX Runtime lets several threads run one session at once); every buffer
// of a call is the call's own, and the sessions' working memory comes from
// one arena of the process.

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <opencv2/core/utils/logger.hpp>
#include <optional>
#include <thread>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "ocr/ocr_detection.hpp"
#include "ocr/ocr_layout.hpp"
#include "ocr/ocr_lines.hpp"

namespace kestrabel::ingest {

namespace {

namespace fs = std::filesystem;

// Crops recognised in one model run: at most this many, and together at
// most this many columns wide (each counted at the batch's widest). On a
// processor narrow batches run faster than wide ones (on printed pages 640
// columns took a tenth less processor time than 1280, and a quarter less
// than 5120, which also needed 180 MiB more memory); a line wider than the
// budget goes alone, and the budget mostly gathers short crops such as a
// price list's prices.
constexpr std::size_t LINE_BATCH_SIZE = 16;
constexpr std::size_t LINE_BATCH_COLUMNS = 640;
// Threads that read batches at once, the caller's among them: a page's
// lines take about half the time on four as on one, and little less on
// eight. Each run of the recognition model keeps to its thread; detection,
// one run a picture, has DETECTION_THREADS of its own (two save a tenth of
// its time, more save nothing).
constexpr unsigned READ_WORKERS = 4;
constexpr int DETECTION_THREADS = 2;

void drop_log(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// The process's one runtime environment, created on first use and never
// torn down (sessions may outlive any static). Its log goes nowhere, and
// OpenCV's is silenced with it. It holds the one arena that every session
// works in, so that detection and recognition reuse the same memory rather
// than each keeping its own; the arena grows by what is asked for, not by
// doubling.
Ort::Env& runtime() {
  static Ort::Env* const env = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    auto* made = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "kestrabel", drop_log, nullptr);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    constexpr int SAME_AS_REQUESTED = 1;
    const Ort::ArenaCfg arena(0, SAME_AS_REQUESTED, -1, -1);
    made->CreateAndRegisterAllocator(memory, arena);
    return made;
  }();
  return *env;
}

// A runtime message as one clause: its first line, without a closing stop.
std::string clause(std::string_view message) {
  message = message.substr(0, message.find('\n'));
  while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  return decode_utf8_lossy(message);
}

Result<std::string> read_whole(const fs::path& path, const std::string& what) {
  const auto refused = [&](const FileError& e) {
    if (e.kind == FileError::Kind::INVALID_INPUT) return what + " " + e.text;
    return what + " could not be read: " + e.text;
  };
  FileResult<OpenFile> file = open_ordinary_file(path);
  if (!file) return fail(refused(file.error()));
  FileResult<FileFacts> facts = file->facts();
  if (!facts) return fail(refused(facts.error()));
  std::string bytes(static_cast<std::size_t>(facts->size), '\0');
  FileResult<std::size_t> got = file->read_full(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!got) return fail(refused(got.error()));
  bytes.resize(*got);
  return bytes;
}

// A loaded model with the names of its first input and output.
struct Model {
  Ort::Session session{nullptr};
  std::string input;
  std::string output;
  std::vector<std::int64_t> output_shape;  // -1 for a dimension given at run time
};

// Its threads wait for work asleep rather than spinning: several pictures
// may be read at once, and spinning threads take the processor from them.
Result<Model> load_model(const fs::path& path, const std::string& what, int threads) {
  KESTRABEL_TRY(std::string bytes, read_whole(path, what));
  Model model;
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(threads);
    options.SetInterOpNumThreads(1);
    options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.use_env_allocators", "1");
    model.session = Ort::Session(runtime(), bytes.data(), bytes.size(), options);
    if (model.session.GetInputCount() < 1 || model.session.GetOutputCount() < 1) {
      return fail(what + " has no input or no output");
    }
    Ort::AllocatorWithDefaultOptions allocator;
    model.input = model.session.GetInputNameAllocated(0, allocator).get();
    model.output = model.session.GetOutputNameAllocated(0, allocator).get();
    model.output_shape = model.session.GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  } catch (const std::exception& e) {
    return fail(what + " could not be loaded: " + clause(e.what()));
  }
  return model;
}

// The first output of one run over a float tensor of the given shape.
Ort::Value run(Model& model, std::vector<float>& tensor, const std::vector<std::int64_t>& shape) {
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const Ort::Value input =
      Ort::Value::CreateTensor<float>(memory, tensor.data(), tensor.size(), shape.data(), shape.size());
  const char* input_name = model.input.c_str();
  const char* output_name = model.output.c_str();
  std::vector<Ort::Value> outputs =
      model.session.Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, &output_name, 1);
  return std::move(outputs.front());
}

class OnnxPipeline final : public OcrPipeline {
 public:
  OnnxPipeline(Model detection, Model recognition, std::vector<std::string> classes)
      : detection_(std::move(detection)), recognition_(std::move(recognition)), classes_(std::move(classes)) {}

  Result<std::vector<OcrLine>> recognise(const RgbPicture& picture) const override {
    try {
      return recognise_lines(picture);
    } catch (const std::exception& e) {
      return fail(clause(e.what()));
    } catch (...) {
      return fail("recognition stopped for an unknown reason");
    }
  }

 private:
  Result<std::vector<OcrLine>> recognise_lines(const RgbPicture& picture) const {
    if (picture.width == 0 || picture.height == 0) return std::vector<OcrLine>{};
    if (picture.width > INT_MAX || picture.height > INT_MAX ||
        picture.pixels.size() / 3 / picture.width < picture.height) {
      return fail("the picture's pixels do not match its size");
    }
    KESTRABEL_TRY(std::vector<ocr::Quad> boxes, detect(picture));
    const std::vector<ocr::TextLine> text_lines = ocr::text_lines(boxes);
    std::vector<RgbPicture> crops;
    for (const ocr::TextLine& line : text_lines) {
      for (const ocr::Quad& part : line.parts) crops.push_back(ocr::line_crop(picture, part));
    }
    KESTRABEL_TRY(std::vector<ocr::ReadLine> read, read_lines(crops));

    std::vector<OcrLine> lines;
    std::size_t next = 0;
    for (const ocr::TextLine& text_line : text_lines) {
      const ocr::ReadLine whole = ocr::joined_parts(std::span(read).subspan(next, text_line.parts.size()));
      next += text_line.parts.size();
      OcrLine line;
      line.polygon.assign(text_line.outline.begin(), text_line.outline.end());
      line.text = whole.text;
      line.confidence = whole.confidence;
      lines.push_back(std::move(line));
    }
    return lines;
  }

  Result<std::vector<ocr::Quad>> detect(const RgbPicture& picture) const {
    ocr::DetectionInput input = ocr::detection_input(picture);
    const Ort::Value output = run(detection_, input.tensor, {1, 3, input.height, input.width});
    const std::vector<std::int64_t> shape = output.GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1 || shape[2] <= 0 || shape[3] <= 0) {
      return fail("the text detection model gave an unexpected map");
    }
    return ocr::detected_boxes(output.GetTensorData<float>(), static_cast<int>(shape[3]), static_cast<int>(shape[2]),
                               static_cast<int>(picture.width), static_cast<int>(picture.height));
  }

  // The crops read in batches of similar width, so that little of a batch
  // is padding, each within a budget of columns (wide batches run slower
  // on a processor than narrow ones); the batches shared among a few
  // workers. The results in the crops' order.
  Result<std::vector<ocr::ReadLine>> read_lines(const std::vector<RgbPicture>& crops) const {
    std::vector<std::size_t> order(crops.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto width = [&](std::size_t i) {
      return std::max(ocr::line_width(crops[i]), static_cast<std::size_t>(ocr::MIN_BATCH_WIDTH));
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return width(a) < width(b); });

    std::vector<std::span<const std::size_t>> batches;
    for (std::size_t first = 0; first < order.size();) {
      std::size_t count = 1;
      while (first + count < order.size() && count < LINE_BATCH_SIZE &&
             (count + 1) * width(order[first + count]) <= LINE_BATCH_COLUMNS) {
        ++count;
      }
      batches.emplace_back(order.data() + first, count);
      first += count;
    }

    std::vector<ocr::ReadLine> out(crops.size());
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::optional<std::string> failure;
    const auto work = [&] {
      try {
        for (std::size_t b = next++; b < batches.size(); b = next++) {
          if (Result<void> read = read_batch(crops, batches[b], out); !read) {
            std::lock_guard lock(failure_lock);
            if (!failure) failure = read.error();
          }
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(failure_lock);
        if (!failure) failure = clause(e.what());
      }
    };
    const std::size_t workers =
        std::min<std::size_t>(batches.size(), std::clamp(std::thread::hardware_concurrency(), 1u, READ_WORKERS));
    {
      std::vector<std::jthread> helpers;
      for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back(work);
      work();
    }
    if (failure) return fail(*failure);
    return out;
  }

  Result<void> read_batch(const std::vector<RgbPicture>& crops, std::span<const std::size_t> batch,
                          std::vector<ocr::ReadLine>& out) const {
    std::vector<const RgbPicture*> pictures;
    for (std::size_t i : batch) pictures.push_back(&crops[i]);
    ocr::LineBatch input = ocr::line_batch(pictures);
    const auto count = static_cast<std::int64_t>(batch.size());
    const Ort::Value output =
        run(recognition_, input.tensor, {count, 3, ocr::LINE_HEIGHT, static_cast<std::int64_t>(input.width)});
    const std::vector<std::int64_t> shape = output.GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 3 || shape[0] != count || shape[1] < 0 ||
        shape[2] != static_cast<std::int64_t>(classes_.size())) {
      return fail("the text recognition model gave an unexpected reading");
    }
    const auto steps = static_cast<std::size_t>(shape[1]);
    const float* data = output.GetTensorData<float>();
    for (std::size_t k = 0; k < batch.size(); ++k) {
      out[batch[k]] = ocr::read_steps(data + k * steps * classes_.size(), steps, classes_);
    }
    return {};
  }

  // Session::Run is safe to call from several threads at once; it is only
  // not declared const.
  mutable Model detection_;
  mutable Model recognition_;
  std::vector<std::string> classes_;
};

}  // namespace

Result<std::shared_ptr<const OcrPipeline>> onnx_pipeline(const fs::path& detection, const fs::path& recognition,
                                                         const fs::path& dictionary) {
  try {
    const std::string dictionary_name = "the character dictionary " + decode_utf8_lossy(dictionary.filename().native());
    KESTRABEL_TRY(std::string dictionary_bytes, read_whole(dictionary, dictionary_name));
    std::vector<std::string> classes = ocr::character_classes(decode_utf8_lossy(dictionary_bytes));
    if (classes.size() <= 2) return fail(dictionary_name + " is empty");

    KESTRABEL_TRY(Model detector,
                  load_model(detection, "the text detection model " + decode_utf8_lossy(detection.filename().native()),
                             DETECTION_THREADS));
    KESTRABEL_TRY(
        Model reader,
        load_model(recognition, "the text recognition model " + decode_utf8_lossy(recognition.filename().native()), 1));
    const std::vector<std::int64_t>& shape = reader.output_shape;
    if (shape.size() != 3) return fail("the text recognition model does not give one reading per step");
    if (shape[2] > 0 && static_cast<std::size_t>(shape[2]) != classes.size()) {
      return fail(dictionary_name + " has " + std::to_string(classes.size() - 2) +
                  " characters where the text recognition model reads " + std::to_string(shape[2] - 2));
    }
    return std::shared_ptr<const OcrPipeline>(
        std::make_shared<OnnxPipeline>(std::move(detector), std::move(reader), std::move(classes)));
  } catch (const std::exception& e) {
    return fail("the recognition runtime could not start: " + clause(e.what()));
  } catch (...) {
    return fail("the recognition runtime could not start");
  }
}

}  // namespace kestrabel::ingest
