#pragma once

// RgbPicture and OpenCV's matrices, for the pipeline's own processing.
// Internal to kestrabel-ingest.

#include <cstring>
#include <opencv2/core.hpp>

#include "kestrabel/ingest/pictures/pictures.hpp"

namespace kestrabel::ingest::ocr {

// A matrix over the picture's pixels, which it only reads: OpenCV's header
// takes a pointer it could write through.
inline cv::Mat mat_of(const RgbPicture& picture) {
  return cv::Mat(static_cast<int>(picture.height), static_cast<int>(picture.width), CV_8UC3,
                 const_cast<std::uint8_t*>(picture.pixels.data()));
}

// A copy of an 8-bit three-channel matrix.
inline RgbPicture picture_of(const cv::Mat& mat) {
  RgbPicture out;
  out.width = static_cast<std::uint32_t>(mat.cols);
  out.height = static_cast<std::uint32_t>(mat.rows);
  out.pixels.resize(static_cast<std::size_t>(mat.cols) * static_cast<std::size_t>(mat.rows) * 3);
  const std::size_t row_bytes = static_cast<std::size_t>(mat.cols) * 3;
  for (int y = 0; y < mat.rows; ++y) {
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * row_bytes, mat.ptr(y), row_bytes);
  }
  return out;
}

}  // namespace kestrabel::ingest::ocr
