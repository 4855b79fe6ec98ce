/*
 * Rebuilds lines of text from glyph events and uses their sizes to put heading marks into page
 * texts. Within a page, word_start and line_end only set flags; the next glyph reads them, decides
 * whether the line so far is flushed, and then adds its own text and size. page_end closes the
 * page, giving one list of lines per page. mark_headings takes lists of that shape, estimates the
 * body size, ranks the larger lines by size, and finds them again in the separately extracted
 * texts by their normalised words.
 */
#include "kestrabel/ingest/pdf/pdf_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"

namespace kestrabel::ingest {
namespace {

// Counts characters by decoding steps, not bytes, so a two-byte letter weighs the same as an ASCII
// one in the size averages and the heading length limit.
std::uint64_t char_count(std::string_view s) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length;
    utf8_at(s, i, length);
    i += length;
    ++n;
  }
  return n;
}

// Mean glyph size of the line; the floor of 1 keeps a line without glyphs from dividing by zero.
double average_size(const TextLine& line) {
  return line.size_sum / static_cast<double>(std::max<std::uint64_t>(line.glyphs, 1));
}

// The words of a text joined with single spaces, lower-cased: two lines with
// the same key are the same line however the extractor spaced them.
std::string line_key(std::string_view text) {
  std::string joined;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n;
    bool space = is_unicode_space(utf8_at(text, i, n));
    if (!space) {
      // The space is added only when a further word begins, so "  Part  ONE " becomes "part one"
      // with nothing at either end.
      if (!in_word && !joined.empty()) joined += ' ';
      joined.append(text.substr(i, n));
    }
    in_word = !space;
    i += n;
  }
  return lower_unicode(joined);
}

// Sizes grouped in steps of half a unit.
std::int32_t size_key(double average) {
  // Averages of 11.3 and 11.6 both give 23 and so share a size class. NaN and out-of-range values
  // are handled before the cast, which would be undefined for them.
  double doubled = std::round(2 * average);
  if (std::isnan(doubled)) return 0;
  if (doubled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (doubled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(doubled);
}

// The median of every line's average, each line weighing min(glyphs, 200);
// for an even count the upper middle sample. None without a usable line.
std::optional<double> body_size(const std::vector<LinePage>& pages) {
  std::vector<std::pair<double, std::uint64_t>> samples;
  std::uint64_t total = 0;
  for (const auto& page : pages) {
    for (const auto& line : page) {
      double average = average_size(line);
      if (line.glyphs == 0 || !std::isfinite(average) || average <= 0) continue;
      std::uint64_t weight = std::min<std::uint64_t>(line.glyphs, 200);
      samples.emplace_back(average, weight);
      total += weight;
    }
  }
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  // With one line averaging 10 at weight 200 and one averaging 18 at weight 20, wanted is 110 and
  // the first sample already passes it, so the body size is 10.
  std::uint64_t wanted = total / 2;
  std::uint64_t seen = 0;
  for (const auto& [average, weight] : samples) {
    seen += weight;
    if (seen > wanted) return average;
  }
  return samples.back().first;
}

// What mark_headings keeps of each line: its normalised words, its size in half units, and whether
// heading_test accepted it.
struct LineFacts {
  std::string key;
  std::int32_t size = 0;
  bool candidate = false;
};

using PageLevels = std::unordered_map<std::string, std::map<std::size_t, int>>;

}  // namespace

void PdfTextDevice::page_start(double media_box_height) {
  page_lines_.clear();
  line_text_.clear();
  line_size_sum_ = 0;
  line_glyphs_ = 0;
  height_ = media_box_height;
  last_y_ = 0;
  // The largest double puts the first word of a page before the previous end, so no space is put
  // in front of it.
  last_end_ = std::numeric_limits<double>::max();
  word_start_ = false;
  line_ended_ = false;
}

void PdfTextDevice::page_end() {
  // The last line has no later glyph to push it out, so it is flushed here. A page without lines
  // still adds an empty entry, which keeps page indexes aligned.
  flush_line();
  pages_.push_back(std::move(page_lines_));
  page_lines_ = {};
}

void PdfTextDevice::word_start() { word_start_ = true; }

void PdfTextDevice::line_end() { line_ended_ = true; }

// A line of nothing but white space is not stored, yet its size sum and glyph count are cleared
// with it so they cannot leak into the next line.
void PdfTextDevice::flush_line() {
  auto trimmed = trim_unicode(line_text_);
  if (!trimmed.empty()) page_lines_.push_back(TextLine{std::string(trimmed), line_size_sum_, line_glyphs_});
  line_text_.clear();
  line_ended_ = false;
  line_size_sum_ = 0;
  line_glyphs_ = 0;
}

void PdfTextDevice::glyph(double a, double b, double c, double d, double e, double f, double advance,
                          double font_size, std::string_view text) {
  // A NaN product stays NaN: std::max would not keep it.
  double size = std::sqrt(std::abs(font_size * (a + c) * (font_size * (b + d))));
  if (std::abs(font_size) > size) size = std::abs(font_size);
  const double x = e;
  const double y = height_ - f;

  // A line end that arrives before any text has nothing to close, and must not split off the first
  // glyph of the coming line.
  if (line_text_.empty()) line_ended_ = false;
  if (word_start_) {
    const double dy = std::abs(y - last_y_);
    // At size 10, a word more than 15 units away vertically starts a new line wherever it stands.
    // A word that begins left of the previous end needs only 5 units, while one further right,
    // such as a raised note mark, stays on the line.
    if (dy > 1.5 * size) {
      if (!line_text_.empty()) flush_line();
    } else if (x < last_end_) {
      if (!line_text_.empty() && (line_ended_ || dy > 0.5 * size)) flush_line();
    } else if (!line_text_.empty() && line_ended_) {
      flush_line();
    }
    // A gap wider than a tenth of the size becomes a space, unless the text already ends in one.
    if (!line_text_.empty() && x > last_end_ + 0.1 * size &&
        trim_unicode_end(line_text_).size() == line_text_.size()) {
      line_text_ += ' ';
    }
  } else if (!line_text_.empty() && line_ended_) {
    flush_line();
  }

  line_text_.append(text);
  const std::uint64_t n = std::max<std::uint64_t>(char_count(text), 1);
  line_size_sum_ += static_cast<double>(n) * size;
  line_glyphs_ += n;

  word_start_ = false;
  last_y_ = y;
  // The advance counts as a fraction of the size: x 100, advance 0.5 and size 12 put the end at
  // 106.
  last_end_ = x + advance * size;
}

bool heading_test(const TextLine& line, double body_size) {
  // Written as a negation so that a NaN average is rejected too. With a body size of 10 the line
  // must average at least 11.4.
  if (!(average_size(line) >= 1.14 * body_size)) return false;
  auto text = trim_unicode(line.text);
  std::size_t words = count_words(text);
  if (words < 1 || words > 14) return false;
  if (char_count(text) > 120) return false;
  bool alphabetic = false;
  char32_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n;
    last = utf8_at(text, i, n);
    alphabetic = alphabetic || u_isUAlphabetic(static_cast<UChar32>(last));
    i += n;
  }
  return alphabetic && last != U':' && last != U';' && last != U',' && last != U'.';
}

// Texts come back unchanged unless the page counts match, a body size exists, some size has two
// unique candidates, and a larger candidate can be the title.
std::vector<std::string> mark_headings(std::vector<std::string> page_texts,
                                       const std::vector<LinePage>& line_pages) {
  if (page_texts.size() != line_pages.size()) return page_texts;
  const auto body = body_size(line_pages);
  if (!body) return page_texts;

  std::vector<std::vector<LineFacts>> facts(line_pages.size());
  std::unordered_map<std::string, std::size_t> key_counts;
  for (std::size_t p = 0; p < line_pages.size(); ++p) {
    for (const auto& line : line_pages[p]) {
      LineFacts fact{line_key(line.text), size_key(average_size(line)), heading_test(line, *body)};
      ++key_counts[fact.key];
      facts[p].push_back(std::move(fact));
    }
  }

  // Size classes hold only the lines that occur once: a running header or
  // footer repeated on every page is no heading.
  std::map<std::int32_t, std::unordered_set<std::string>, std::greater<>> classes;
  for (const auto& page : facts) {
    for (const auto& fact : page) {
      if (fact.candidate && key_counts[fact.key] == 1) classes[fact.size].insert(fact.key);
    }
  }
  std::vector<std::int32_t> repeated;
  for (const auto& [size, keys] : classes) {
    if (keys.size() >= 2) repeated.push_back(size);
  }
  if (repeated.empty()) return page_texts;
  // The map runs from large to small, so the front is the largest repeated size.
  const std::int32_t top = repeated.front();

  std::optional<std::pair<std::size_t, std::size_t>> title;
  for (std::size_t p = 0; p < facts.size() && !title; ++p) {
    for (std::size_t i = 0; i < facts[p].size(); ++i) {
      // The title is the first candidate above that size in reading order, not necessarily the
      // largest.
      if (facts[p][i].candidate && facts[p][i].size > top) {
        title = std::pair{p, i};
        break;
      }
    }
  }
  if (!title) return page_texts;

  for (std::size_t p = 0; p < page_texts.size(); ++p) {
    PageLevels levels;
    std::unordered_map<std::string, std::size_t> page_counts;
    for (std::size_t i = 0; i < facts[p].size(); ++i) {
      const auto& fact = facts[p][i];
      const std::size_t occurrence = page_counts[fact.key]++;
      std::optional<int> level;
      if (title == std::pair{p, i}) {
        level = 1;
      } else if (fact.candidate) {
        if (fact.size == top) {
          level = 2;
        } else if (auto at = std::find(repeated.begin() + 1, repeated.end(), fact.size); at != repeated.end()) {
          // With a title at 24 and repeated sizes 16 and 13, the title gets level 1, 16 gets 2 and
          // 13 gets 3; smaller repeated sizes go on to 6 and stay there.
          auto lower = at - (repeated.begin() + 1);
          level = lower < 3 ? static_cast<int>(lower) + 3 : 6;
        }
      }
      if (level) levels[fact.key][occurrence] = *level;
    }

    std::vector<std::pair<std::string_view, std::string>> lines;
    std::string_view rest = page_texts[p];
    while (!rest.empty()) {
      auto end = rest.find('\n');
      auto line = rest.substr(0, end);
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.emplace_back(line, line_key(line));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    std::unordered_map<std::string, std::size_t> text_counts;
    for (const auto& [line, key] : lines) {
      if (levels.count(key)) ++text_counts[key];
    }

    std::string rebuilt;
    std::unordered_map<std::string, std::size_t> seen;
    for (const auto& [line, key] : lines) {
      if (auto found = levels.find(key); found != levels.end()) {
        const auto& by_occurrence = found->second;
        const std::size_t occurrence = seen[key]++;
        std::optional<int> level;
        // Equal counts let the nth occurrence in the text take the level of the nth laid-out line.
        // Otherwise the pairing is unknown, and each occurrence takes the most prominent level
        // found for that key.
        if (text_counts[key] == page_counts[key]) {
          if (auto at = by_occurrence.find(occurrence); at != by_occurrence.end()) level = at->second;
        } else {
          level = std::min_element(by_occurrence.begin(), by_occurrence.end(),
                                   [](const auto& x, const auto& y) { return x.second < y.second; })
                      ->second;
        }
        if (level) rebuilt.append(static_cast<std::size_t>(std::clamp(*level, 1, 6)), '#') += ' ';
      }
      rebuilt.append(line) += '\n';
    }
    // The entries in lines are views into this page's text, so it can be replaced only after the
    // last one has been copied.
    page_texts[p] = std::move(rebuilt);
  }
  return page_texts;
}

}  // namespace kestrabel::ingest
