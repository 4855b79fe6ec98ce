#pragma once

// Text recognition around the CTC model: the character classes of its
// dictionary, the line crops, the input tensor of a batch of crops and the
// greedy reading of the model's output. Internal to kestrabel-ingest.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/ocr_detection.hpp"

namespace kestrabel::ingest::ocr {

// The model's classes of a dictionary's bytes: the blank, one per line
// ("\n" or "\r\n" ends a line; a last line needs no end), then a space.
std::vector<std::string> character_classes(std::string_view dictionary);

// The line inside a box, straightened; turned upright when it stands on
// its end (height at least 1.5 times its width).
RgbPicture line_crop(const RgbPicture& picture, const Quad& box);

inline constexpr int LINE_HEIGHT = 48;
inline constexpr int MIN_BATCH_WIDTH = 320;

// An N x 3 x LINE_HEIGHT x width tensor of the crops, each scaled to the
// line height, normalised to [-1, 1] in blue-green-red planes and padded on
// the right to the width of the widest (at least MIN_BATCH_WIDTH).
struct LineBatch {
  std::vector<float> tensor;
  int width = 0;
};
LineBatch line_batch(std::span<const RgbPicture> crops);

struct ReadLine {
  std::string text;
  float confidence = 0;
};

// Greedy CTC over steps x classes probabilities: the most likely class of
// each step, blanks dropped, repeats collapsed; the confidence is the mean
// probability of the steps kept (0 when none is).
ReadLine read_steps(const float* probabilities, std::size_t steps, const std::vector<std::string>& classes);

}  // namespace kestrabel::ingest::ocr
