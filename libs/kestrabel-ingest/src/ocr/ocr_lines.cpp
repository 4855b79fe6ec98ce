/*
 * Carries each box from picture pixels to text, on both sides of the recognition model's run.
 * line_crop cuts out and straightens a box, line_batch packs crops into one tensor, read_steps
 * turns one crop's output into text, and joined_parts merges the readings of a line. The list from
 * character_classes fixes the indexes read_steps relies on: 0 for the blank, the last for the
 * space. The functions share no state beyond their arguments.
 */
#include "ocr/ocr_lines.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ocr/ocr_picture.hpp"

namespace kestrabel::ingest::ocr {

std::vector<std::string> character_classes(std::string_view dictionary) {
  // The blank must come first, as read_steps tests for index 0. A dictionary of a and b gives four
  // classes: blank, a, b, space.
  std::vector<std::string> classes{""};
  std::size_t at = 0;
  while (at < dictionary.size()) {
    std::size_t end = dictionary.find('\n', at);
    if (end == std::string_view::npos) end = dictionary.size();
    std::size_t line_end = end;
    if (line_end > at && dictionary[line_end - 1] == '\r') --line_end;
    // An empty line between others still becomes a class; dropping it would shift the index of
    // each later character. A closing "\n" adds none, as the loop then ends.
    classes.emplace_back(dictionary.substr(at, line_end - at));
    at = end + 1;
  }
  classes.emplace_back(" ");
  return classes;
}

RgbPicture line_crop(const RgbPicture& rgb, const Quad& box) {
  const auto length = [](const OcrPoint& a, const OcrPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); };
  // Opposite edges of a skewed box can differ, so the longer one counts. The floor of 1 keeps a
  // collapsed box from giving an empty crop.
  const int width = std::max(1, static_cast<int>(std::max(length(box[0], box[1]), length(box[2], box[3]))));
  const int height = std::max(1, static_cast<int>(std::max(length(box[0], box[3]), length(box[1], box[2]))));
  const bool standing = height >= 2 * width;
  // The margin lies before and after the text: left and right of a lying
  // line, above and below a standing one.
  const float margin = CROP_MARGIN * static_cast<float>(std::min(width, height));
  const float mx = standing ? 0 : margin;
  const float my = standing ? margin : 0;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const std::array<cv::Point2f, 4> target = {cv::Point2f(mx, my), cv::Point2f(mx + w, my), cv::Point2f(mx + w, my + h),
                                             cv::Point2f(mx, my + h)};
  std::array<cv::Point2f, 4> corners;
  for (std::size_t i = 0; i < 4; ++i) corners[i] = cv::Point2f(box[i].x, box[i].y);
  const cv::Mat transform = cv::getPerspectiveTransform(corners.data(), target.data());
  // A lying box of 100 by 20 has a margin of 6 and gives a crop of 112 by 20.
  const cv::Size size(width + 2 * static_cast<int>(mx), height + 2 * static_cast<int>(my));
  cv::Mat crop;
  // Where the margin reaches past the picture's rim, the nearest edge pixels are repeated.
  cv::warpPerspective(mat_of(rgb), crop, transform, size, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (standing) {
    cv::Mat upright;
    // The crop's top becomes its left end, so the margins above and below now lie before and after
    // the text.
    cv::rotate(crop, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
    return picture_of(upright);
  }
  return picture_of(crop);
}

std::size_t line_width(const RgbPicture& crop) {
  const float ratio = static_cast<float>(crop.width) / static_cast<float>(std::max(crop.height, 1u));
  // A crop of 100 by 20 gives 48 * 5 = 240. line_batch sizes both the batch and each resized crop
  // by this, so no crop overruns its row.
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(LINE_HEIGHT * ratio)));
}

LineBatch line_batch(std::span<const RgbPicture* const> crops) {
  LineBatch out;
  out.width = MIN_BATCH_WIDTH;
  for (const RgbPicture* crop : crops) out.width = std::max(out.width, static_cast<int>(line_width(*crop)));
  const auto plane = static_cast<std::size_t>(LINE_HEIGHT) * static_cast<std::size_t>(out.width);
  const std::size_t item = plane * 3;
  // Columns right of a narrower crop keep this 0, the middle of the normalised range.
  out.tensor.assign(item * crops.size(), 0.0f);
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const RgbPicture& crop = *crops[i];
    // Area averaging where a crop shrinks, so that thin strokes of a large
    // picture survive.
    const int filter = crop.height > static_cast<std::uint32_t>(LINE_HEIGHT) ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::Mat resized;
    cv::resize(mat_of(crop), resized, cv::Size(static_cast<int>(line_width(crop)), LINE_HEIGHT), 0, 0, filter);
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
  const std::size_t space = classes.size() - 1;  // character_classes puts it last
  ReadLine out;
  float sum = 0;
  std::size_t previous = 0;
  // Over the blank steps since the last character: the chance of the
  // labellings with no space there, and with one space (still running, or
  // ended before the blanks that follow it).
  double none = 1, in_space = 0, after_space = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* step = probabilities + t * classes.size();
    // On a tie the lowest index wins, so the blank beats an equal character.
    const std::size_t best = static_cast<std::size_t>(std::max_element(step, step + classes.size()) - step);
    if (best == 0) {
      // Taken before none changes, since a space may start here or run on. Two steps of blank 0.6
      // and space 0.4 end with none 0.36, in_space 0.4 and after_space 0.24: a space is read,
      // though the blank led at both.
      const double entering = (none + in_space) * step[space];
      after_space = (in_space + after_space) * step[0];
      none *= step[0];
      in_space = entering;
      // Long blank runs would shrink the products to zero; only their proportions matter, so all
      // three are scaled together.
      if (const double total = none + in_space + after_space; total > 0 && total < 1e-30) {
        none /= total;
        in_space /= total;
        after_space /= total;
      }
      // Remembering the blank lets the same character after it count anew, as in a double letter.
      previous = best;
      continue;
    }
    if (t == 0 || best != previous) {
      if (best != space && !out.text.empty() && out.text.back() != ' ' && in_space + after_space > none) {
        out.text += ' ';
      }
      out.text += classes[best];
      // Only the first step of a repeated run counts, and a space inferred from blanks adds
      // nothing.
      sum += step[best];
      ++out.kept;
    }
    none = 1;
    in_space = after_space = 0;
    previous = best;
  }
  out.confidence = out.kept == 0 ? 0.0f : sum / static_cast<float>(out.kept);
  return out;
}

ReadLine joined_parts(std::span<const ReadLine> parts) {
  ReadLine out;
  float sum = 0;
  for (const ReadLine& part : parts) {
    // Spaces read into the margins around a part are no part of the line.
    std::string_view text = part.text;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty()) {
      if (!out.text.empty()) out.text += ' ';
      out.text += text;
    }
    // Weighted by steps: 0.9 over 8 and 0.5 over 2 give 0.82. Steps of trimmed spaces still count.
    sum += part.confidence * static_cast<float>(part.kept);
    out.kept += part.kept;
  }
  out.confidence = out.kept == 0 ? 0.0f : sum / static_cast<float>(out.kept);
  return out;
}

}  // namespace kestrabel::ingest::ocr
