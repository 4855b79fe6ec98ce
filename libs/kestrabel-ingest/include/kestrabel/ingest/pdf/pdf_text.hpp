#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::ingest {

// One line gathered from a page, with the sizes its glyphs were drawn at.
struct TextLine {
  std::string text;  // trimmed, never empty
  double size_sum = 0;
  std::uint64_t glyphs = 0;
};

using LinePage = std::vector<TextLine>;

// Gathers a page's lines from a text extractor's callbacks.
class PdfTextDevice {
 public:
  void page_start(double media_box_height);
  void page_end();
  // Text rendering matrix (a..f), advance width in text space per unit of
  // font size, font size and the glyph's text.
  void glyph(double a, double b, double c, double d, double e, double f, double advance,
             double font_size, std::string_view text);
  void word_start();
  void word_end() {}
  void line_end();
  void stroke() {}
  void fill() {}

  const std::vector<LinePage>& pages() const { return pages_; }
  std::vector<LinePage> take_pages() { return std::move(pages_); }

 private:
  void flush_line();

  std::vector<LinePage> pages_;
  LinePage page_lines_;
  std::string line_text_;
  double line_size_sum_ = 0;
  std::uint64_t line_glyphs_ = 0;
  double height_ = 0;
  double last_y_ = 0;
  double last_end_ = std::numeric_limits<double>::max();
  bool word_start_ = false;
  bool line_ended_ = false;
};

// True when the line may be a heading at this body size.
bool heading_test(const TextLine& line, double body_size);

// The page texts with Markdown heading marks where the line pages show
// headings; unchanged when none are found. Both lists have one entry a page.
std::vector<std::string> mark_headings(std::vector<std::string> page_texts,
                                       const std::vector<LinePage>& line_pages);

// The text extractor over one PDF file, which it loads itself (an empty
// user password is tried). A page reports an error when the document has no
// usable page object for its number, or when its contents are neither
// absent, a stream nor an array of streams, or name a filter that cannot be
// applied; whatever the extractor can work around while drawing does not
// count.
// Each page's plain rendering in reading order, in page order, stopping
// before the first page that reports an error; none when the load fails.
std::vector<std::string> pdf_page_texts(const std::filesystem::path& path);

// A page's plain rendering with the object (number and generation) that
// holds the page in the file, by which its place in the page tree is found.
struct PdfPageText {
  std::string text;
  int object = 0;
  int generation = 0;
};
// pdf_page_texts with each page's object.
std::vector<PdfPageText> pdf_pages(const std::filesystem::path& path);
// Every page driven through a PdfTextDevice; none when the load or any
// page fails. One entry a page, lined up with pdf_page_texts.
std::optional<std::vector<LinePage>> pdf_line_pages(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
