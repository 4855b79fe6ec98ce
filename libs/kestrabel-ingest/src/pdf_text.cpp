/*
 * Accepts page and glyph events without collecting lines; only the page height and the word and
 * line flags are kept.
 */
#include "kestrabel/ingest/pdf_text.hpp"

namespace kestrabel::ingest {

void PdfTextDevice::page_start(double h) { height_ = h; }
void PdfTextDevice::page_end() {}
void PdfTextDevice::glyph(double, double, double, double, double, double, double, double, std::string_view) {}
void PdfTextDevice::word_start() { word_start_ = true; }
void PdfTextDevice::line_end() { line_ended_ = true; }
void PdfTextDevice::flush_line() {}
bool heading_test(const TextLine&, double) { return false; }
std::vector<std::string> mark_headings(std::vector<std::string> page_texts, const std::vector<LinePage>&) {
  return page_texts;
}
std::vector<std::string> pdf_page_texts(const std::filesystem::path&) { return {}; }
// Returns nullopt rather than an empty list, so a caller testing the optional can skip heading
// marking altogether.
std::optional<std::vector<LinePage>> pdf_line_pages(const std::filesystem::path&) { return std::nullopt; }

}  // namespace kestrabel::ingest
