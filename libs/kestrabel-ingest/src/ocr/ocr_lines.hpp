#pragma once

// Text recognition around the CTC model: the character classes of its
// dictionary, the line crops, the input tensor of a batch of crops and the
// reading of the model's output. Internal to kestrabel-ingest.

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

// The line inside a box, straightened, with CROP_MARGIN of the box's
// height of the picture before and after it (the recogniser reads the
// first and last characters better with some room); turned upright when it
// stands on its end (height at least twice its width).
inline constexpr float CROP_MARGIN = 0.3f;
RgbPicture line_crop(const RgbPicture& picture, const Quad& box);

// The recognition model reads crops this high, and no other height. A
// batch is padded to at least MIN_BATCH_WIDTH: narrower padding reads the
// same and costs less than the 320 the model was trained at.
inline constexpr int LINE_HEIGHT = 48;
inline constexpr int MIN_BATCH_WIDTH = 96;

// A crop's width once scaled to LINE_HEIGHT, its aspect kept.
std::size_t line_width(const RgbPicture& crop);

// An N x 3 x LINE_HEIGHT x width tensor of the crops, each scaled to the
// line height with its aspect kept, normalised to [-1, 1] in
// blue-green-red planes and padded on the right to the width of the widest
// (at least MIN_BATCH_WIDTH).
struct LineBatch {
  std::vector<float> tensor;
  int width = 0;
};
LineBatch line_batch(std::span<const RgbPicture* const> crops);

struct ReadLine {
  std::string text;
  float confidence = 0;
  std::size_t kept = 0;  // the steps the confidence is the mean of
};

// CTC over steps x classes probabilities (classes as character_classes
// gives them): the most likely class of each step, blanks dropped, repeats
// collapsed. Between two characters the greedy path only says "blank" when
// the blank outweighs the space at every step, which loses the narrow
// spaces of tightly set text; there a space is read when the labellings
// with a space outweigh those without, over all the blank steps between the
// two. The confidence is the mean probability of the characters' steps kept
// (0 when none is).
ReadLine read_steps(const float* probabilities, std::size_t steps, const std::vector<std::string>& classes);

// The parts of one line as one reading: their texts joined by one space
// (empty ones left out), the confidence the mean over all their kept steps.
ReadLine joined_parts(std::span<const ReadLine> parts);

}  // namespace kestrabel::ingest::ocr
