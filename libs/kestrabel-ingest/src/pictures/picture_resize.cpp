// The Lanczos3 resampler.
//
// It is our own because recognition needs exactly trunc(w * f) x trunc(h * f)
// pixels through a Lanczos filter of window 3: OpenCV offers only Lanczos4
// (window 4), and libvips rounds the size it resizes to. This is the usual
// separable filter: one weight table per axis, computed once per call, then
// two passes (along rows and along columns, in whichever order costs less)
// over 32-bit float samples. When shrinking an axis the kernel is widened by
// the scale factor, so every input pixel takes part. Taps that fall outside
// the picture take its edge pixel (clamped edges). Results are rounded to
// the nearest whole value and clamped to 0..255. It keeps no state between
// calls and may run on several threads at once.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "kestrabel/ingest/pictures/pictures.hpp"

namespace kestrabel::ingest {

namespace {

constexpr double LANCZOS_WINDOW = 3.0;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -LANCZOS_WINDOW || x >= LANCZOS_WINDOW) return 0.0;
  const double px = std::numbers::pi * x;
  return LANCZOS_WINDOW * std::sin(px) * std::sin(px / LANCZOS_WINDOW) / (px * px);
}

// For each output position along one axis: the first input position it
// reads and `taps` weights (zero past its own count) for the positions from
// there on.
struct AxisWeights {
  std::size_t taps = 0;
  std::vector<std::size_t> first;
  std::vector<float> weights;  // output positions x taps
};

AxisWeights axis_weights(std::size_t in, std::size_t out) {
  AxisWeights t;
  t.first.assign(out, 0);
  if (in == out) {
    t.taps = 1;
    for (std::size_t i = 0; i < out; ++i) t.first[i] = i;
    t.weights.assign(out, 1.0f);
    return t;
  }
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  const double stretch = std::max(scale, 1.0);  // the kernel's widening when shrinking
  const double support = LANCZOS_WINDOW * stretch;
  const auto last_input = static_cast<std::ptrdiff_t>(in) - 1;
  // Clamped taps fold onto the edge pixels, so every output reads a
  // contiguous run of at most this many input positions.
  t.taps = std::min(in, static_cast<std::size_t>(std::ceil(2.0 * support)) + 2);
  t.weights.assign(out * t.taps, 0.0f);
  std::vector<double> w(t.taps);
  for (std::size_t i = 0; i < out; ++i) {
    // Pixel j covers [j, j + 1) in input coordinates; its centre is j + 0.5.
    const double centre = (static_cast<double>(i) + 0.5) * scale;
    const auto low = static_cast<std::ptrdiff_t>(std::ceil(centre - 0.5 - support));
    const auto high = static_cast<std::ptrdiff_t>(std::floor(centre - 0.5 + support));
    const std::ptrdiff_t first = std::clamp<std::ptrdiff_t>(low, 0, last_input);
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0.0;
    for (std::ptrdiff_t j = low; j <= high; ++j) {
      const double weight = lanczos3((static_cast<double>(j) + 0.5 - centre) / stretch);
      const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>(j, 0, last_input) - first;
      if (at >= 0 && static_cast<std::size_t>(at) < t.taps) w[static_cast<std::size_t>(at)] += weight;
      sum += weight;
    }
    t.first[i] = static_cast<std::size_t>(first);
    if (sum == 0.0) {
      t.weights[i * t.taps] = 1.0f;
      continue;
    }
    for (std::size_t k = 0; k < t.taps; ++k) t.weights[i * t.taps + k] = static_cast<float>(w[k] / sum);
  }
  return t;
}

template <class Out>
Out store(float v);
template <>
float store<float>(float v) {
  return v;
}
template <>
std::uint8_t store<std::uint8_t>(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

// Along rows: `rows` rows of `in_width` RGB pixels into rows of as many
// pixels as the table has outputs.
template <class In, class Out>
void horizontal_pass(const In* src, std::size_t in_width, std::size_t rows, const AxisWeights& t, Out* dst) {
  const std::size_t out_width = t.first.size();
  for (std::size_t r = 0; r < rows; ++r) {
    const In* row = src + r * in_width * 3;
    Out* out = dst + r * out_width * 3;
    for (std::size_t x = 0; x < out_width; ++x) {
      const std::size_t first = t.first[x];
      const std::size_t count = std::min(t.taps, in_width - first);
      const float* w = t.weights.data() + x * t.taps;
      const In* p = row + first * 3;
      float r0 = 0.0f, g0 = 0.0f, b0 = 0.0f;
      for (std::size_t k = 0; k < count; ++k) {
        r0 += w[k] * static_cast<float>(p[k * 3]);
        g0 += w[k] * static_cast<float>(p[k * 3 + 1]);
        b0 += w[k] * static_cast<float>(p[k * 3 + 2]);
      }
      out[x * 3] = store<Out>(r0);
      out[x * 3 + 1] = store<Out>(g0);
      out[x * 3 + 2] = store<Out>(b0);
    }
  }
}

// Along columns: rows of `values` samples (width x 3) into as many rows as
// the table has outputs.
template <class In, class Out>
void vertical_pass(const In* src, std::size_t in_height, std::size_t values, const AxisWeights& t, Out* dst) {
  const std::size_t out_height = t.first.size();
  std::vector<float> sum(values);
  for (std::size_t y = 0; y < out_height; ++y) {
    const std::size_t first = t.first[y];
    const std::size_t count = std::min(t.taps, in_height - first);
    const float* w = t.weights.data() + y * t.taps;
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (std::size_t k = 0; k < count; ++k) {
      const float weight = w[k];
      if (weight == 0.0f) continue;
      const In* row = src + (first + k) * values;
      for (std::size_t i = 0; i < values; ++i) sum[i] += weight * static_cast<float>(row[i]);
    }
    Out* out = dst + y * values;
    for (std::size_t i = 0; i < values; ++i) out[i] = store<Out>(sum[i]);
  }
}

}  // namespace

RgbPicture resize_lanczos3(const RgbPicture& picture, std::uint32_t width, std::uint32_t height) {
  RgbPicture out;
  out.width = width;
  out.height = height;
  const std::size_t in_w = picture.width, in_h = picture.height;
  const std::size_t out_w = width, out_h = height;
  out.pixels.assign(out_w * out_h * 3, 0);
  if (out.pixels.empty()) return out;
  // A picture with no pixels (or fewer than its size says) has nothing to
  // sample: the result stays black.
  if (in_w == 0 || in_h == 0 || picture.pixels.size() < in_w * in_h * 3) return out;
  if (in_w == out_w && in_h == out_h) {
    std::memcpy(out.pixels.data(), picture.pixels.data(), out.pixels.size());
    return out;
  }
  const std::uint8_t* src = picture.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  if (in_h == out_h) {
    horizontal_pass(src, in_w, in_h, axis_weights(in_w, out_w), dst);
    return out;
  }
  if (in_w == out_w) {
    vertical_pass(src, in_h, in_w * 3, axis_weights(in_h, out_h), dst);
    return out;
  }
  const AxisWeights across = axis_weights(in_w, out_w);
  const AxisWeights down = axis_weights(in_h, out_h);
  // Rows first costs in_h * out_w * taps(x) + out_h * out_w * taps(y);
  // columns first out_h * in_w * taps(y) + out_h * out_w * taps(x).
  const double rows_first = static_cast<double>(in_h) * static_cast<double>(out_w) * static_cast<double>(across.taps) +
                            static_cast<double>(out_h) * static_cast<double>(out_w) * static_cast<double>(down.taps);
  const double columns_first =
      static_cast<double>(out_h) * static_cast<double>(in_w) * static_cast<double>(down.taps) +
      static_cast<double>(out_h) * static_cast<double>(out_w) * static_cast<double>(across.taps);
  if (rows_first <= columns_first) {
    std::vector<float> middle(in_h * out_w * 3);
    horizontal_pass(src, in_w, in_h, across, middle.data());
    vertical_pass(middle.data(), in_h, out_w * 3, down, dst);
  } else {
    std::vector<float> middle(out_h * in_w * 3);
    vertical_pass(src, in_h, in_w * 3, down, middle.data());
    horizontal_pass(middle.data(), in_w, out_h, across, dst);
  }
  return out;
}

}  // namespace kestrabel::ingest
