// Recognising one picture (decode, enlarge, the pipeline, joining) and the
// picture branch of read_document with its acceptance test.

#include "kestrabel/ingest/ocr/recognition.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestrabel/ingest/text/utf8_text.hpp"

namespace kestrabel::ingest {

namespace {

constexpr const char* NOTHING_RECOGNISED = "nothing on this picture could be recognised as text.";

// w x f truncated towards zero, held within the range of a width.
std::uint32_t scaled_side(std::uint32_t side, float f) {
  const float scaled = std::trunc(static_cast<float>(side) * f);
  if (!(scaled > 0)) return 0;
  if (scaled >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled);
}

// The box around a polygon, in the picture the pipeline was given, divided
// by the enlargement.
std::optional<std::array<float, 4>> bounding_rect(const std::vector<OcrPoint>& polygon, float f) {
  if (polygon.empty()) return std::nullopt;
  float min_x = polygon.front().x, max_x = min_x;
  float min_y = polygon.front().y, max_y = min_y;
  for (const OcrPoint& p : polygon) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return std::array<float, 4>{min_x / f, min_y / f, (max_x - min_x) / f, (max_y - min_y) / f};
}

bool kept(const OcrLine& line) { return line.text && line.confidence && !trim_unicode(*line.text).empty(); }

}  // namespace

float enlargement_factor(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t shorter = std::min(width, height);
  if (shorter < 1 || shorter > 999) return 1;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // fmin ignores a term that is not a number.
  float f = std::ceil(1000.0f / static_cast<float>(shorter));
  f = std::fmin(f, 4096.0f / std::max(w, h));
  f = std::fmin(f, std::sqrt(16777216.0f / (w * h)));
  f = std::fmax(f, 1.0f);
  return f > 1 ? f : 1;
}

std::pair<std::uint32_t, std::uint32_t> enlarged_size(std::uint32_t width, std::uint32_t height) {
  const float f = enlargement_factor(width, height);
  if (!(f > 1)) return {width, height};
  return {scaled_side(width, f), scaled_side(height, f)};
}

namespace {

std::optional<RecognisedText> recognise(const OcrPipeline& engine, std::span<const std::uint8_t> bytes,
                                        std::uint64_t page) {
  std::optional<RgbPicture> picture = decode_picture(bytes);
  if (!picture) return std::nullopt;

  // Boxes come back in decoded pixels: they are divided by the factor the
  // picture was actually enlarged by (1 when it was used as it is).
  float f = 1;
  const auto [width, height] = enlarged_size(picture->width, picture->height);
  if (width != picture->width || height != picture->height) {
    f = enlargement_factor(picture->width, picture->height);
    picture = resize_lanczos3(*picture, width, height);
  }

  Result<std::vector<OcrLine>> found = engine.recognise(*picture);
  if (!found) return std::nullopt;

  std::vector<OcrLine> lines;
  for (OcrLine& line : *found) {
    if (kept(line)) lines.push_back(std::move(line));
  }
  const std::vector<std::string> breaks = paragraph_breaks(lines);

  RecognisedText out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.text += breaks[i - 1];
    RecognisedRegion region;
    region.start = out.text.size();
    out.text += *lines[i].text;
    region.end = out.text.size();
    region.confidence = lines[i].confidence;
    region.page = page;
    region.rect = bounding_rect(lines[i].polygon, f);
    out.regions.push_back(region);
  }
  out.text += '\n';
  return out;
}

}  // namespace

std::optional<RecognisedText> recognise_picture(const OcrPipeline& engine, std::span<const std::uint8_t> bytes,
                                                std::uint64_t page) {
  // Running out of memory on an enlarged picture is a failure like any
  // other: no result.
  try {
    return recognise(engine, bytes, page);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<float> weighted_confidence(const std::vector<RecognisedRegion>& regions) {
  float weighted = 0;
  float weights = 0;
  for (const RecognisedRegion& region : regions) {
    if (!region.confidence) continue;
    const std::uint64_t span = region.end > region.start ? region.end - region.start : 0;
    const float weight = span == 0 ? 1.0f : static_cast<float>(span);
    weighted += weight * *region.confidence;
    weights += weight;
  }
  if (!(weights > 0)) return std::nullopt;
  return weighted / weights;
}

std::string unclear_sentence(std::string_view what, float mean) {
  const auto percent = [](float v) { return std::to_string(std::lround(v * 100.0f)); };
  return std::string(what) + " came out too unclear to trust: the reader was " + percent(mean) +
         "% sure of it and will not report below " + percent(OCR_MIN_CONFIDENCE) +
         "%. A misread price looks exactly like a price, so nothing has been taken from it.";
}

namespace {

// The engine is asked for only once the file has been read, so a file that
// cannot be read never makes the process look for the models.
DocumentText read_picture_with(const std::filesystem::path& path, const std::function<const Recogniser&()>& engine) {
  Result<std::vector<std::uint8_t>> bytes = read_picture_bytes(path);
  if (!bytes) return unreadable_document(bytes.error());
  const Recogniser& recogniser = engine();
  if (!recogniser.ok()) return unreadable_document(recogniser.failure);

  std::optional<RecognisedText> recognised = recognise_picture(*recogniser.engine, *bytes, 1);
  if (!recognised) return unreadable_document(NOTHING_RECOGNISED);
  if (auto mean = weighted_confidence(recognised->regions); mean && *mean < OCR_MIN_CONFIDENCE) {
    return unreadable_document(unclear_sentence("this picture", *mean));
  }
  if (auto size = picture_size_of_bytes(*bytes)) {
    for (RecognisedRegion& region : recognised->regions) {
      region.size = std::array<float, 2>{static_cast<float>(size->first), static_cast<float>(size->second)};
    }
  }
  DocumentText out;
  out.text = std::move(recognised->text);
  out.regions = std::move(recognised->regions);
  return out;
}

}  // namespace

DocumentText read_picture_file(const std::filesystem::path& path) {
  return read_picture_with(path, []() -> const Recogniser& { return shared_recogniser(); });
}

DocumentText read_picture_file(const std::filesystem::path& path, const Recogniser& recogniser) {
  return read_picture_with(path, [&]() -> const Recogniser& { return recogniser; });
}

}  // namespace kestrabel::ingest
