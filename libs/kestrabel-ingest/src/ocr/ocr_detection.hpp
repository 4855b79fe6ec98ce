#pragma once

// Text detection around the DB model: the input tensor of a picture and the
// line boxes read off the model's probability map. Internal to
// kestrabel-ingest.

#include <array>
#include <cstdint>
#include <vector>

#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/pictures/pictures.hpp"

namespace kestrabel::ingest::ocr {

// A line's corners: top left, top right, bottom right, bottom left.
using Quad = std::array<OcrPoint, 4>;

// A 1 x 3 x height x width tensor. The models were trained on pictures in
// blue-green-red order, so the planes come in that order.
struct DetectionInput {
  std::vector<float> tensor;
  int width = 0;
  int height = 0;
};

// The longest side the detector is given. Printed pages at 100 to 300 dpi
// (after enlarging) and enlarged small pictures read best at this size: at
// 1280 or 1600 the detector's lines come out too tight for the recogniser,
// at 736 small print is lost; and its working memory grows with the area.
inline constexpr int DETECTION_SIDE = 960;

// The picture scaled down for detection (longer side at most
// DETECTION_SIDE, never enlarged), both sides rounded to multiples of 32,
// normalised with the ImageNet mean and deviation.
DetectionInput detection_input(const RgbPicture& picture);

// The text boxes of a map_width x map_height probability map, in pixels of
// a picture_width x picture_height picture, in no particular order.
std::vector<Quad> detected_boxes(const float* probabilities, int map_width, int map_height, int picture_width,
                                 int picture_height);

}  // namespace kestrabel::ingest::ocr
