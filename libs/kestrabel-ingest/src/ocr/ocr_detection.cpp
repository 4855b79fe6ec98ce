/*
 * Prepares a picture for the text detector and reads the line boxes back off its probability map.
 * detection_input scales the picture and lays it out as a normalised tensor. detected_boxes
 * thresholds the map, fits a rotated rectangle to each blob, drops small or weak ones, grows the
 * rest and scales them to picture pixels. The two share no state: the caller must pass the map's
 * own size and the size of the picture the boxes are wanted in.
 */
#include "ocr/ocr_detection.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ocr/ocr_picture.hpp"

namespace kestrabel::ingest::ocr {

namespace {

// Both sides of the detector's input are multiples of this.
constexpr int SIDE_STEP = 32;
constexpr float PIXEL_THRESHOLD = 0.3f;
constexpr float BOX_THRESHOLD = 0.6f;
// How far a line's core is grown back; with less the boxes clip the
// ascenders and descenders at DETECTION_SIDE, and the recogniser drops
// spaces.
constexpr float UNCLIP_RATIO = 2.0f;
// In map pixels, as is MIN_GROWN_SIDE, since both are tested before the boxes are scaled to the
// picture.
constexpr float MIN_SIDE = 3;
constexpr float MIN_GROWN_SIDE = 5;
constexpr std::size_t MAX_CANDIDATES = 1000;

int rounded_side(int side, double ratio) {
  // Rounds to the nearest step, so a side can grow a little: 500 at ratio 1 is 15.625 steps, hence
  // 16 and 512. A very thin side would round to 0 steps; the maximum below keeps it at 32.
  const double steps = std::round(static_cast<double>(side) * ratio / SIDE_STEP);
  return std::max(SIDE_STEP, static_cast<int>(steps) * SIDE_STEP);
}

// The corners ordered top left, top right, bottom right, bottom left.
Quad ordered_corners(const cv::RotatedRect& rect) {
  std::array<cv::Point2f, 4> p;
  rect.points(p.data());
  // Sorting by x puts the two left corners first and the two right ones last; the smaller y, which
  // is higher in the picture, then tells top from bottom in each pair.
  std::sort(p.begin(), p.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  const auto [top_left, bottom_left] = p[0].y <= p[1].y ? std::pair(p[0], p[1]) : std::pair(p[1], p[0]);
  const auto [top_right, bottom_right] = p[2].y <= p[3].y ? std::pair(p[2], p[3]) : std::pair(p[3], p[2]);
  const auto point = [](const cv::Point2f& c) { return OcrPoint{c.x, c.y}; };
  return Quad{point(top_left), point(top_right), point(bottom_right), point(bottom_left)};
}

// The mean probability inside the box.
float box_score(const cv::Mat& probabilities, const cv::RotatedRect& rect) {
  std::array<cv::Point2f, 4> corners;
  rect.points(corners.data());
  float min_x = corners[0].x, max_x = min_x, min_y = corners[0].y, max_y = min_y;
  for (const cv::Point2f& c : corners) {
    min_x = std::min(min_x, c.x);
    max_x = std::max(max_x, c.x);
    min_y = std::min(min_y, c.y);
    max_y = std::max(max_y, c.y);
  }
  // A rotated rectangle can stick out of the map, so its bounds are cut to valid pixels before
  // they are used to crop. This needs a map of at least one row and one column.
  const int x0 = std::clamp(static_cast<int>(std::floor(min_x)), 0, probabilities.cols - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(max_x)), 0, probabilities.cols - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(min_y)), 0, probabilities.rows - 1);
  const int y1 = std::clamp(static_cast<int>(std::ceil(max_y)), 0, probabilities.rows - 1);
  cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
  std::vector<cv::Point> shifted;
  for (const cv::Point2f& c : corners) {
    // The mask starts at x0, y0 of the map, so the corners move by the same amount. The mean then
    // counts only pixels within the slanted box, not the background in the corners of its upright
    // bounds.
    shifted.emplace_back(static_cast<int>(std::lround(c.x)) - x0, static_cast<int>(std::lround(c.y)) - y0);
  }
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{shifted}, cv::Scalar(1));
  return static_cast<float>(cv::mean(probabilities(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)), mask)[0]);
}

}  // namespace

DetectionInput detection_input(const RgbPicture& rgb) {
  const cv::Mat picture = mat_of(rgb);
  const int longer = std::max(picture.cols, picture.rows);
  // Both sides share one ratio: 2000 x 1000 gives 0.48 and an input of 960 x 480.
  const double ratio = longer > DETECTION_SIDE ? static_cast<double>(DETECTION_SIDE) / longer : 1.0;

  DetectionInput out;
  out.width = rounded_side(picture.cols, ratio);
  out.height = rounded_side(picture.rows, ratio);
  cv::Mat resized;
  cv::resize(picture, resized, cv::Size(out.width, out.height), 0, 0, cv::INTER_AREA);

  constexpr std::array<float, 3> MEAN = {0.485f, 0.456f, 0.406f};
  constexpr std::array<float, 3> DEVIATION = {0.229f, 0.224f, 0.225f};
  const auto plane = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
  out.tensor.resize(plane * 3);
  for (int y = 0; y < out.height; ++y) {
    const auto* row = resized.ptr<cv::Vec3b>(y);
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
    for (int x = 0; x < out.width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        // Channels are taken in reverse, while MEAN and DEVIATION go by the plane's position. A
        // full value of 255 in plane 0 becomes (1 - 0.485) / 0.229, about 2.25.
        const float value = static_cast<float>(row[x][2 - static_cast<int>(c)]) / 255.0f;
        // The planes lie one after another, each row by row, so a pixel's three values are a whole
        // plane apart.
        out.tensor[c * plane + at + static_cast<std::size_t>(x)] = (value - MEAN[c]) / DEVIATION[c];
      }
    }
  }
  return out;
}

std::vector<Quad> detected_boxes(const float* probabilities, int map_width, int map_height, int picture_width,
                                 int picture_height) {
  // The map is only read; OpenCV's header wants a pointer it could write.
  const cv::Mat map(map_height, map_width, CV_32FC1, const_cast<float*>(probabilities));
  cv::Mat bitmap = map > PIXEL_THRESHOLD;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

  // The axes need separate scales because each side was rounded on its own: a 500 x 300 picture
  // has a 512 x 288 input, so with a map of that size x shrinks and y stretches.
  const float scale_x = static_cast<float>(picture_width) / static_cast<float>(map_width);
  const float scale_y = static_cast<float>(picture_height) / static_cast<float>(map_height);
  const float last_x = static_cast<float>(std::max(picture_width - 1, 0));
  const float last_y = static_cast<float>(std::max(picture_height - 1, 0));
  std::vector<Quad> boxes;
  // The limit counts contours looked at, not boxes kept.
  for (std::size_t i = 0; i < std::min(contours.size(), MAX_CANDIDATES); ++i) {
    const cv::RotatedRect rect = cv::minAreaRect(contours[i]);
    // Besides dropping specks, this keeps the perimeter below above zero, so the division is
    // defined.
    if (std::min(rect.size.width, rect.size.height) < MIN_SIDE) continue;
    if (box_score(map, rect) < BOX_THRESHOLD) continue;
    // The model marks a shrunk core of each line; grow it back by the
    // distance that shrank it.
    const float area = rect.size.area();
    const float perimeter = 2 * (rect.size.width + rect.size.height);
    // A core of 40 x 10 has area 400 and perimeter 100, so the distance is 8 and the grown box 56
    // x 26.
    const float distance = area * UNCLIP_RATIO / perimeter;
    const cv::RotatedRect grown(
        rect.center, cv::Size2f(rect.size.width + 2 * distance, rect.size.height + 2 * distance), rect.angle);
    if (std::min(grown.size.width, grown.size.height) < MIN_GROWN_SIDE) continue;
    Quad box = ordered_corners(grown);
    for (OcrPoint& p : box) {
      // Growing can push a corner past the edge, so it is held to the picture's first and last
      // pixel after scaling.
      p.x = std::clamp(p.x * scale_x, 0.0f, last_x);
      p.y = std::clamp(p.y * scale_y, 0.0f, last_y);
    }
    boxes.push_back(box);
  }
  return boxes;
}

}  // namespace kestrabel::ingest::ocr
