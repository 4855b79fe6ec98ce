#pragma once

// Text lines from the detector's boxes: boxes that lie on one line are
// joined, lines are split where a column's gutter runs between them, and
// the lines are put in reading order. Internal to kestrabel-ingest.

#include <vector>

#include "ocr/ocr_detection.hpp"

namespace kestrabel::ingest::ocr {

struct TextLine {
  // The parts recognised one by one, left to right; their texts are joined
  // with one space. Boxes close together form one part.
  std::vector<Quad> parts;
  // Around all the parts, along the line's slant.
  Quad outline;
};

// The lines of a picture's boxes, down the page and, where the page has
// columns, column after column.
std::vector<TextLine> text_lines(const std::vector<Quad>& boxes);

}  // namespace kestrabel::ingest::ocr
