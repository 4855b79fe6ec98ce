#include "ocr/ocr_layout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace kestrabel::ingest::ocr {

namespace {

// Distances are in heights of the row they are measured in.
//
// Two boxes share a row when they overlap vertically by at least this much
// of the lower one's height, and neither is more than twice as high.
constexpr float SAME_ROW_OVERLAP = 0.5f;
constexpr float SAME_ROW_HEIGHTS = 2.0f;
// Boxes closer than this are recognised together: the recogniser reads the
// spaces between words itself. Beyond it each part is read alone.
constexpr float PART_GAP = 0.5f;
// A gap is a column's gutter only when it is at least this wide, runs
// through at least GUTTER_ROWS rows with nothing in it, and the text on
// either side is, in most of those rows, at least COLUMN_WIDTH wide. A wide
// gap that fails the test (a price list's prices, a total and its amount)
// stays inside its line.
constexpr float GUTTER_WIDTH = 1.0f;
constexpr std::size_t GUTTER_ROWS = 3;
constexpr float COLUMN_WIDTH = 6.0f;
// Rows further apart than this are not in one column.
constexpr float ROW_DISTANCE = 2.5f;

// A box in the frame turned back by the text's slant: u along the lines,
// v down across them.
struct Span {
  float u0, u1, v0, v1;
  float height() const { return v1 - v0; }
  float middle() const { return (v0 + v1) / 2; }
  // A line of text that runs down the picture: it shares its row with no
  // other.
  bool standing() const { return v1 - v0 >= 2 * (u1 - u0); }
};

Span joined(const Span& a, const Span& b) {
  return {std::min(a.u0, b.u0), std::max(a.u1, b.u1), std::min(a.v0, b.v0), std::max(a.v1, b.v1)};
}

float median(std::vector<float> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The slant of the text: the median angle of the top edges of boxes at
// least twice as wide as high (single characters say little), 0 without
// any.
float text_slant(const std::vector<Quad>& boxes) {
  std::vector<float> angles;
  for (const Quad& q : boxes) {
    const float dx = q[1].x - q[0].x;
    const float dy = q[1].y - q[0].y;
    const float width = std::hypot(dx, dy);
    const float height = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
    if (width >= 2 * height && dx > 0) angles.push_back(std::atan2(dy, dx));
  }
  return angles.empty() ? 0.0f : median(angles);
}

class Frame {
 public:
  explicit Frame(float angle) : cos_(std::cos(angle)), sin_(std::sin(angle)) {}

  Span span(const Quad& q) const {
    Span s{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const OcrPoint& p : q) {
      const float u = p.x * cos_ + p.y * sin_;
      const float v = p.y * cos_ - p.x * sin_;
      s = {std::min(s.u0, u), std::max(s.u1, u), std::min(s.v0, v), std::max(s.v1, v)};
    }
    return s;
  }

  Quad quad(const Span& s) const {
    const auto point = [&](float u, float v) { return OcrPoint{u * cos_ - v * sin_, u * sin_ + v * cos_}; };
    return {point(s.u0, s.v0), point(s.u1, s.v0), point(s.u1, s.v1), point(s.u0, s.v1)};
  }

 private:
  float cos_, sin_;
};

std::size_t root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

struct Row {
  std::vector<std::size_t> boxes;  // left to right
  float height = 0;                // the median of its boxes
  float middle = 0;
};

// Boxes grouped into rows, down the picture; each row left to right.
std::vector<Row> rows_of(const std::vector<Span>& spans) {
  std::vector<std::size_t> order(spans.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return spans[a].v0 < spans[b].v0; });
  std::vector<std::size_t> parent(spans.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Span& a = spans[order[i]];
    for (std::size_t j = i + 1; j < order.size() && spans[order[j]].v0 < a.v1; ++j) {
      const Span& b = spans[order[j]];
      const float lower = std::min(a.height(), b.height());
      const float higher = std::max(a.height(), b.height());
      const float overlap = std::min(a.v1, b.v1) - std::max(a.v0, b.v0);
      if (overlap >= SAME_ROW_OVERLAP * lower && higher <= SAME_ROW_HEIGHTS * lower && !a.standing() && !b.standing()) {
        parent[root(parent, order[i])] = root(parent, order[j]);
      }
    }
  }
  std::vector<Row> rows;
  std::vector<std::size_t> row_of(spans.size(), SIZE_MAX);
  for (std::size_t i : order) {
    std::size_t& r = row_of[root(parent, i)];
    if (r == SIZE_MAX) {
      r = rows.size();
      rows.emplace_back();
    }
    rows[r].boxes.push_back(i);
  }
  for (Row& row : rows) {
    std::sort(row.boxes.begin(), row.boxes.end(),
              [&](std::size_t a, std::size_t b) { return spans[a].u0 < spans[b].u0; });
    std::vector<float> heights, middles;
    for (std::size_t i : row.boxes) {
      heights.push_back(spans[i].height());
      middles.push_back(spans[i].middle());
    }
    row.height = median(heights);
    row.middle = median(middles);
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.middle < b.middle; });
  return rows;
}

struct Band {
  float u0, u1;
  float width() const { return u1 - u0; }
};

// The stretch of row free of boxes that overlaps the band most, cut to the
// band; none when boxes cover the band.
std::optional<Band> open_part(const Row& row, const std::vector<Span>& spans, Band band) {
  float free_from = -INFINITY;
  std::optional<Band> best;
  const auto consider = [&](float until) {
    const Band cut{std::max(free_from, band.u0), std::min(until, band.u1)};
    if (cut.width() > 0 && (!best || cut.width() > best->width())) best = cut;
  };
  for (std::size_t i : row.boxes) {
    consider(spans[i].u0);
    free_from = std::max(free_from, spans[i].u1);
  }
  consider(INFINITY);
  return best;
}

// Whether the gap `band` in row `r` is a column's gutter (see GUTTER_WIDTH).
bool is_gutter(const std::vector<Row>& rows, const std::vector<Span>& spans, std::size_t r, Band band) {
  const float h = rows[r].height;
  const float min_width = GUTTER_WIDTH * h;
  // The rows above and below through which the gap runs open, narrowing it
  // to what stays open in all of them.
  std::vector<std::size_t> run{r};
  Band open = band;
  for (int step : {-1, 1}) {
    for (std::size_t s = r, previous = r;; previous = s) {
      if (step < 0 ? s == 0 : s + 1 == rows.size()) break;
      s = step < 0 ? s - 1 : s + 1;
      if (std::fabs(rows[s].middle - rows[previous].middle) > ROW_DISTANCE * h) break;
      const std::optional<Band> still = open_part(rows[s], spans, open);
      if (!still || still->width() < min_width) break;
      open = *still;
      run.push_back(s);
    }
  }
  if (run.size() < GUTTER_ROWS) return false;
  // No box of the run reaches into the band: each lies left or right of it.
  std::vector<float> left, right;
  for (std::size_t s : run) {
    float first = INFINITY, last = -INFINITY;
    for (std::size_t i : rows[s].boxes) {
      if (spans[i].u1 <= open.u0) first = std::min(first, spans[i].u0);
      if (spans[i].u0 >= open.u1) last = std::max(last, spans[i].u1);
    }
    if (first < open.u0) left.push_back(open.u0 - first);
    if (last > open.u1) right.push_back(last - open.u1);
  }
  const float column = COLUMN_WIDTH * h;
  return !left.empty() && !right.empty() && median(left) >= column && median(right) >= column;
}

struct Line {
  std::vector<std::vector<std::size_t>> parts;
  Span span;
};

// Each row cut into lines at its gutters, and each line into parts.
std::vector<Line> lines_of(const std::vector<Row>& rows, const std::vector<Span>& spans) {
  std::vector<Line> lines;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    const float h = row.height;
    Line line;
    float reach = -INFINITY;
    for (std::size_t i : row.boxes) {
      const Span& s = spans[i];
      const float gap = s.u0 - reach;
      if (!line.parts.empty() && gap > GUTTER_WIDTH * h && is_gutter(rows, spans, r, Band{reach, s.u0})) {
        lines.push_back(std::move(line));
        line = Line{};
      }
      if (line.parts.empty()) {
        line.parts.push_back({i});
        line.span = s;
      } else {
        if (gap > PART_GAP * h) line.parts.emplace_back();
        line.parts.back().push_back(i);
        line.span = joined(line.span, s);
      }
      reach = std::max(reach, s.u1);
    }
    if (!line.parts.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Reading order: a line comes before another below it that it overlaps
// horizontally, and before one wholly to its right unless a line between
// the two (vertically) reaches across from one to the other, as a heading
// over two columns does. Lines free to come next go by their tops.
std::vector<std::size_t> reading_order(const std::vector<Line>& lines) {
  const std::size_t n = lines.size();
  // The lines by their middles, to find those between two others.
  std::vector<std::size_t> by_middle(n);
  std::iota(by_middle.begin(), by_middle.end(), std::size_t{0});
  std::sort(by_middle.begin(), by_middle.end(),
            [&](std::size_t a, std::size_t b) { return lines[a].span.middle() < lines[b].span.middle(); });
  const auto reaches_across = [&](const Span& a, const Span& b) {
    const float top = std::min(a.middle(), b.middle());
    const float bottom = std::max(a.middle(), b.middle());
    auto c = std::upper_bound(by_middle.begin(), by_middle.end(), top,
                              [&](float v, std::size_t i) { return v < lines[i].span.middle(); });
    for (; c != by_middle.end() && lines[*c].span.middle() < bottom; ++c) {
      if (lines[*c].span.u0 < a.u1 && lines[*c].span.u1 > b.u0) return true;
    }
    return false;
  };
  std::vector<std::vector<std::size_t>> after(n);
  std::vector<std::size_t> waiting(n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    const Span& sa = lines[a].span;
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      const Span& sb = lines[b].span;
      const bool overlap = std::min(sa.u1, sb.u1) > std::max(sa.u0, sb.u0);
      if (overlap ? sa.middle() < sb.middle() : sa.u1 <= sb.u0 && !reaches_across(sa, sb)) {
        after[a].push_back(b);
        ++waiting[b];
      }
    }
  }
  std::vector<std::size_t> order;
  std::vector<bool> placed(n, false);
  const auto earlier = [&](std::size_t a, std::size_t b) {
    const Span& sa = lines[a].span;
    const Span& sb = lines[b].span;
    return sa.v0 != sb.v0 ? sa.v0 < sb.v0 : sa.u0 < sb.u0;
  };
  while (order.size() < n) {
    // The earliest free line; when the rules contradict each other (no line
    // is free), the earliest of all that are left.
    std::optional<std::size_t> next, fallback;
    for (std::size_t i = 0; i < n; ++i) {
      if (placed[i]) continue;
      if (!fallback || earlier(i, *fallback)) fallback = i;
      if (waiting[i] == 0 && (!next || earlier(i, *next))) next = i;
    }
    const std::size_t i = next.value_or(*fallback);
    placed[i] = true;
    order.push_back(i);
    for (std::size_t b : after[i]) {
      if (waiting[b] > 0) --waiting[b];
    }
  }
  return order;
}

}  // namespace

std::vector<TextLine> text_lines(const std::vector<Quad>& boxes) {
  if (boxes.empty()) return {};
  const Frame frame(text_slant(boxes));
  std::vector<Span> spans;
  spans.reserve(boxes.size());
  for (const Quad& q : boxes) spans.push_back(frame.span(q));

  const std::vector<Line> lines = lines_of(rows_of(spans), spans);
  std::vector<TextLine> out;
  out.reserve(lines.size());
  for (std::size_t l : reading_order(lines)) {
    const Line& line = lines[l];
    TextLine text_line;
    for (const std::vector<std::size_t>& part : line.parts) {
      if (part.size() == 1) {
        text_line.parts.push_back(boxes[part.front()]);
        continue;
      }
      Span span = spans[part.front()];
      for (std::size_t i : part) span = joined(span, spans[i]);
      text_line.parts.push_back(frame.quad(span));
    }
    text_line.outline = line.parts.size() == 1 && line.parts.front().size() == 1 ? boxes[line.parts.front().front()]
                                                                                 : frame.quad(line.span);
    out.push_back(std::move(text_line));
  }
  return out;
}

}  // namespace kestrabel::ingest::ocr
