#include "kestrabel/ingest/pdf/pdf.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/ingest/pdf/pdf_text.hpp"
#include "pdf/pdf_guard.hpp"
#include "pdf/pdf_objects.hpp"

namespace kestrabel::ingest {

namespace {

constexpr std::size_t kThinText = 20;

std::string over_size_sentence() {
  return "something inside this PDF unpacks to more than " + std::to_string(PDF_STREAM_CAP / 1048576) +
         " MB, which is more than this will hold in memory at once, so nothing has been taken from it. A "
         "file gets that way from being generated rather than saved by hand; opening it in a viewer and "
         "printing it to a new PDF usually settles it.";
}

// The uncapped load the text extractor works on must succeed (decrypting
// with the empty password) before any page is read.
std::optional<std::string> open_failure(const std::filesystem::path& path) {
  auto document = pdf::load_uncapped(path);
  if (document) return std::nullopt;
  return "this PDF could not be read: " + document.error();
}

// The recogniser is asked for only when the text is thin, so that reading a
// PDF that carries its own text never looks for the models.
DocumentText read_pdf_with(const std::filesystem::path& path,
                           const std::function<const Recogniser&()>& recogniser) {
  if (pdf_unpacks_too_much(path)) return unreadable_document(over_size_sentence());
  if (auto failure = open_failure(path)) return unreadable_document(std::move(*failure));

  std::vector<std::string> page_texts = pdf_page_texts(path);
  if (auto line_pages = pdf_line_pages(path); line_pages && line_pages->size() == page_texts.size()) {
    page_texts = mark_headings(std::move(page_texts), *line_pages);
  }

  DocumentText document;
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    if (i > 0) document.text += '\f';
    RecognisedRegion region;
    region.start = document.text.size();
    document.text += tidy_lines(page_texts[i]);
    region.end = document.text.size();
    region.page = i + 1;
    document.regions.push_back(region);
  }

  if (count_words(document.text) < kThinText) recognise_pdf_pages(path, document, recogniser());
  document.images = collect_pdf_images(path, document.text);
  return document;
}

}  // namespace

DocumentText read_pdf(const std::filesystem::path& path) { return read_pdf_with(path, shared_recogniser); }

DocumentText read_pdf(const std::filesystem::path& path, const Recogniser& recogniser) {
  return read_pdf_with(path, [&]() -> const Recogniser& { return recogniser; });
}

}  // namespace kestrabel::ingest
