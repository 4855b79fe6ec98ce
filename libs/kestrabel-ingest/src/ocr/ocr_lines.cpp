#include "ocr/ocr_lines.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ocr/ocr_picture.hpp"

namespace kestrabel::ingest::ocr {

std::vector<std::string> character_classes(std::string_view dictionary) {
  std::vector<std::string> classes{""};
  std::size_t at = 0;
  while (at < dictionary.size()) {
    std::size_t end = dictionary.find('\n', at);
    if (end == std::string_view::npos) end = dictionary.size();
    std::size_t line_end = end;
    if (line_end > at && dictionary[line_end - 1] == '\r') --line_end;
    classes.emplace_back(dictionary.substr(at, line_end - at));
    at = end + 1;
  }
  classes.emplace_back(" ");
  return classes;
}

RgbPicture line_crop(const RgbPicture& rgb, const Quad& box) {
  const auto length = [](const OcrPoint& a, const OcrPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); };
  const int width = std::max(1, static_cast<int>(std::max(length(box[0], box[1]), length(box[2], box[3]))));
  const int height = std::max(1, static_cast<int>(std::max(length(box[0], box[3]), length(box[1], box[2]))));
  const std::array<cv::Point2f, 4> target = {cv::Point2f(0, 0), cv::Point2f(static_cast<float>(width), 0),
                                             cv::Point2f(static_cast<float>(width), static_cast<float>(height)),
                                             cv::Point2f(0, static_cast<float>(height))};
  std::array<cv::Point2f, 4> corners;
  for (std::size_t i = 0; i < 4; ++i) corners[i] = cv::Point2f(box[i].x, box[i].y);
  const cv::Mat transform = cv::getPerspectiveTransform(corners.data(), target.data());
  cv::Mat crop;
  cv::warpPerspective(mat_of(rgb), crop, transform, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (static_cast<float>(height) / static_cast<float>(width) >= 1.5f) {
    cv::Mat upright;
    cv::rotate(crop, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
    return picture_of(upright);
  }
  return picture_of(crop);
}

LineBatch line_batch(std::span<const RgbPicture> crops) {
  const auto ratio_of = [](const RgbPicture& crop) {
    return static_cast<float>(crop.width) / static_cast<float>(crop.height);
  };
  float widest = static_cast<float>(MIN_BATCH_WIDTH) / LINE_HEIGHT;
  for (const RgbPicture& crop : crops) widest = std::max(widest, ratio_of(crop));
  LineBatch out;
  out.width = static_cast<int>(LINE_HEIGHT * widest);
  const auto plane = static_cast<std::size_t>(LINE_HEIGHT) * static_cast<std::size_t>(out.width);
  const std::size_t item = plane * 3;
  out.tensor.assign(item * crops.size(), 0.0f);
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const int width = std::min(out.width, static_cast<int>(std::ceil(LINE_HEIGHT * ratio_of(crops[i]))));
    cv::Mat resized;
    cv::resize(mat_of(crops[i]), resized, cv::Size(std::max(width, 1), LINE_HEIGHT), 0, 0, cv::INTER_LINEAR);
    float* base = out.tensor.data() + i * item;
    for (int y = 0; y < LINE_HEIGHT; ++y) {
      const auto* row = resized.ptr<cv::Vec3b>(y);
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
      for (int x = 0; x < resized.cols; ++x) {
        for (std::size_t c = 0; c < 3; ++c) {
          const float value = static_cast<float>(row[x][2 - static_cast<int>(c)]) / 255.0f;
          base[c * plane + at + static_cast<std::size_t>(x)] = (value - 0.5f) / 0.5f;
        }
      }
    }
  }
  return out;
}

ReadLine read_steps(const float* probabilities, std::size_t steps, const std::vector<std::string>& classes) {
  ReadLine out;
  float sum = 0;
  std::size_t kept = 0;
  std::size_t previous = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* step = probabilities + t * classes.size();
    const std::size_t best = static_cast<std::size_t>(std::max_element(step, step + classes.size()) - step);
    if (best != 0 && (t == 0 || best != previous)) {
      out.text += classes[best];
      sum += step[best];
      ++kept;
    }
    previous = best;
  }
  out.confidence = kept == 0 ? 0.0f : sum / static_cast<float>(kept);
  return out;
}

}  // namespace kestrabel::ingest::ocr
