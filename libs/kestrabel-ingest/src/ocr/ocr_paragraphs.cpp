// Where paragraph breaks fall between recognised lines: after a short line
// followed by a gap clearly larger than the usual one, judged across the
// lines' common slant.

#include <algorithm>
#include <bit>
#include <cmath>

#include "kestrabel/ingest/ocr/recognition.hpp"

namespace kestrabel::ingest {

namespace {

// The total order of 32-bit floats (-NaN < -inf < ... < -0 < +0 < ... < +NaN).
std::uint32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Element k of the values sorted in that order.
float element(std::vector<float> values, std::size_t k) {
  std::sort(values.begin(), values.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  return values[k];
}

// The median angle of the polygons' near-horizontal edges, 0 without any.
float skew_angle(const std::vector<OcrLine>& lines) {
  std::vector<float> angles;
  for (const OcrLine& line : lines) {
    const std::vector<OcrPoint>& points = line.polygon;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const OcrPoint& from = points[i];
      const OcrPoint& to = points[(i + 1) % points.size()];
      const float dx = to.x - from.x;
      const float dy = to.y - from.y;
      if (!(std::fabs(dy) < std::fabs(dx))) continue;
      angles.push_back(std::atan2(dx >= 0 ? dy : -dy, std::fabs(dx)));
    }
  }
  return angles.empty() ? 0.0f : element(angles, angles.size() / 2);
}

struct LineBox {
  float top, bottom, left, right;
};

float mean(float a, float b) { return (a + b) / 2; }

// The line's edges along (u) and across (v) the slant: each the mean of the
// two outermost points on that side.
LineBox line_box(const std::vector<OcrPoint>& points, float cos_a, float sin_a) {
  std::vector<float> u, v;
  for (const OcrPoint& p : points) {
    u.push_back(p.x * cos_a + p.y * sin_a);
    v.push_back(p.y * cos_a - p.x * sin_a);
  }
  const auto by_order = [](float a, float b) { return total_order_key(a) < total_order_key(b); };
  std::sort(u.begin(), u.end(), by_order);
  std::sort(v.begin(), v.end(), by_order);
  const std::size_t n = points.size();
  return LineBox{mean(v[0], v[1]), mean(v[n - 2], v[n - 1]), mean(u[0], u[1]), mean(u[n - 2], u[n - 1])};
}

// The separators where a break falls, or none when the lines give no
// grounds for any.
std::optional<std::vector<bool>> breaks_after(const std::vector<OcrLine>& lines) {
  const std::size_t n = lines.size();
  const float a = skew_angle(lines);
  const float cos_a = std::cos(a);
  const float sin_a = std::sin(a);

  std::vector<LineBox> boxes;
  for (const OcrLine& line : lines) {
    if (line.polygon.size() < 4) return std::nullopt;
    boxes.push_back(line_box(line.polygon, cos_a, sin_a));
  }
  std::vector<float> heights, lefts, rights, gaps;
  for (const LineBox& box : boxes) {
    heights.push_back(box.bottom - box.top);
    lefts.push_back(box.left);
    rights.push_back(box.right);
  }
  const float height = element(heights, n / 2);
  if (!(height > 0)) return std::nullopt;

  // Lines that do not run down the picture (columns, a jumbled order).
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (boxes[i].top - boxes[i + 1].top > 0.5f * height) return std::nullopt;
  }

  // The typical right edge is taken from the longer half of the lines.
  const std::size_t m = n - n / 2;
  const float right = element(rights, n / 2 + m / 2);
  const float left = element(lefts, n / 2);
  const float width = right - left;
  if (!(width > 0)) return std::nullopt;

  std::vector<bool> is_short(n);
  std::size_t shorts = 0;
  for (std::size_t i = 0; i < n; ++i) {
    is_short[i] = right - boxes[i].right > 0.25f * width;
    if (is_short[i]) ++shorts;
  }
  // A list rather than prose.
  if (2 * shorts >= n) return std::nullopt;

  for (std::size_t i = 0; i + 1 < n; ++i) gaps.push_back(boxes[i + 1].top - boxes[i].bottom);
  const float usual_gap = element(gaps, (n - 1) / 2);
  std::vector<bool> out(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) out[i] = is_short[i] && gaps[i] - usual_gap > 0.1f * height;
  return out;
}

}  // namespace

std::vector<std::string> paragraph_breaks(const std::vector<OcrLine>& lines) {
  if (lines.size() < 2) return {};
  std::vector<std::string> out(lines.size() - 1, "\n");
  if (lines.size() < 3) return out;
  if (std::optional<std::vector<bool>> breaks = breaks_after(lines)) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if ((*breaks)[i]) out[i] = "\n\n";
    }
  }
  return out;
}

}  // namespace kestrabel::ingest
